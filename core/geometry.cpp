// An image's sizes for the buffer codec, refused where they would leave signed 32-bit arithmetic.
#include "core/geometry.h"

#include <climits>

namespace abic {

bool image_geometry(int32_t alignment, int32_t width, int32_t height, int32_t bilevel, ImageGeometry *geometry) {
    // Every size is a signed 32-bit product; an argument whose arithmetic
    // would leave that range is refused rather than wrapped.
    if (alignment < 1 || width < 0 || height < 0) return false;
    const int64_t unit = 8 * static_cast<int64_t>(alignment);
    const int64_t lines = bilevel != 0 ? height : 4 * static_cast<int64_t>(height);
    const int64_t bits = bilevel != 0 ? width : 4 * static_cast<int64_t>(width);
    if (unit > INT32_MAX || lines > INT32_MAX || bits > INT32_MAX) return false;
    if (bits + unit - 1 > INT32_MAX) return false;
    const int64_t pstride = padded_row_bytes(width, alignment);
    const int64_t nstride = padded_row_bytes(4 * static_cast<int64_t>(width), alignment);
    const int64_t data_size = pstride * lines;
    if (pstride > INT32_MAX || data_size > INT32_MAX) return false;
    int64_t result_size = data_size;
    if (bilevel == 0) {
        result_size = nstride * height;
        if (nstride > INT32_MAX || result_size > INT32_MAX) return false;
    }
    geometry->lines = static_cast<int32_t>(lines);
    geometry->plane_stride = static_cast<int32_t>(pstride);
    geometry->plane_data_size = static_cast<int32_t>(data_size);
    geometry->result_size = static_cast<int32_t>(result_size);
    return true;
}

}  // namespace abic
