// What every plane encoder shares: the lines above a line, the start context, the line loop.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/bits.h"
#include "core/plane_coder.h"
#include "core/qcoder_inline.h"

namespace abic {

// The lines above a line may be missing (null) at the start of a stream, and
// then read as white; only the second previous line may be missing alone.
[[nodiscard]] inline bool lines_above_usable(const uint8_t *previous, const uint8_t *second_previous) {
    return second_previous == nullptr || previous != nullptr;
}

// encode_short_line's answer for a line that the caller still has to code.
inline constexpr int kLineToCode = -1;

// Pixel x of a line that may be missing (white).
inline int pixel_or_white(const uint8_t *line, int32_t x) { return line != nullptr ? pixel_at(line, x) : 0; }

// The context of pixel 0 of a line (width 3 or more), from the two lines above alone.
inline int start_context(const uint8_t *previous, const uint8_t *second_previous, int32_t width) {
    return pixel_or_white(previous, width - 1) | pixel_or_white(previous, width - 2) << 1 |
           pixel_or_white(previous, 2) << 2 | pixel_or_white(previous, 1) << 3 | pixel_or_white(previous, 0) << 4 |
           pixel_or_white(second_previous, width - 1) << 5 | pixel_or_white(second_previous, width - 2) << 6;
}

// Lines narrower than 3 pixels: contexts from the two previous pixels of the
// raster sequence alone, carried from line to line.
inline void encode_narrow_line(PlaneEncoder *encoder, const uint8_t *line) {
    int context = encoder->running;
    for (int32_t x = 0; x < encoder->width; ++x) {
        const int pixel = pixel_at(line, x);
        encode_inline(&encoder->coder, &encoder->contexts[context], pixel);
        context = ((context & 0x3D) << 1) | pixel;
    }
    encoder->running = context;
}

// What every encoder does first with a line: the lines above checked
// (PlaneNoPrevious, nothing coded, when they cannot be), and a line narrower
// than 3 pixels coded here (none, or from the two previous pixels alone;
// PlaneOk). kLineToCode when the caller codes the line.
[[nodiscard]] inline int encode_short_line(PlaneEncoder *encoder, const uint8_t *line, const uint8_t *previous,
                                           const uint8_t *second_previous) {
    if (!lines_above_usable(previous, second_previous)) return PlaneNoPrevious;
    if (encoder->width >= 3) return kLineToCode;
    if (encoder->width > 0) encode_narrow_line(encoder, line);  // no pixel, no start context
    return PlaneOk;
}

// Starts a stream of lines `width` pixels wide into out (capacity bytes at
// most), with fresh contexts. The coder points at the record's own sink, so
// the record is used where it stands and never copied.
inline void plane_encoder_init(PlaneEncoder *encoder, int32_t width, uint8_t *out, int32_t capacity) {
    *encoder = PlaneEncoder{};
    encoder->sink = ByteSink{out, capacity, 0, 0};
    encoder->width = width;
    for (EncoderSlot &slot : encoder->slots) slot = kFreshEncoderSlot;
    std::copy(kEncoderSteps.begin(), kEncoderSteps.end(), encoder->steps);
    qcoder_init_encoder(&encoder->coder, &encoder->sink);
}

// Codes every line with `encode_line` (one coder, one set of contexts), then
// flushes. *out_size: the capacity on entry, the stream's length after PlaneOk.
// A line `encode_line` cannot have (PlaneNoMemory) ends the stream there.
template <typename EncodeLine>
[[nodiscard]] int encode_all_lines(EncodeLine encode_line, const uint8_t *planes, int32_t alignment, int32_t width,
                                   int32_t lines, uint8_t *out, int32_t *out_size) {
    const int32_t stride = plane_stride(alignment, width);
    PlaneEncoder encoder;
    plane_encoder_init(&encoder, width, out, *out_size);

    // Once the sink is full the stream has failed; the remaining lines are
    // skipped. Lines of no pixels code nothing: past the first two (for which
    // the module still takes its blank lines) there is nothing to walk.
    const int32_t coded_lines = width > 0 ? lines : std::min(lines, 2);
    for (int32_t l = 0; l < coded_lines && encoder.sink.full == 0; ++l) {
        const uint8_t *line = planes + static_cast<int64_t>(l) * stride;
        const uint8_t *previous = l >= 1 ? line - stride : nullptr;
        const uint8_t *second_previous = l >= 2 ? line - 2 * static_cast<int64_t>(stride) : nullptr;
        if (encode_line(&encoder, line, previous, second_previous) == PlaneNoMemory) return PlaneNoMemory;
    }
    qcoder_flush(&encoder.coder);
    if (encoder.sink.full != 0) return PlaneOverflow;
    *out_size = encoder.sink.length;
    return PlaneOk;
}

}  // namespace abic
