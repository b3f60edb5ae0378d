// Fuzz target: V_DecodeABIC of arbitrary bytes at arbitrary dimensions, held to the plain decoder.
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const ImageParams p = take_image_params(&in);
    const ImageSizes s = image_sizes(p);
    if (s.fits && !affordable(p, s)) return -1;  // valid but too slow for one input
    const bool faulted = take_memory_fault(&in);
    // The stream lives in a block of its own size, so that ASan sees any read past it.
    const std::vector<uint8_t> stream = in.ConsumeRemainingBytes<uint8_t>();
    const auto stream_size = static_cast<int32_t>(stream.size());

    ReceivedBlock decoded;
    const int32_t status =
        V_DecodeABIC(stream.data(), stream_size, decoded.slot(), p.alignment, p.width, p.height, p.bilevel);
    vxFaultClear();
    if (!s.fits) {
        require(status == StatusInvalidParameter, "out-of-range dimensions not refused");
        require(decoded.get() == nullptr, "a block after StatusInvalidParameter");
        require_kernel_clean();
        return 0;
    }
    require(status == StatusOk || (faulted && status == StatusNoMemory), "valid dimensions not decoded");
    if (status != StatusOk) {
        decoded.free();
        require_kernel_clean();
        return 0;
    }
    decoded.adopt();

    // The reference: the plain per-pixel decoder over the same stream.
    std::vector<uint8_t> planes(static_cast<size_t>(s.plane_data_size) + 1, 0);
    const auto lines = static_cast<int32_t>(s.lines);
    abic_decode_lines_plain(stream.data(), stream_size, planes.data(), p.alignment, p.width, lines);
    require(planes.back() == 0, "plain decoder wrote past the plane data");
    std::vector<uint8_t> fast(planes.size(), 0);
    abic_decode_lines(stream.data(), stream_size, fast.data(), p.alignment, p.width, lines);
    require(fast == planes, "abic_decode_lines differs from abic_decode_lines_plain");
    std::vector<uint8_t> generic(planes.size(), 0);  // the build for processors without LZCNT and BMI2
    abic_decode_lines_generic(stream.data(), stream_size, generic.data(), p.alignment, p.width, lines);
    require(generic == planes, "abic_decode_lines_generic differs from abic_decode_lines_plain");

    if (p.bilevel != 0) {
        require(
            s.result_size == 0 || std::memcmp(decoded.get(), planes.data(), static_cast<size_t>(s.result_size)) == 0,
            "V_DecodeABIC differs from the plain decoder");
    } else {
        std::vector<uint8_t> expected(static_cast<size_t>(s.result_size), 0);
        nibbles_from_planes(planes.data(), expected.data(), p.alignment, p.width, p.height);
        // Only the pixel bytes of each row are settled; the padding after them is not.
        const int32_t stride = nibble_stride(p.alignment, p.width);
        const int32_t pixel_bytes = (p.width + 1) / 2;
        for (int32_t y = 0; pixel_bytes > 0 && y < p.height; ++y)
            require(
                std::memcmp(decoded.get() + static_cast<int64_t>(y) * stride,
                            expected.data() + static_cast<int64_t>(y) * stride, static_cast<size_t>(pixel_bytes)) == 0,
                "V_DecodeABIC 16-level rows differ from the plain decoder");
    }
    decoded.free();
    require_kernel_clean();
    return 0;
}
