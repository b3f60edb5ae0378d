// The stretch scans both fast paths share: the upper-right pixel, and the next pixel of a colour, a word at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/bits.h"

namespace abic::fast {

// Bit 2 of the context of pixel x: the pixel at raster position n - W + 2,
// which is pixel x + 2 of the line above while x <= W - 3 (white above the
// first line), and then pixels 0, 1, 2 of the current line for x = W - 2,
// W - 1 and W (the next line's pixel 0).
inline int upper_right(const uint8_t *line, const uint8_t *above, int32_t width, int32_t x) {
    if (x <= width - 3) return above != nullptr ? pixel_at(above, x + 2) : 0;
    return pixel_at(line, x - (width - 2));
}

// The first pixel p with from <= p < end that is black (Black false) or
// white (Black true), or `end` if there is none; end <= 8 * line_bytes. The
// line is read in whole words from the byte of `from` on, as they lie in
// memory: only a word that holds such a pixel is put in pixel order. A word
// that would run past the line's end is the line's last eight bytes instead
// (its bytes before the word's start are masked off), so bytes from
// `line_bytes` on are never read.
template <bool Black>
__attribute__((noinline)) inline int32_t first_other(const uint8_t *line, int32_t line_bytes, int32_t from,
                                                     int32_t end) {
    const uint64_t flip = Black ? ~uint64_t{0} : 0;
    const int32_t end_byte = (end + 7) >> 3;  // bytes that hold pixels before `end`
    int32_t byte = from >> 3;
    const int32_t whole_end = std::min(end_byte, line_bytes - 7);  // whole words start before this byte
    // A word's first such pixel, in memory order: bits before it are masked off.
    const auto found = [&](int32_t at, uint64_t word) {
        return std::min(8 * at + __builtin_clzll(__builtin_bswap64(word)), end);
    };
    if (byte < whole_end) {
        // The first word, less the pixels before `from` (the mask in memory order).
        uint64_t word;
        std::memcpy(&word, line + byte, 8);
        word = (word ^ flip) & __builtin_bswap64(~uint64_t{0} >> (from & 7));
        if (word != 0) return found(byte, word);
        byte += 8;
        // Four words at a time through white (or black) space, then one at a time.
        for (; byte + 24 < whole_end; byte += 32) {
            uint64_t w[4];
            std::memcpy(w, line + byte, 32);
            if (((w[0] ^ flip) | (w[1] ^ flip) | (w[2] ^ flip) | (w[3] ^ flip)) == 0) continue;
            for (int k = 0;; ++k)
                if ((w[k] ^ flip) != 0) return found(byte + 8 * k, w[k] ^ flip);
        }
        for (; byte < whole_end; byte += 8) {
            std::memcpy(&word, line + byte, 8);
            if ((word ^ flip) != 0) return found(byte, word ^ flip);
        }
    }
    if (byte >= end_byte) return end;
    // Fewer than 8 bytes left before the line's end.
    uint64_t word = 0;
    int32_t base = byte;  // the byte of the word's top bits
    if (line_bytes >= 8) {
        base = line_bytes - 8;
        std::memcpy(&word, line + base, 8);
        word = __builtin_bswap64(word);
    } else {
        for (int32_t k = 0; k < line_bytes; ++k) word |= static_cast<uint64_t>(line[k]) << (56 - 8 * k);
        base = 0;
    }
    // Pixels before `byte` are seen already, and those before `from` do not count; those past the
    // line's end (a short line's, or after Black's flip) lie at or past `end`.
    word = (word ^ flip) & (~uint64_t{0} >> (std::max(from, 8 * byte) - 8 * base));
    return word != 0 ? std::min(8 * base + __builtin_clzll(word), end) : end;
}

}  // namespace abic::fast
