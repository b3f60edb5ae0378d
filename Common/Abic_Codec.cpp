// The plane coder's plain per-pixel paths (the template is drawn in Abic_Codec.h).
#include "Abic_Codec.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "Abic_Plain.h"
#include "Kernel_Guard.h"
#include "Qcoder_Inline.h"

namespace abic {

void abort_with_message(int exit_code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stdout);
    std::exit(exit_code);
}

namespace {

inline int pixel_at(const uint8_t *line, int32_t x) {
    return (line[x >> 3] >> (7 - (x & 7))) & 1;
}

// The context of pixel 0 of a line, from the two lines above it alone.
inline int start_context(const uint8_t *previous, const uint8_t *second_previous, int32_t width) {
    return pixel_at(previous, width - 1) | pixel_at(previous, width - 2) << 1 |
           pixel_at(previous, 2) << 2 | pixel_at(previous, 1) << 3 | pixel_at(previous, 0) << 4 |
           pixel_at(second_previous, width - 1) << 5 | pixel_at(second_previous, width - 2) << 6;
}

// A pixel position that moves right one bit at a time.
struct Cursor {
    const uint8_t *byte;
    int shift;  // 7 for the leftmost pixel of a byte
    int pixel() const { return (*byte >> shift) & 1; }
    void place(const uint8_t *line, int32_t x) {
        byte = line + (x >> 3);
        shift = 7 - (x & 7);
    }
    void advance() {
        if (shift == 0) {
            ++byte;
            shift = 7;
        } else {
            --shift;
        }
    }
};

}  // namespace

int abic_encode_line(PlaneEncoder *encoder, const uint8_t *line, const uint8_t *previous,
                     const uint8_t *second_previous) {
    if (second_previous != nullptr && previous == nullptr)
        abort_with_message(1, "previous line undefined");

    const int32_t width = encoder->width;
    ScratchBlock blank_second;
    ScratchBlock blank_previous;
    const uint64_t blank_size = static_cast<uint64_t>((width + 7) / 8);
    if (second_previous == nullptr) {
        if (!blank_second.allocate_zeroed(blank_size)) return PlaneNoMemory;
        second_previous = blank_second.get();
        if (previous == nullptr) {
            if (!blank_previous.allocate_zeroed(blank_size)) return PlaneNoMemory;
            previous = blank_previous.get();
        }
    }
    if (width <= 0) return PlaneOk;  // no pixel, no start context

    QEncoder *coder = &encoder->coder;
    ContextState *contexts = encoder->contexts;
    if (width < 3) {
        // Narrow lines: only the two previous pixels of the raster sequence.
        int context = encoder->running;
        for (int32_t x = 0; x < width; ++x) {
            const int pixel = pixel_at(line, x);
            encode_inline(coder, &contexts[context], pixel);
            context = ((context & 0x3D) << 1) | pixel;
        }
        encoder->running = context;
        return PlaneOk;
    }

    int context = start_context(previous, second_previous, width);
    Cursor cursor{};
    cursor.place(previous, 2);
    for (int32_t x = 0; x < width; ++x) {
        const int pixel = pixel_at(line, x);
        encode_inline(coder, &contexts[context], pixel);
        if (x == width - 3)
            cursor.place(line, 0);
        else
            cursor.advance();
        context = ((context & 0x3D) << 1) | pixel | cursor.pixel() << 2;
    }
    return PlaneOk;
}

int abic_encode_lines_plain(const uint8_t *planes, int32_t alignment, int32_t width, int32_t lines,
                            uint8_t *out, int32_t *out_size) {
    const int32_t stride = plane_stride(alignment, width);
    PlaneEncoder encoder{};
    encoder.sink = ByteSink{out, *out_size, 0, 0, 0};
    encoder.width = width;
    encoder.running = 0;
    qcoder_init_encoder(&encoder.coder, &encoder.sink);

    for (int32_t l = 0; l < lines && encoder.sink.full == 0; ++l) {
        const uint8_t *line = planes + static_cast<int64_t>(l) * stride;
        const uint8_t *previous = l >= 1 ? line - stride : nullptr;
        const uint8_t *second_previous = l >= 2 ? line - 2 * static_cast<int64_t>(stride) : nullptr;
        if (abic_encode_line(&encoder, line, previous, second_previous) == PlaneNoMemory)
            return PlaneNoMemory;
    }
    qcoder_flush(&encoder.coder);
    if (encoder.sink.full != 0) return PlaneOverflow;
    *out_size = encoder.sink.length;
    return PlaneOk;
}

int abic_decode_lines_plain(const uint8_t *stream, int32_t stream_size, uint8_t *planes,
                            int32_t alignment, int32_t width, int32_t lines) {
    const int32_t stride = plane_stride(alignment, width);
    ByteSource source{const_cast<uint8_t *>(stream), stream_size, stream_size, 0, 0};
    QDecoder coder{};
    qcoder_init_decoder(&coder, &source);
    ContextState contexts[kContexts] = {};

    // The running context and the cursor carry over from line to line.
    int context = 0;
    bool have_cursor = false;
    Cursor cursor{};
    for (int32_t l = 0; l < lines; ++l) {
        uint8_t *line = planes + static_cast<int64_t>(l) * stride;
        for (int32_t x = 0; x < width; ++x) {
            if (context < 0 || context > 127) abort_with_message(1, "ctxt range error");
            const int bit = decode_inline(&coder, &contexts[context]);
            if (bit != 0 && bit != 1) abort_with_message(1, "decoded_bit range error");
            if (bit != 0) line[x >> 3] = static_cast<uint8_t>(line[x >> 3] | (0x80 >> (x & 7)));
            context = ((context & 0x3D) << 1) | bit;
            if (x == width - 3) {
                cursor.place(line, 0);
                have_cursor = true;
            } else if (have_cursor) {
                cursor.advance();
            }
            if (have_cursor) context |= cursor.pixel() << 2;
        }
    }
    return 0;
}

}  // namespace abic

namespace abic {

int abic_encode_lines(const uint8_t *planes, int32_t alignment, int32_t width, int32_t lines,
                      uint8_t *out, int32_t *out_size) {
    return abic_encode_lines_plain(planes, alignment, width, lines, out, out_size);
}

int abic_decode_lines(const uint8_t *stream, int32_t stream_size, uint8_t *planes, int32_t alignment,
                      int32_t width, int32_t lines) {
    return abic_decode_lines_plain(stream, stream_size, planes, alignment, width, lines);
}

}  // namespace abic
