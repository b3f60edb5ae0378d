// The sizes of an image: padded row lengths, and an image's sizes checked to fit 32-bit arithmetic.
#pragma once

#include <cstdint>

namespace abic {

// Bytes of a row of `bits` bits rounded up to whole multiples of alignment
// bytes (alignment 1 or more).
[[nodiscard]] constexpr int64_t padded_row_bytes(int64_t bits, int64_t alignment) {
    return alignment * ((bits + 8 * alignment - 1) / (8 * alignment));
}

// Bytes per line of a plane buffer: width bits, padded. The caller keeps the
// result within 32 bits.
[[nodiscard]] constexpr int32_t plane_stride(int32_t alignment, int32_t width) {
    return static_cast<int32_t>(padded_row_bytes(width, alignment));
}

// Bytes per row of a 16-level buffer: 4 * width bits, padded.
[[nodiscard]] constexpr int32_t nibble_stride(int32_t alignment, int32_t width) {
    return static_cast<int32_t>(padded_row_bytes(4 * static_cast<int64_t>(width), alignment));
}

struct ImageGeometry {
    int32_t lines;            // plane lines: height, or 4 * height for a 16-level image
    int32_t plane_stride;     // bytes per plane line
    int32_t plane_data_size;  // plane_stride * lines: the encoder's capacity, the decoder's first block
    int32_t result_size;      // the decoded result: plane_data_size, or nibble stride * height
};

// False for an alignment below 1, a negative width or height, or any line
// count, stride or size that does not fit a signed 32-bit value.
[[nodiscard]] bool image_geometry(int32_t alignment, int32_t width, int32_t height, int32_t bilevel,
                                  ImageGeometry *geometry);

}  // namespace abic
