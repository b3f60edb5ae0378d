// libabic's whole-image calls: abic_encode_bound, abic_encode and abic_decode.
#include <new>
#include <vector>

#include "abic.h"
#include "libabic/src/abic_image.h"

using abic_library::Image;

extern "C" {

ABIC_API size_t abic_encode_bound(uint32_t width, uint32_t height, int depth) {
    Image image{};
    return abic_library::image_check(width, height, depth, &image) == ABIC_OK ? image.stream_limit : 0;
}

ABIC_API int64_t abic_encode(void *dst, size_t capacity, const void *pixels, size_t stride, uint32_t width,
                             uint32_t height, int depth) {
    if (dst == nullptr || pixels == nullptr) return ABIC_ERROR_ARGUMENT;
    Image image{};
    if (const int status = abic_library::image_check(width, height, depth, &image); status != ABIC_OK) return status;
    size_t span = 0;
    if (const int status = abic_library::rows_check(image, pixels, stride, &span); status != ABIC_OK) return status;
    std::vector<uint8_t> store;
    size_t line_stride = 0;
    const uint8_t *lines =
        abic_library::planes_of(image, static_cast<const uint8_t *>(pixels), stride, &store, &line_stride);
    if (lines == nullptr) return ABIC_ERROR_NO_MEMORY;
    return abic_library::encode_lines(image, lines, line_stride, static_cast<uint8_t *>(dst), capacity);
}

ABIC_API int abic_decode(void *pixels, size_t capacity, size_t stride, const void *stream, size_t size, uint32_t width,
                         uint32_t height, int depth) {
    if (pixels == nullptr || (stream == nullptr && size != 0)) return ABIC_ERROR_ARGUMENT;
    Image image{};
    if (const int status = abic_library::image_check(width, height, depth, &image); status != ABIC_OK) return status;
    size_t span = 0;
    if (const int status = abic_library::rows_check(image, pixels, stride, &span); status != ABIC_OK) return status;
    if (span > capacity) return ABIC_ERROR_DST_TOO_SMALL;
    auto *out = static_cast<uint8_t *>(pixels);
    const auto *bytes = static_cast<const uint8_t *>(stream);
    abic_library::DecodeReport report{};
    if (image.depth == 1) {
        report = abic_library::decode_lines(image, bytes, size, out, stride);
    } else {
        std::vector<uint8_t> planes;
        try {
            planes.resize(image.planes_size);
        } catch (const std::bad_alloc &) {
            return ABIC_ERROR_NO_MEMORY;
        }
        report = abic_library::decode_lines(image, bytes, size, planes.data(), static_cast<size_t>(image.line_bytes));
        abic_library::pixels_from_planes(image, planes.data(), out, stride);
    }
    // A stream of this size is taken whole by its own pixels and never runs out before them.
    return report.ran_out_line < image.lines ? ABIC_ERROR_TRUNCATED : ABIC_OK;
}

}  // extern "C"
