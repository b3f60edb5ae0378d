// The buffer codec entry points V_DecodeABIC and V_EncodeABIC.
#include <climits>
#include <cstring>

#include "Abic_Api.h"
#include "Abic_Codec.h"
#include "Abic_Geometry.h"
#include "Abic_Planes.h"
#include "Abic_Status.h"
#include "Kernel_Guard.h"

namespace abic {

// Turns an image's alignment, size and kind into the strides and byte counts that V_DecodeABIC and
// V_EncodeABIC allocate and code by. Both call it first, so a refused argument never reaches an
// allocation. The geometry is written only on success. A width or height of 0 is accepted and
// gives sizes of 0.
bool image_geometry(int32_t alignment, int32_t width, int32_t height, int32_t bilevel,
                    ImageGeometry *geometry) {
    // Every size is a signed 32-bit product; an argument whose arithmetic
    // would leave that range is refused rather than wrapped.
    if (alignment < 1 || width < 0 || height < 0) return false;
    // Bits in one alignment step; rows are padded to a whole number of these.
    const int64_t unit = 8 * static_cast<int64_t>(alignment);
    // An image that is not bilevel is stored as four one-bit planes, one below the other, hence
    // four times the lines.
    const int64_t lines = bilevel != 0 ? height : 4 * static_cast<int64_t>(height);
    const int64_t bits = bilevel != 0 ? width : 4 * static_cast<int64_t>(width);
    if (unit > INT32_MAX || lines > INT32_MAX || bits > INT32_MAX) return false;
    // The round-up below adds unit - 1 before dividing, and that sum must fit as well.
    if (bits + unit - 1 > INT32_MAX) return false;
    // With alignment 4, width 100 and height 10, not bilevel, unit is 32, so pstride is 4 * 4 = 16
    // and data_size 16 * 40 = 640; nstride is 4 * 13 = 52 and result_size 520.
    const int64_t pstride = alignment * ((width + unit - 1) / unit);
    const int64_t nstride = alignment * ((4 * static_cast<int64_t>(width) + unit - 1) / unit);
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

using namespace abic;

extern "C" int32_t V_DecodeABIC(const uint8_t *stream, int32_t stream_size, uint8_t **out_block,
                                int32_t alignment, int32_t width, int32_t height, int32_t bilevel) {
    ImageGeometry geometry{};
    if (!image_geometry(alignment, width, height, bilevel, &geometry)) {
        *out_block = nullptr;
        return StatusInvalidParameter;
    }
    *out_block = static_cast<uint8_t *>(
        vxAllocOutput(static_cast<uint64_t>(geometry.plane_data_size), 1, __LINE__, kTrackFile));
    if (*out_block == nullptr) return StatusNoMemory;
    // The decoder only sets the bits of 1-pixels: the zeros are the 0-pixels
    // and the row padding.
    std::memset(*out_block, 0, static_cast<size_t>(geometry.plane_data_size));
    // The four planes are decoded as one run of lines, so the first line of a later plane has the
    // last line of the plane before as its line above.
    abic_decode_lines(stream, stream_size, *out_block, alignment, width, geometry.lines);

    if (bilevel == 0) {
        // The block holds the four planes; merge them into 16-level rows and
        // shrink the block to those. A failure leaves the planes in *out_block.
        ScratchBlock result;
        if (!result.allocate(static_cast<uint64_t>(geometry.result_size))) return StatusNoMemory;
        std::memset(result.get(), 0, static_cast<size_t>(geometry.result_size));  // clean row padding
        // Merging goes through a scratch block because the planes must stay whole until the last
        // one has been read.
        nibbles_from_planes(*out_block, result.get(), alignment, width, height);
        // The merged rows never need more room than the planes, since nstride is at most four
        // times pstride.
        auto *resized = static_cast<uint8_t *>(vxReallocOutput(
            *out_block, static_cast<uint64_t>(geometry.result_size), __LINE__, kTrackFile));
        if (resized == nullptr) return StatusNoMemory;
        *out_block = resized;
        if (geometry.result_size > 0)
            std::memcpy(resized, result.get(), static_cast<size_t>(geometry.result_size));
    }
    vxTrackRelease(1, *out_block, __LINE__, kTrackFile);
    return StatusOk;
}

extern "C" int32_t V_EncodeABIC(const uint8_t *pixels, int32_t alignment, int32_t width,
                                int32_t height, uint8_t **out_block, uint64_t *out_size,
                                int32_t bilevel) {
    ImageGeometry geometry{};
    if (!image_geometry(alignment, width, height, bilevel, &geometry)) {
        *out_block = nullptr;
        *out_size = 0;
        return StatusInvalidParameter;
    }
    // The stream may be no longer than the uncompressed planes.
    const int32_t capacity = geometry.plane_data_size;
    *out_size = static_cast<uint64_t>(capacity);
    *out_block = static_cast<uint8_t *>(
        vxAllocOutput(static_cast<uint64_t>(capacity), 1, __LINE__, kTrackFile));
    // From here on, a failing return leaves the capacity in *out_size; the stream's length
    // replaces it only on success.
    if (*out_block == nullptr) return StatusNoMemory;

    // Goes in as the room in *out_block and comes back as the length of the stream.
    int32_t length = capacity;
    int result;
    if (bilevel != 0) {
        // Bilevel pixels already form a single plane with padded rows, so they are coded in place.
        result = abic_encode_lines(pixels, alignment, width, geometry.lines, *out_block, &length);
    } else {
        ScratchBlock area;
        if (!area.allocate(static_cast<uint64_t>(capacity))) return StatusNoMemory;
        // The scratch planes take exactly the capacity in bytes and must outlive the coding call
        // that reads them.
        planes_from_nibbles(pixels, area.get(), alignment, width, height);
        result = abic_encode_lines(area.get(), alignment, width, geometry.lines, *out_block, &length);
    }
    if (result == PlaneNoMemory) return StatusNoMemory;  // the caller releases *out_block
    if (result != PlaneOk) {
        // Unlike the memory failure above, this one leaves the caller no block to release.
        vxFreeOutput(*out_block, __LINE__, kTrackFile);
        *out_block = nullptr;
        return StatusEncodeFailed;
    }
    *out_size = static_cast<uint64_t>(static_cast<uint32_t>(length));
    vxTrackRelease(1, *out_block, __LINE__, kTrackFile);
    return StatusOk;
}
