// Packing one-byte pixels into libabic's rows and unpacking them, with a word at a time where a row is contiguous.
#include "pixels.h"

#include <array>
#include <bit>
#include <cstring>

namespace abic_python {
namespace {

// Converts between arrays of one byte per pixel and packed rows, one row at a time, and checks the
// range while packing. pixels_pack and pixels_unpack pick a row function by depth, and a depth
// other than 1 is handled as 4 bits per pixel. Range checks or the pixels together instead of
// comparing each: 1 and 15 are all-ones masks, so the result exceeds the limit exactly when some
// pixel does. Rows with a column stride of 1 take eight pixels per step, other strides go through
// pixel().
constexpr uint64_t kLowBits = 0x0101010101010101ull;  // bit 0 of each of 8 bytes

// Eight 0/1 bytes, the first the leftmost pixel, as one byte of bits, the leftmost the most
// significant. Each byte's bit 0 is multiplied to its own place in the top byte, with no carries.
[[nodiscard]] inline uint8_t pack8(const uint8_t *pixels) {
    uint64_t word;
    std::memcpy(&word, pixels, 8);
    if constexpr (std::endian::native == std::endian::little) {
        // Pixel i sits at bit 8i and the factor's bit 63 - 9i moves it to bit 63 - i, so pixels
        // 1,0,0,0,0,0,1,1 give 0x83. This holds only for bytes of 0 or 1; a larger value spills
        // into its neighbours' places.
        return static_cast<uint8_t>((word * 0x8040201008040201ull) >> 56);
    } else {
        uint8_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = static_cast<uint8_t>(bits << 1 | pixels[i]);
        return bits;
    }
}

// The eight 0/1 bytes of each byte of bits, as they lie in memory.
constexpr std::array<uint64_t, 256> kUnpacked = [] {
    std::array<uint64_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        std::array<uint8_t, 8> bytes{};
        for (int i = 0; i < 8; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (7 - i) & 1);
        // The cast keeps the bytes' memory order, so copying an entry out gives the leftmost pixel
        // first on either endianness: entry 0x83 is stored as 1,0,0,0,0,0,1,1.
        table[value] = std::bit_cast<uint64_t>(bytes);
    }
    return table;
}();

// The index is made signed before the multiplication because the stride may be negative.
[[nodiscard]] inline uint8_t pixel(const PixelView &pixels, const uint8_t *row, size_t x) {
    return row[static_cast<ptrdiff_t>(x) * pixels.column_stride];
}

// One bilevel row; false when a pixel is above 1.
[[nodiscard]] bool pack_bilevel_row(const PixelView &pixels, const uint8_t *row, uint8_t *out) {
    const size_t width = pixels.columns;
    size_t x = 0;
    if (pixels.column_stride == 1) {
        uint64_t high = 0;  // every bit but bit 0 of every byte seen
        for (; x + 8 <= width; x += 8) {
            uint64_t word;
            std::memcpy(&word, row + x, 8);
            high |= word & ~kLowBits;
            *out++ = pack8(row + x);
        }
        // Tested once after the loop to keep the loop free of branches. On failure the bytes
        // already written are meaningless, and the caller must discard them.
        if (high != 0) return false;
    } else {
        for (; x + 8 <= width; x += 8) {
            uint8_t bits = 0, seen = 0;
            for (size_t i = 0; i < 8; ++i) {
                const uint8_t value = pixel(pixels, row, x + i);
                seen |= value;
                bits = static_cast<uint8_t>(bits << 1 | (value & 1));
            }
            if (seen > 1) return false;
            *out++ = bits;
        }
    }
    // Fewer than 8 pixels remain. They fill the byte from the top and leave the rest 0: at width
    // 10 the last two pixels land in bits 7 and 6.
    if (x < width) {
        uint8_t bits = 0, seen = 0;
        for (size_t i = 0; x + i < width; ++i) {
            const uint8_t value = pixel(pixels, row, x + i);
            seen |= value;
            bits = static_cast<uint8_t>(bits | (value & 1) << (7 - i));
        }
        if (seen > 1) return false;
        *out = bits;
    }
    return true;
}

// One 16-level row; false when a pixel is above 15.
[[nodiscard]] bool pack_levels_row(const PixelView &pixels, const uint8_t *row, uint8_t *out) {
    const size_t width = pixels.columns;
    uint8_t seen = 0;
    size_t x = 0;
    // Pixels 5, 10, 15 become 5A F0: the odd last pixel takes the high nibble and the low one
    // stays 0.
    for (; x + 2 <= width; x += 2) {
        const uint8_t left = pixel(pixels, row, x), right = pixel(pixels, row, x + 1);
        seen |= left | right;
        *out++ = static_cast<uint8_t>(left << 4 | (right & 15));
    }
    if (x < width) {
        const uint8_t left = pixel(pixels, row, x);
        seen |= left;
        *out = static_cast<uint8_t>(left << 4);
    }
    return seen <= 15;
}

void unpack_bilevel_row(const uint8_t *in, const PixelView &pixels, uint8_t *row) {
    const size_t width = pixels.columns;
    size_t x = 0;
    if (pixels.column_stride == 1) {
        for (; x + 8 <= width; x += 8) std::memcpy(row + x, &kUnpacked[*in++], 8);
    } else {
        for (; x + 8 <= width; x += 8, ++in)
            for (size_t i = 0; i < 8; ++i)
                row[static_cast<ptrdiff_t>(x + i) * pixels.column_stride] = static_cast<uint8_t>(*in >> (7 - i) & 1);
    }
    // Here `in` points at the partly used byte. When the width is a multiple of 8 the loop does
    // not run, so the byte past the row is not read.
    for (size_t i = 0; x + i < width; ++i)
        row[static_cast<ptrdiff_t>(x + i) * pixels.column_stride] = static_cast<uint8_t>(*in >> (7 - i) & 1);
}

void unpack_levels_row(const uint8_t *in, const PixelView &pixels, uint8_t *row) {
    const ptrdiff_t step = pixels.column_stride;
    for (size_t x = 0; x < pixels.columns; ++x) {
        const uint8_t byte = in[x / 2];
        row[static_cast<ptrdiff_t>(x) * step] = static_cast<uint8_t>(x % 2 == 0 ? byte >> 4 : byte & 15);
    }
}

}  // namespace

bool pixels_pack(const PixelView &pixels, int depth, uint8_t *rows, size_t stride) {
    for (size_t y = 0; y < pixels.rows; ++y) {
        uint8_t *out = rows + y * stride;
        const bool fits =
            depth == 1 ? pack_bilevel_row(pixels, pixels.row(y), out) : pack_levels_row(pixels, pixels.row(y), out);
        if (!fits) return false;
    }
    return true;
}

void pixels_unpack(const uint8_t *rows, size_t stride, int depth, const PixelView &pixels) {
    for (size_t y = 0; y < pixels.rows; ++y) {
        if (depth == 1) unpack_bilevel_row(rows + y * stride, pixels, pixels.row(y));
        else unpack_levels_row(rows + y * stride, pixels, pixels.row(y));
    }
}

// Compares each pixel, so `largest` can be any value. *y and *x are left untouched when nothing is
// found.
bool pixels_find_above(const PixelView &pixels, uint8_t largest, size_t *y, size_t *x) {
    for (size_t row = 0; row < pixels.rows; ++row)
        for (size_t column = 0; column < pixels.columns; ++column)
            if (pixel(pixels, pixels.row(row), column) > largest) {
                *y = row;
                *x = column;
                return true;
            }
    return false;
}

}  // namespace abic_python
