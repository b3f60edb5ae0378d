// The plane coder's plain per-pixel paths, step by step as the format defines them.
#include "core/plain.h"

#include <cstring>

#include "core/plane_coder.h"
#include "core/lines.h"
#include "core/qcoder_inline.h"

namespace abic {

namespace {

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

int abic_encode_line_plain(PlaneEncoder *encoder, const uint8_t *line, const uint8_t *previous,
                           const uint8_t *second_previous) {
    if (const int done = encode_short_line(encoder, line, previous, second_previous); done != kLineToCode) return done;
    const int32_t width = encoder->width;

    QEncoder *coder = &encoder->coder;
    ContextState *contexts = encoder->contexts;
    int context = start_context(previous, second_previous, width);
    // The cursor at n - W + 2: pixel 2 on of the line above (white when there
    // is none), from pixel W - 2 on the start of this line.
    bool above_white = previous == nullptr;
    Cursor cursor{};
    if (!above_white) cursor.place(previous, 2);
    for (int32_t x = 0; x < width; ++x) {
        const int pixel = pixel_at(line, x);
        encode_inline(coder, &contexts[context], pixel);
        if (x == width - 3) {
            cursor.place(line, 0);
            above_white = false;
        } else if (!above_white) {
            cursor.advance();
        }
        context = ((context & 0x3D) << 1) | pixel | (above_white ? 0 : cursor.pixel()) << 2;
    }
    return PlaneOk;
}

}  // namespace

int abic_encode_lines_plain(const uint8_t *planes, int32_t alignment, int32_t width, int32_t lines, uint8_t *out,
                            int32_t *out_size) {
    return encode_all_lines(abic_encode_line_plain, planes, alignment, width, lines, out, out_size);
}

int abic_decode_lines_plain(const uint8_t *stream, int32_t stream_size, uint8_t *planes, int32_t alignment,
                            int32_t width, int32_t lines) {
    const int32_t stride = plane_stride(alignment, width);
    ByteSource source = byte_source(stream, stream_size);
    QDecoder coder{};
    qcoder_init_decoder(&coder, &source);
    ContextState contexts[kContexts] = {};

    // The running context and the cursor carry over from line to line.
    int context = 0;
    bool have_cursor = false;
    Cursor cursor{};
    for (int32_t l = 0; l < lines && width > 0; ++l) {  // lines of no pixels decode nothing
        uint8_t *line = planes + static_cast<int64_t>(l) * stride;
        std::memset(line, 0, static_cast<size_t>(stride));  // only 1-pixels are set below
        for (int32_t x = 0; x < width; ++x) {
            if (context < 0 || context > 127) abort_with_message(1, "ctxt range error");
            const int bit = decode_inline(&coder, &contexts[context]);
            if (bit != 0 && bit != 1) abort_with_message(1, "decoded_bit range error");
            if (bit != 0) set_pixel(line, x);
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
