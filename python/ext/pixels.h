// Pixels of one byte each (numpy's bool and uint8 arrays, at any strides) to libabic's packed rows and back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace abic_python {

// A 2-D array of one-byte pixels: `rows` x `columns`, strides in bytes (either may be negative).
struct PixelView {
    uint8_t *data;
    size_t rows;
    size_t columns;
    ptrdiff_t row_stride;
    ptrdiff_t column_stride;

    [[nodiscard]] uint8_t *row(size_t y) const { return data + static_cast<ptrdiff_t>(y) * row_stride; }
};

// Bytes of a packed row: 1 bit a pixel for depth 1, 4 bits for depth 4.
[[nodiscard]] constexpr size_t packed_row_bytes(size_t width, int depth) {
    return depth == 1 ? (width + 7) / 8 : (width + 1) / 2;
}

// Packs the pixels into rows `stride` bytes apart (the numpy.packbits layout for depth 1, the high
// nibble the left pixel for depth 4; padding bits cleared). Returns false, having stopped early,
// when a pixel is above the depth's largest value (1 or 15).
[[nodiscard]] bool pixels_pack(const PixelView &pixels, int depth, uint8_t *rows, size_t stride);

// Unpacks rows `stride` bytes apart into the pixels: 0 or 1 for depth 1, 0 to 15 for depth 4.
void pixels_unpack(const uint8_t *rows, size_t stride, int depth, const PixelView &pixels);

// The first pixel above `largest`, in row order; false when there is none.
[[nodiscard]] bool pixels_find_above(const PixelView &pixels, uint8_t largest, size_t *y, size_t *x);

}  // namespace abic_python
