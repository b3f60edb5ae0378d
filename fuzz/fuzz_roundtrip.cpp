// Fuzz target: encode then decode arbitrary images, the fast coding paths held to the plain ones.
#include <cstring>
#include <vector>

#include "module/entry_points.h"
#include "core/plane_coder.h"
#include "core/plain.h"
#include "core/planes.h"
#include "module/status.h"
#include "module/kernel_guard.h"
#include "fuzz/fuzz_input.h"

using namespace abic;
using namespace abic_fuzz;

namespace {

// Clears every bit after pixel width - 1 of each line (bilevel rows or plane lines).
void clear_plane_padding(std::vector<uint8_t> *planes, int32_t stride, int32_t width, int64_t lines) {
    for (int64_t l = 0; l < lines; ++l)
        for (int32_t x = width; x < stride * 8; ++x)
            (*planes)[static_cast<size_t>(l * stride + x / 8)] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
}

// The bytes that hold pixels in a row of the caller's buffer, and the mask of
// the last one: the rest of the row is padding whose content is not settled.
struct RowPixels {
    int32_t stride;
    int32_t bytes;
    uint8_t last_mask;
};

RowPixels row_pixels(const ImageParams &p) {
    if (p.bilevel != 0) {
        const int32_t rest = p.width % 8;
        return {plane_stride(p.alignment, p.width), (p.width + 7) / 8,
                static_cast<uint8_t>(rest == 0 ? 0xFF : 0xFF << (8 - rest))};
    }
    return {nibble_stride(p.alignment, p.width), (p.width + 1) / 2,
            static_cast<uint8_t>(p.width % 2 == 0 ? 0xFF : 0xF0)};
}

bool same_pixels(const uint8_t *a, const uint8_t *b, const ImageParams &p) {
    const RowPixels r = row_pixels(p);
    if (r.bytes == 0) return true;
    for (int32_t y = 0; y < p.height; ++y) {
        const uint8_t *ra = a + static_cast<int64_t>(y) * r.stride;
        const uint8_t *rb = b + static_cast<int64_t>(y) * r.stride;
        if (std::memcmp(ra, rb, static_cast<size_t>(r.bytes - 1)) != 0) return false;
        if (((ra[r.bytes - 1] ^ rb[r.bytes - 1]) & r.last_mask) != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const ImageParams p = take_image_params(&in);
    const ImageSizes s = image_sizes(p);
    if (!s.fits || !affordable(p, s)) return -1;         // the decode target covers refusals
    const uint8_t junk = in.ConsumeIntegral<uint8_t>();  // fills the row padding

    // The caller's buffer: pixels from the input (zeros once it runs out, which
    // gives large white areas), junk in every padding bit.
    const RowPixels r = row_pixels(p);
    const int32_t input_size =
        p.bilevel != 0 ? static_cast<int32_t>(s.plane_data_size) : static_cast<int32_t>(s.result_size);
    std::vector<uint8_t> pixels(static_cast<size_t>(input_size), junk);
    for (int32_t y = 0; y < p.height; ++y) {
        uint8_t *row = pixels.data() + static_cast<int64_t>(y) * r.stride;
        for (int32_t i = 0; i < r.bytes; ++i) {
            const uint8_t value = in.remaining_bytes() > 0 ? in.ConsumeIntegral<uint8_t>() : 0;
            row[i] = i + 1 < r.bytes ? value : static_cast<uint8_t>((value & r.last_mask) | (junk & ~r.last_mask));
        }
    }

    ReceivedBlock stream;
    uint64_t stream_size = 0;
    const int32_t status =
        V_EncodeABIC(pixels.data(), p.alignment, p.width, p.height, stream.slot(), &stream_size, p.bilevel);

    // The reference: the plain encoder over the plane data with its padding cleared.
    std::vector<uint8_t> planes(static_cast<size_t>(s.plane_data_size));
    if (p.bilevel != 0) {
        planes = pixels;
        clear_plane_padding(&planes, static_cast<int32_t>(s.plane_stride), p.width, s.lines);
    } else {
        planes_from_nibbles(pixels.data(), planes.data(), p.alignment, p.width, p.height);
    }
    std::vector<uint8_t> plain(planes.size() + 1);
    int32_t plain_size = static_cast<int32_t>(s.plane_data_size);
    const int plain_result = abic_encode_lines_plain(planes.data(), p.alignment, p.width, static_cast<int32_t>(s.lines),
                                                     plain.data(), &plain_size);
    require(plain[planes.size()] == 0, "plain encoder wrote past its capacity");

    if (status == StatusEncodeFailed) {
        // The stream does not fit the uncompressed planes: the plain side must agree.
        require(stream.get() == nullptr, "a block after StatusEncodeFailed");
        require(plain_result == PlaneOverflow, "V_EncodeABIC failed where the plain encoder fits");
        require_kernel_clean();
        return 0;
    }
    require(status == StatusOk, "valid image not encoded");
    stream.adopt();
    require(plain_result == PlaneOk, "V_EncodeABIC fits where the plain encoder overflows");
    require(stream_size == static_cast<uint64_t>(plain_size) &&
                std::memcmp(stream.get(), plain.data(), static_cast<size_t>(plain_size)) == 0,
            "V_EncodeABIC stream differs from abic_encode_lines_plain");

    // The fast encoder on its own, both builds, fed the junk padding.
    if (p.bilevel != 0) {
        for (const auto encode_lines : {abic_encode_lines, abic_encode_lines_generic}) {
            std::vector<uint8_t> fast(planes.size());
            int32_t fast_size = static_cast<int32_t>(fast.size());
            const int fast_result = encode_lines(pixels.data(), p.alignment, p.width, static_cast<int32_t>(s.lines),
                                                 fast.data(), &fast_size);
            require(fast_result == PlaneOk && fast_size == plain_size &&
                        std::memcmp(fast.data(), plain.data(), static_cast<size_t>(plain_size)) == 0,
                    "a fast encoder differs from abic_encode_lines_plain");
        }
    }

    // Decoding gives the pixels back, and bytes after the stream change nothing:
    // the decoder takes every byte of its stream and none beyond.
    for (const bool trailing : {false, true}) {
        std::vector<uint8_t> coded(stream.get(), stream.get() + stream_size);
        if (trailing) coded.insert(coded.end(), {0xFF, junk, 0x5A, 0xA5});
        ReceivedBlock decoded;
        const int32_t back = V_DecodeABIC(coded.data(), static_cast<int32_t>(coded.size()), decoded.slot(), p.alignment,
                                          p.width, p.height, p.bilevel);
        require(back == StatusOk, "stream not decoded");
        decoded.adopt();
        require(same_pixels(decoded.get(), pixels.data(), p), "round trip changed pixels");

        std::vector<uint8_t> fast(planes.size(), 0);
        std::vector<uint8_t> generic(planes.size(), 0);
        std::vector<uint8_t> slow(planes.size(), 0);
        abic_decode_lines(coded.data(), static_cast<int32_t>(coded.size()), fast.data(), p.alignment, p.width,
                          static_cast<int32_t>(s.lines));
        abic_decode_lines_generic(coded.data(), static_cast<int32_t>(coded.size()), generic.data(), p.alignment,
                                  p.width, static_cast<int32_t>(s.lines));
        abic_decode_lines_plain(coded.data(), static_cast<int32_t>(coded.size()), slow.data(), p.alignment, p.width,
                                static_cast<int32_t>(s.lines));
        require(fast == planes && generic == planes && slow == planes, "plane decoders do not give the planes back");
    }
    stream.free();
    require_kernel_clean();
    return 0;
}
