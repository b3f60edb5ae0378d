// libabic's whole-image calls: abic_encode_bound, abic_encode and abic_decode, with their options or without.
#include "abic.h"
#include "libabic/src/abic_image.h"
#include "libabic/src/abic_options.h"

using abic_library::Image;
using abic_library::Run;
using abic_library::Scratch;

extern "C" {

// Any refusal by image_check comes back as 0, because size_t leaves no room for a status code. No
// pixels are read here.
ABIC_API size_t abic_encode_bound(uint32_t width, uint32_t height, int depth) {
    Image image{};
    return abic_library::image_check(width, height, depth, &image) == ABIC_OK ? image.stream_limit : 0;
}

// The return value carries either a status from the checks or whatever encode_lines returns.
// rows_check needs the image that image_check fills, and Scratch needs the run that options_read
// fills, so those pairs must keep their order.
ABIC_API int64_t abic_encode_ex(void *dst, size_t capacity, const void *pixels, size_t stride, uint32_t width,
                                uint32_t height, int depth, const abic_options *options) {
    if (dst == nullptr || pixels == nullptr) return ABIC_ERROR_ARGUMENT;
    Run run;
    if (const int status = abic_library::options_read(options, &run); status != ABIC_OK) return status;
    Image image{};
    if (const int status = abic_library::image_check(width, height, depth, &image); status != ABIC_OK) return status;
    size_t span = 0;
    if (const int status = abic_library::rows_check(image, pixels, stride, &span); status != ABIC_OK) return status;
    // store has to stay alive until encode_lines returns, because the lines from planes_of may lie
    // in it. line_stride is the distance between those lines and need not equal the caller's
    // stride.
    Scratch store(run);
    size_t line_stride = 0;
    const uint8_t *lines =
        abic_library::planes_of(image, static_cast<const uint8_t *>(pixels), stride, run, &store, &line_stride);
    if (lines == nullptr) return ABIC_ERROR_NO_MEMORY;
    return abic_library::encode_lines(image, lines, line_stride, static_cast<uint8_t *>(dst), capacity, &run);
}

ABIC_API int64_t abic_encode(void *dst, size_t capacity, const void *pixels, size_t stride, uint32_t width,
                             uint32_t height, int depth) {
    return abic_encode_ex(dst, capacity, pixels, stride, width, height, depth, nullptr);
}

ABIC_API int abic_decode_ex(void *pixels, size_t capacity, size_t stride, const void *stream, size_t size,
                            uint32_t width, uint32_t height, int depth, const abic_options *options) {
    Run run;
    Image image{};
    if (const int status = abic_library::decode_check(pixels, capacity, stride, stream, size, width, height, depth,
                                                      options, &run, &image);
        status != ABIC_OK)
        return status;
    const auto *bytes = static_cast<const uint8_t *>(stream);
    abic_library::DecodeReport report{};
    // decode_into_rows supplies the lambda with a line buffer and its stride. Only a status goes
    // back through the call, so the full report is kept outside for the test on ran_out_line.
    const int status = abic_library::decode_into_rows(
        image, static_cast<uint8_t *>(pixels), stride, run, [&](uint8_t *lines, size_t line_stride) {
            report = abic_library::decode_lines(image, bytes, size, lines, line_stride, &run);
            return report.status;
        });
    // This test must come first: if the lambda never ran, report still holds its initial values
    // and ran_out_line says nothing about the stream. With 100 lines, a ran_out_line of 40 means
    // truncated and 100 means complete.
    if (status != ABIC_OK) return status;
    // A stream of this size is taken whole by its own pixels and never runs out before them.
    return report.ran_out_line < image.lines ? ABIC_ERROR_TRUNCATED : ABIC_OK;
}

ABIC_API int abic_decode(void *pixels, size_t capacity, size_t stride, const void *stream, size_t size, uint32_t width,
                         uint32_t height, int depth) {
    return abic_decode_ex(pixels, capacity, stride, stream, size, width, height, depth, nullptr);
}

}  // extern "C"
