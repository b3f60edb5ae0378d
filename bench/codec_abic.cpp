// Our codec in the benchmark: the buffer entry points, called directly.
#include <cstring>

#include "module/entry_points.h"
#include "core/geometry.h"
#include "module/status.h"
#include "bench/codec.h"
#include "vxcore/vxcore.h"

namespace bench {
namespace {

constexpr int32_t kAlignment = 4;  // as the file filters use
constexpr const wchar_t *kTrackFile = L"bench";

// A status without a name is shown by its number, so the error text is never built from a null
// pointer.
std::string status_text(int32_t status) {
    const char *name = abic::status_name(status);
    return name != nullptr ? name : "status " + std::to_string(status);
}

// Clearing the pointer makes a second call harmless, which matters because encode, decode and
// release all free the same fields. The line is passed in so that the kernel is told the caller's
// place and not this one.
void free_block(uint8_t **block, int line) {
    if (*block != nullptr) vxFreeOutput(*block, line, kTrackFile);
    *block = nullptr;
}

bool abic_accepts(const Image &) { return true; }

void abic_prepare(const Image &image, CodecWork *work) { work->input = codec_pixels(image, kAlignment); }

Outcome abic_encode(const Image &image, CodecWork *work) {
    // The timed loop calls encode repeatedly, and the entry point stores a new block in this field
    // each time. Without this free the block of the previous run would leak.
    free_block(&work->stream_block, __LINE__);
    uint64_t size = 0;
    const int32_t status = V_EncodeABIC(work->input.data(), kAlignment, image.width, image.height, &work->stream_block,
                                        &size, image.bilevel ? 1 : 0);
    if (status == abic::StatusOk) {
        vxTrackAdopt(1, work->stream_block, __LINE__, kTrackFile);
        work->stream_data = work->stream_block;
        work->stream_size = static_cast<size_t>(size);
        work->payload_bytes = work->stream_size;
        return Outcome::Ok;
    }
    free_block(&work->stream_block, __LINE__);  // StatusNoMemory may leave one
    work->stream_data = nullptr;
    work->stream_size = 0;
    // This status is an expected result for some images, so no error text is set and the benchmark
    // does not count it as a failure.
    if (status == abic::StatusEncodeFailed) return Outcome::DoesNotFit;
    work->error = "V_EncodeABIC: " + status_text(status);
    return Outcome::Failed;
}

// Reads the stream of the last encode, so it must follow a successful one: a failed encode and
// release() both clear stream_data.
bool abic_decode(const Image &image, CodecWork *work) {
    free_block(&work->decoded_block, __LINE__);
    const int32_t status =
        V_DecodeABIC(work->stream_data, static_cast<int32_t>(work->stream_size), &work->decoded_block, kAlignment,
                     image.width, image.height, image.bilevel ? 1 : 0);
    if (status == abic::StatusOk) {
        vxTrackAdopt(1, work->decoded_block, __LINE__, kTrackFile);
        return true;
    }
    free_block(&work->decoded_block, __LINE__);
    work->error = "V_DecodeABIC: " + status_text(status);
    return false;
}

// Compares pixels by the image's own line length and steps over the decoded block by its aligned
// stride. Alignment bytes at the end of a decoded line are thus not checked.
bool abic_matches(const Image &image, const CodecWork *work) {
    const uint8_t *decoded = work->decoded_block;
    if (decoded == nullptr) return false;
    const int32_t w = image.width;
    if (image.bilevel) {
        const int32_t stride = abic::plane_stride(kAlignment, w);
        const int32_t packed = packed_stride(w);
        for (int32_t y = 0; y < image.height; ++y)
            if (std::memcmp(decoded + static_cast<size_t>(y) * stride,
                            image.rows.data() + static_cast<size_t>(y) * packed, packed) != 0)
                return false;
        return true;
    }
    const int32_t stride = abic::nibble_stride(kAlignment, w);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t *row = decoded + static_cast<size_t>(y) * stride;
        const uint8_t *want = image.rows.data() + static_cast<size_t>(y) * w;
        // Two pixels share a byte, the even one in the high half: 0xA3 holds 10 for x = 0 and 3
        // for x = 1. The corpus image has one byte per pixel.
        for (int32_t x = 0; x < w; ++x)
            if (((row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F) != want[x]) return false;
    }
    return true;
}

// Only the kernel's blocks need freeing by hand; the vectors go with the CodecWork. Calling it
// again does nothing more.
void abic_release(CodecWork *work) {
    free_block(&work->stream_block, __LINE__);
    free_block(&work->decoded_block, __LINE__);
    work->stream_data = nullptr;
    work->stream_size = 0;
}

}  // namespace

const Codec kAbicCodec = {"ABIC", abic_accepts, abic_prepare, abic_encode, abic_decode, abic_matches, abic_release};

}  // namespace bench
