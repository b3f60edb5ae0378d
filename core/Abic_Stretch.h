// Stretch scans: where a run of one context ends, found a 64-pixel word at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Abic_Bits.h"

namespace abic::fast {

// Bit 2 of the context of pixel x: the pixel at raster position n - W + 2,
// which is pixel x + 2 of the line above while x <= W - 3 (white above the
// first line), and then pixels 0, 1, 2 of the current line for x = W - 2,
// W - 1 and W (the next line's pixel 0).
inline int upper_right(const uint8_t *line, const uint8_t *above, int32_t width, int32_t x) {
    if (x <= width - 3) return above != nullptr ? pixel_at(above, x + 2) : 0;
    return pixel_at(line, x - (width - 2));
}

// The first pixel after x, at most last + 1, that ends a stretch of white
// (Black false) or black (Black true): its upper-right pixel or, when `line`
// is given, the pixel itself has the other colour.
template <bool Black>
__attribute__((always_inline)) inline int32_t stretch_end(const uint8_t *line, const uint8_t *above,
                                                          int32_t line_bytes, int32_t x, int32_t last) {
    for (int32_t pos = x + 1; pos <= last; pos += 64) {
        uint64_t other = above != nullptr ? load_pixels(above, line_bytes, pos + 2) : 0;
        if (line != nullptr) {
            const uint64_t here = load_pixels(line, line_bytes, pos);
            other = Black ? (other & here) : (other | here);
        }
        if (Black) other = ~other;
        if (other != 0) return std::min(pos + __builtin_clzll(other), last + 1);
    }
    return last + 1;
}

// The same for the decoder, from the line above alone (white before the first
// line): its words are read whole from the byte of pixel x + 3 on, the bits
// before that pixel masked off. Pixels past the line's end all count as the
// end of the line, so the row padding may hold anything.
template <bool Black>
__attribute__((always_inline)) inline int32_t stretch_end_above(const uint8_t *above, int32_t line_bytes,
                                                                int32_t x, int32_t last) {
    if (above == nullptr) return Black ? std::min(x + 1, last + 1) : last + 1;
    const int32_t first = x + 3;  // the upper-right pixel of pixel x + 1
    uint64_t mask = ~uint64_t{0} >> (first & 7);
    for (int32_t byte = first >> 3; byte < line_bytes; byte += 8) {
        uint64_t word = 0;
        if (byte + 8 <= line_bytes) {
            std::memcpy(&word, above + byte, 8);
            word = __builtin_bswap64(word);
        } else {
            for (int32_t k = 0; byte + k < line_bytes; ++k)
                word |= static_cast<uint64_t>(above[byte + k]) << (56 - 8 * k);
        }
        if (Black) word = ~word;
        word &= mask;
        if (word != 0) return std::min(8 * byte + __builtin_clzll(word) - 2, last + 1);
        mask = ~uint64_t{0};
    }
    return last + 1;
}

}  // namespace abic::fast
