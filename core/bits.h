// Bit access to plane lines: single pixels, and 64 pixels at a time for run scans.
#pragma once

#include <cstdint>
#include <cstring>

namespace abic {

// Pixel x of a line: bit 7 - x % 8 of byte x / 8, the leftmost pixel highest.
inline int pixel_at(const uint8_t *line, int32_t x) { return (line[x >> 3] >> (7 - (x & 7))) & 1; }

inline void set_pixel(uint8_t *line, int32_t x) {
    line[x >> 3] = static_cast<uint8_t>(line[x >> 3] | (0x80u >> (x & 7)));
}

// ORs in `count` (at most 63) pixels from x on, given with pixel x in the top
// bit of `pixels` and zeros below them; bytes from `line_bytes` on are never
// touched.
inline void or_pixels(uint8_t *line, int32_t line_bytes, int32_t x, int32_t count, uint64_t pixels) {
    const int32_t byte = x >> 3;
    const int shift = x & 7;
    const uint64_t head = pixels >> shift;
    const uint64_t tail = shift != 0 ? pixels << (64 - shift) : 0;
    if (byte + 9 <= line_bytes) {
        // One word and the byte after it; ORing zeros leaves the other pixels as they are.
        uint64_t word;
        std::memcpy(&word, line + byte, 8);
        word |= __builtin_bswap64(head);
        std::memcpy(line + byte, &word, 8);
        line[byte + 8] = static_cast<uint8_t>(line[byte + 8] | (tail >> 56));
        return;
    }
    const int32_t bytes = (shift + count + 7) >> 3;
    for (int32_t k = 0; k < bytes; ++k) {
        const uint64_t part = k < 8 ? head >> (56 - 8 * k) : tail >> 56;
        line[byte + k] = static_cast<uint8_t>(line[byte + k] | part);
    }
}

// The 64 pixels from pixel `bit` on, the first one in the top bit. Bytes
// from `line_bytes` on are never read: their pixels come back as 0.
inline uint64_t load_pixels(const uint8_t *line, int32_t line_bytes, int32_t bit) {
    const int32_t byte = bit >> 3;
    const int shift = bit & 7;
    uint64_t word;
    uint8_t next;
    if (byte + 9 <= line_bytes) {
        std::memcpy(&word, line + byte, 8);
        word = __builtin_bswap64(word);
        next = line[byte + 8];
    } else {
        word = 0;
        for (int32_t i = 0; i < 8; ++i) word = word << 8 | (byte + i < line_bytes ? line[byte + i] : 0u);
        next = byte + 8 < line_bytes ? line[byte + 8] : 0;
    }
    if (shift != 0) word = word << shift | static_cast<uint64_t>(next) >> (8 - shift);
    return word;
}

}  // namespace abic
