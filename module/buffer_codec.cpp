// The buffer codec entry points V_DecodeABIC and V_EncodeABIC.
#include <cstring>

#include "module/entry_points.h"
#include "module/blank_lines.h"
#include "core/plane_coder.h"
#include "core/geometry.h"
#include "core/planes.h"
#include "module/status.h"
#include "module/kernel_guard.h"

using namespace abic;

// A refused geometry leaves *out_block null, but StatusNoMemory from the 16-level merge leaves the
// planes in it, so the caller has to free a non-null block after a failure too.
extern "C" int32_t V_DecodeABIC(const uint8_t *stream, int32_t stream_size, uint8_t **out_block, int32_t alignment,
                                int32_t width, int32_t height, int32_t bilevel) {
    ImageGeometry geometry{};
    if (!image_geometry(alignment, width, height, bilevel, &geometry)) {
        *out_block = nullptr;
        return StatusInvalidParameter;
    }
    *out_block =
        static_cast<uint8_t *>(vxAllocOutput(static_cast<uint64_t>(geometry.plane_data_size), 1, __LINE__, kTrackFile));
    if (*out_block == nullptr) return StatusNoMemory;
    // The decoder writes every byte of the planes, the row padding as zeros.
    abic_decode_lines(stream, stream_size, *out_block, alignment, width, geometry.lines);

    if (bilevel == 0) {
        // The block holds the four planes; merge them into 16-level rows and
        // shrink the block to those. A failure leaves the planes in *out_block.
        ScratchBlock result;
        if (!result.allocate(static_cast<uint64_t>(geometry.result_size))) return StatusNoMemory;
        std::memset(result.get(), 0, static_cast<size_t>(geometry.result_size));  // clean row padding
        // The merge needs a second buffer because *out_block is both its source and the final
        // destination; the planes must be read in full before the block is shrunk.
        nibbles_from_planes(*out_block, result.get(), alignment, width, height);
        auto *resized = static_cast<uint8_t *>(
            vxReallocOutput(*out_block, static_cast<uint64_t>(geometry.result_size), __LINE__, kTrackFile));
        // *out_block is replaced only after success, so a failed resize does not lose the pointer
        // to the old block.
        if (resized == nullptr) return StatusNoMemory;
        *out_block = resized;
        if (geometry.result_size > 0) std::memcpy(resized, result.get(), static_cast<size_t>(geometry.result_size));
    }
    // Reached only on success; after a failure the block is still tracked here, and the caller
    // frees it without adopting it.
    vxTrackRelease(1, *out_block, __LINE__, kTrackFile);
    return StatusOk;
}

extern "C" int32_t V_EncodeABIC(const uint8_t *pixels, int32_t alignment, int32_t width, int32_t height,
                                uint8_t **out_block, uint64_t *out_size, int32_t bilevel) {
    ImageGeometry geometry{};
    if (!image_geometry(alignment, width, height, bilevel, &geometry)) {
        *out_block = nullptr;
        *out_size = 0;
        return StatusInvalidParameter;
    }
    // The stream may be no longer than the uncompressed planes.
    const int32_t capacity = geometry.plane_data_size;
    *out_size = static_cast<uint64_t>(capacity);
    *out_block = static_cast<uint8_t *>(vxAllocOutput(static_cast<uint64_t>(capacity), 1, __LINE__, kTrackFile));
    // *out_size already holds the capacity on this path, so the status and not the size tells
    // whether there is a stream.
    if (*out_block == nullptr) return StatusNoMemory;

    // length goes in as the room in *out_block and comes back as the length of the stream.
    int32_t length = capacity;
    int result;
    // One-bit rows already form a single plane and are encoded straight from the caller's buffer;
    // 4-bit pixels are first split into planes, in an area as large as the output block.
    if (bilevel != 0) {
        result = module_encode_lines(pixels, alignment, width, geometry.lines, *out_block, &length);
    } else {
        ScratchBlock area;
        if (!area.allocate(static_cast<uint64_t>(capacity))) return StatusNoMemory;
        planes_from_nibbles(pixels, area.get(), alignment, width, height);
        result = module_encode_lines(area.get(), alignment, width, geometry.lines, *out_block, &length);
    }
    if (result == PlaneNoMemory) return StatusNoMemory;  // the caller releases *out_block
    // Unlike the no-memory case, the block is freed here and the pointer cleared, so a caller that
    // frees whatever it finds does not free it twice.
    if (result != PlaneOk) {
        vxFreeOutput(*out_block, __LINE__, kTrackFile);
        *out_block = nullptr;
        return StatusEncodeFailed;
    }
    *out_size = static_cast<uint64_t>(static_cast<uint32_t>(length));
    vxTrackRelease(1, *out_block, __LINE__, kTrackFile);
    return StatusOk;
}
