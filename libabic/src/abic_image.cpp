// The library's sizes, the caller's rows as plane lines and back, and whole-image coding of plane lines.
#include "libabic/src/abic_image.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/plane_coder.h"
#include "core/lines.h"
#include "core/planes.h"
#include "libabic/src/abic_options.h"

namespace abic_library {

int image_check(uint32_t width, uint32_t height, int depth, Image *image) {
    if (depth != 1 && depth != 4) return ABIC_ERROR_ARGUMENT;
    if (width == 0 || height == 0) return ABIC_ERROR_ARGUMENT;
    const uint64_t lines = depth == 4 ? 4 * static_cast<uint64_t>(height) : height;
    // 4 * width bits of a 16-level row, and a plane line's bits rounded up, stay below 2^31.
    if (4 * static_cast<uint64_t>(width) + 7 > INT32_MAX || lines > INT32_MAX) return ABIC_ERROR_TOO_LARGE;
    const uint64_t line_bytes = (static_cast<uint64_t>(width) + 7) / 8;
    if (line_bytes * lines > INT32_MAX) return ABIC_ERROR_TOO_LARGE;
    image->width = width;
    image->height = height;
    image->depth = depth;
    image->lines = static_cast<int32_t>(lines);
    image->line_bytes = static_cast<int32_t>(line_bytes);
    image->row_bytes = depth == 4 ? (static_cast<size_t>(width) + 1) / 2 : static_cast<size_t>(line_bytes);
    image->planes_size = static_cast<size_t>(line_bytes * lines);
    const uint64_t padded = 4 * ((static_cast<uint64_t>(width) + 31) / 32) * lines;
    image->stream_limit = static_cast<size_t>(std::min<uint64_t>(padded, INT32_MAX));
    return ABIC_OK;
}

int rows_check(const Image &image, const void *pixels, size_t stride, size_t *span) {
    if (stride < image.row_bytes) return ABIC_ERROR_ARGUMENT;
    const size_t gaps = static_cast<size_t>(image.height) - 1;
    if (gaps != 0 && stride > (SIZE_MAX - image.row_bytes) / gaps) return ABIC_ERROR_ARGUMENT;
    const size_t reach = stride * gaps + image.row_bytes;
    if (reinterpret_cast<uintptr_t>(pixels) > UINTPTR_MAX - reach) return ABIC_ERROR_ARGUMENT;
    *span = reach;
    return ABIC_OK;
}

const uint8_t *planes_of(const Image &image, const uint8_t *pixels, size_t stride, const Run &run, Scratch *store,
                         size_t *line_stride) {
    if (image.depth == 1) {
        *line_stride = stride;
        return pixels;
    }
    *line_stride = static_cast<size_t>(image.line_bytes);
    // 16-level rows at alignment 1 are row_bytes long; others are packed first.
    Scratch packed(run);
    const uint8_t *rows = pixels;
    if (stride != image.row_bytes) {
        if (!packed.allocate(image.row_bytes * image.height)) return nullptr;
        for (uint32_t y = 0; y < image.height; ++y)
            std::memcpy(packed.data() + static_cast<size_t>(y) * image.row_bytes,
                        pixels + static_cast<size_t>(y) * stride, image.row_bytes);
        rows = packed.data();
    }
    if (!store->allocate(image.planes_size)) return nullptr;
    abic::planes_from_nibbles(rows, store->data(), 1, static_cast<int32_t>(image.width),
                              static_cast<int32_t>(image.height));
    return store->data();
}

int64_t encode_lines(const Image &image, const uint8_t *lines, size_t line_stride, uint8_t *dst, size_t capacity,
                     Run *run, EncodeCompare *compare) {
    // The format never stores a stream longer than the planes as the filter stores them: below
    // that the caller's capacity is the limit, at or above it the padded planes are.
    const bool below_bound = capacity < image.stream_limit;
    const size_t limit = below_bound ? capacity : image.stream_limit;
    abic::PlaneEncoder encoder;
    abic::plane_encoder_init(&encoder, static_cast<int32_t>(image.width), dst, static_cast<int32_t>(limit));
    encoder.sink.quiet = 1;
    if (compare != nullptr) compare->differs_line = image.lines;
    size_t compared = 0;  // bytes made and found to be the stream's
    for (int32_t l = 0; l < image.lines && encoder.sink.full == 0; ++l) {
        const uint8_t *line = lines + static_cast<size_t>(l) * line_stride;
        const uint8_t *previous = l >= 1 ? line - line_stride : nullptr;
        const uint8_t *second_previous = l >= 2 ? previous - line_stride : nullptr;
        if (const int coded = abic::abic_encode_line(&encoder, line, previous, second_previous); coded != abic::PlaneOk)
            return coded == abic::PlaneNoMemory ? ABIC_ERROR_NO_MEMORY : ABIC_ERROR_STATE;
        if (compare != nullptr) {
            const auto made = static_cast<size_t>(encoder.sink.length);
            compare->made = std::min(made, limit);
            if (encoder.sink.full != 0 || made > compare->size ||
                (made > compared && std::memcmp(dst + compared, compare->stream + compared, made - compared) != 0)) {
                compare->differs_line = l;
                return ABIC_ERROR_MISMATCH;
            }
            compared = made;
        }
        if (run->stop_after(image.width)) return ABIC_ERROR_STOPPED;
    }
    abic::qcoder_flush(&encoder.coder);
    if (compare != nullptr) compare->made = std::min(static_cast<size_t>(encoder.sink.length), limit);
    if (encoder.sink.full != 0) return below_bound ? ABIC_ERROR_DST_TOO_SMALL : ABIC_ERROR_INCOMPRESSIBLE;
    return encoder.sink.length;
}

DecodeReport decode_lines(const Image &image, const uint8_t *stream, size_t size, uint8_t *lines, size_t line_stride,
                          Run *run) {
    abic::LineDecoder decoder;
    abic::line_decoder_init(&decoder, stream, stream_length(size), static_cast<int32_t>(image.width), true);
    // A stream of fewer than two bytes runs out as the decoder starts, before line 0.
    DecodeReport report{0, decoder.source.invented > 0 ? 0 : image.lines, ABIC_OK};
    for (int32_t l = 0; l < image.lines; ++l) {
        uint8_t *line = lines + static_cast<size_t>(l) * line_stride;
        abic::line_decoder_decode(&decoder, line, l > 0 ? line - line_stride : nullptr);
        if (decoder.source.invented > 0 && report.ran_out_line == image.lines) report.ran_out_line = l;
        if (report.ran_out_line < image.lines && !run->whole_image) {
            // The verdict is known: the rest is cleared, not decoded from bytes that are not there.
            for (int32_t rest = l + 1; rest < image.lines; ++rest)
                std::memset(lines + static_cast<size_t>(rest) * line_stride, 0, static_cast<size_t>(image.line_bytes));
            break;
        }
        if (run->stop_after(image.width)) {
            report.status = ABIC_ERROR_STOPPED;
            break;
        }
    }
    report.position = decoder.source.position;
    return report;
}

ProvedReport decode_lines_proved(const Image &image, const uint8_t *stream, size_t size, uint8_t *lines,
                                 size_t line_stride, Run *run) {
    const int32_t length = stream_length(size);
    abic::LineDecoder decoder;
    abic::line_decoder_init(&decoder, stream, length, static_cast<int32_t>(image.width), true);
    abic::LineProof proof;
    abic::line_proof_init(&proof);
    ProvedReport report{{0, decoder.source.invented > 0 ? 0 : image.lines, ABIC_OK}, 0, 0, 0, false, image.lines};
    for (int32_t l = 0; l < image.lines; ++l) {
        uint8_t *line = lines + static_cast<size_t>(l) * line_stride;
        abic::line_decoder_decode_proved(&decoder, &proof, line, l > 0 ? line - line_stride : nullptr);
        if (proof.first_difference >= 0 && report.differs_line == image.lines) report.differs_line = l;
        if (decoder.source.invented > 0 && report.taken.ran_out_line == image.lines) report.taken.ran_out_line = l;
        if (report.taken.ran_out_line < image.lines && !run->whole_image) {
            // The verdict is known: the rest is cleared, not decoded from bytes that are not there.
            for (int32_t rest = l + 1; rest < image.lines; ++rest)
                std::memset(lines + static_cast<size_t>(rest) * line_stride, 0, static_cast<size_t>(image.line_bytes));
            break;
        }
        if (run->stop_after(image.width)) {
            report.taken.status = ABIC_ERROR_STOPPED;
            break;
        }
    }
    report.taken.position = decoder.source.position;
    // The decoder takes up to four bytes ahead of their use; whole bytes still waiting below the code register were
    // never needed (bits / 8 never counts more of them than there are: a byte after an 0xFF brings only 7 bits).
    const uint64_t taken = static_cast<uint64_t>(decoder.source.position);
    const uint64_t waiting = decoder.source.invented > 0 ? 0 : static_cast<uint64_t>(std::max(decoder.bits, 0) / 8);
    report.unread = size - taken + std::min(waiting, taken);
    const abic::ProofEnd end = abic::line_proof_end(&proof, stream, length);
    report.encoded = end.length;
    report.same = end.first_difference < 0;
    report.common = static_cast<uint64_t>(report.same ? end.length : end.first_difference);
    return report;
}

bool pixels_from_planes(const Image &image, const uint8_t *planes, uint8_t *pixels, size_t stride, const Run &run) {
    // nibbles_from_planes writes row_bytes of each row at alignment 1; other strides go row by row.
    if (stride == image.row_bytes) {
        abic::nibbles_from_planes(planes, pixels, 1, static_cast<int32_t>(image.width),
                                  static_cast<int32_t>(image.height));
        return true;
    }
    const size_t plane_bytes = static_cast<size_t>(image.line_bytes) * image.height;
    Scratch one_row(run);
    if (!one_row.allocate(4 * static_cast<size_t>(image.line_bytes))) return false;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (size_t p = 0; p < 4; ++p)
            std::memcpy(one_row.data() + p * static_cast<size_t>(image.line_bytes),
                        planes + p * plane_bytes + static_cast<size_t>(y) * static_cast<size_t>(image.line_bytes),
                        static_cast<size_t>(image.line_bytes));
        abic::nibbles_from_planes(one_row.data(), pixels + static_cast<size_t>(y) * stride, 1,
                                  static_cast<int32_t>(image.width), 1);
    }
    return true;
}

}  // namespace abic_library
