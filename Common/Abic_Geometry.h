// The sizes of an image in the buffer codec, checked to fit 32-bit arithmetic.
#pragma once

#include <cstdint>

namespace abic {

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
