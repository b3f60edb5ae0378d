// The plane coder's fast encoder: a window of 63 pixels at a time, stretches of white or black in bulk; both builds.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/bits.h"
#include "core/byte_out.h"
#include "core/plane_coder.h"
#include "core/decide.h"
#include "core/encode_window_x86_64.h"
#include "core/fast.h"
#include "core/lines.h"
#include "core/stretch.h"

namespace abic {

// Outside the anonymous namespace although this file alone uses it: given internal linkage, the
// compiler lays out the loops that inline it otherwise, and this layout is the one measured.
namespace fast {

// The first pixel from `pos` on, at most last + 1 (last <= W - 3), that ends
// a stretch of white (Black false) or black (Black true) in the encoder: its
// upper-right pixel or the pixel itself has the other colour (the pixels
// before `pos` are known not to). Most stretches end within the next 64
// pixels, which one word of each line, in pixel order, shows; past those the
// current line is scanned in whole words, and the line above only up to where
// that one ends.
template <bool Black>
__attribute__((always_inline)) inline int32_t stretch_end(const uint8_t *line, const uint8_t *above, int32_t line_bytes,
                                                          int32_t pos, int32_t last) {
    if (pos > last) return last + 1;
    if (above == nullptr) return Black ? pos : first_other<false>(line, line_bytes, pos, last + 1);
    uint64_t other = load_pixels(above, line_bytes, pos + 2);
    const uint64_t here = load_pixels(line, line_bytes, pos);
    other = Black ? ~(other & here) : (other | here);
    if (other != 0) return std::min(pos + __builtin_clzll(other), last + 1);
    if (pos + 64 > last) return last + 1;
    const int32_t line_end = first_other<Black>(line, line_bytes, pos + 64, last + 1);
    return first_other<Black>(above, line_bytes, pos + 66, line_end + 2) - 2;
}

}  // namespace fast

using namespace fast;

namespace {

// The word after a renormalisation that followed an MPS.
inline EncoderSlot encoder_slot_after_mps(EncoderSlot slot) {
    return encoder_slot_next(encoder_outcome(slot, encoder_slot_mps(slot)));
}

// One decision, without a branch on its outcome: the interval, the code
// register and the context's next state are selected, and the shift count is
// 0 when no renormalisation is due.
__attribute__((always_inline)) inline void encoder_encode(Encoder &e, ByteSink *sink, EncoderSlot *slot, int pixel) {
    const EncoderSlot current = *slot;
    const uint32_t q = encoder_slot_qe_at(slot);
    const MpsChoice<uint32_t> mps{e.c + q, e.a - q};
    uint32_t a = q;  // an LPS: the interval becomes Qe, the code register stays
    const uint32_t outcome = encoder_outcome(current, static_cast<uint32_t>(pixel));
    decide_outcome(outcome, mps, &e.c, &a);
    e.a = a;
    const uint32_t count = renorm_count(a);
    const EncoderSlot next = encoder_slot_next(outcome);
    *slot = count != 0 ? next : current;
    encoder_shift(e, sink, static_cast<int>(count));
}

// `count` decisions that are all the MPS of one context.
__attribute__((always_inline)) inline void encoder_mps_stretch(Encoder &e, ByteSink *sink, EncoderSlot *slot,
                                                               int32_t count) {
    while (count > 0) {
        const uint32_t q = encoder_slot_qe(*slot);
        // Most stretches end before the next renormalisation: no division then.
        const uint64_t span = static_cast<uint64_t>(count) * q;
        if (span <= e.a - kMinA) {
            e.c += static_cast<uint32_t>(span);
            e.a -= static_cast<uint32_t>(span);
            return;
        }
        const int32_t to_renorm = static_cast<int32_t>(divide_by_qe(e.a - kMinA, encoder_slot_state(*slot))) + 1;
        if (count < to_renorm) {
            e.c += static_cast<uint32_t>(count) * q;
            e.a -= static_cast<uint32_t>(count) * q;
            return;
        }
        e.c += static_cast<uint32_t>(to_renorm) * q;
        e.a -= static_cast<uint32_t>(to_renorm) * q;
        count -= to_renorm;
        encoder_shift(e, sink, static_cast<int>(renorm_count(e.a)));
        *slot = encoder_slot_after_mps(*slot);
    }
}

// The bodies of the entry points, built twice below: once for every
// processor, once with the bit-manipulation instructions (LZCNT, BMI1, BMI2)
// where the processor has them. Everything they call on the hot paths is
// inlined, so each build runs its own instructions throughout.
template <bool kWindowAsm>
__attribute__((always_inline)) inline int encode_line_fast(PlaneEncoder *encoder, const uint8_t *line,
                                                           const uint8_t *previous, const uint8_t *second_previous) {
    if (const int done = encode_short_line(encoder, line, previous, second_previous); done != kLineToCode) return done;
    const int32_t width = encoder->width;

    Encoder coder = encoder_from(encoder->coder);
    ByteSink *sink = encoder->coder.sink;
    EncoderSlot *slots = encoder->slots;

    // Null: white above, as above the first line, or the line coded last,
    // which had no black pixel; such a line is not scanned again.
    const uint8_t *above = previous != encoder->white_line ? previous : nullptr;
    const int32_t line_bytes = (width + 7) / 8;
    const int32_t last = width - 3;  // up to here bit 2 comes from the line above
    int context = start_context(above, second_previous, width);
    // The line is remembered as white when it is one white stretch from pixel
    // 0 to W - 3 and its last two pixels are white (a white line below a
    // white one, or the first): nothing is counted on the way for that.
    bool white_stretch = false;

    int32_t x = 0;
    while (x <= last) {
        // A window of pixels x .. x + n - 1 and, one place on, their upper-right pixels.
        const int32_t n = std::min(kWindow, last + 1 - x);
        uint64_t here = load_pixels(line, line_bytes, x);
        uint64_t up = above != nullptr ? load_pixels(above, line_bytes, x + 2) : 0;
        int32_t left = n;  // pixels of the window still to code
        // encode_window's marks, made when it first runs in the window (a
        // white line never runs it); 0 before. The other builds only shift it.
        [[maybe_unused]] uint64_t marks = 0;
        for (;;) {
            const int pixel = static_cast<int>(here >> 63);
#if ABIC_WINDOW_ASM
            // The bmi build's single pixels and short stretches in assembler (core/encode_window_x86_64.h).
            if (kWindowAsm && static_cast<unsigned>(context - 1) < 126u) {
                if (marks == 0) marks = stretch_marks(here, up, left);
                const uint32_t due = encode_window(coder, sink, slots, context, here, up, marks);
                left = marks == 0 ? 0 : 63 - __builtin_ctzll(marks);
                if (due != 0) encoder_shift(coder, sink, static_cast<int>(due));
                if (left == 0) break;
                continue;
            }
#endif
            if (static_cast<unsigned>(context - 1) < 126u) {
                // Neither all white nor all black around: the common pixel.
                encoder_encode(coder, sink, &slots[context], pixel);
                here <<= 1;
                up <<= 1;
                marks <<= 1;
                context = ((context & 0x3D) << 1) | pixel | (static_cast<int>(up >> 61) & 4);
                if (--left == 0) break;
                continue;
            }
            if (context == kWhiteContext && pixel == 0 && encoder_slot_mps(slots[kWhiteContext]) == 0) {
                int32_t run = 1 + leading_zeros((here | up) << 1);
                if (run >= left) {
                    // The stretch reaches the window's end: find where it really ends.
                    const int32_t i = n - left;
                    run = stretch_end<false>(line, above, line_bytes, x + n, last) - (x + i);
                    white_stretch = x + i == 0 && run == last + 1;
                    encoder_mps_stretch(coder, sink, &slots[kWhiteContext], run);
                    x += i + run;
                    context = upper_right(line, above, width, x) << 2;
                    goto next_window;
                }
                encoder_mps_stretch(coder, sink, &slots[kWhiteContext], run);
                here <<= run;
                up <<= run;
                marks <<= run;
                left -= run;
                context = static_cast<int>(up >> 61) & 4;
                continue;
            }
            if (context == kBlackContext && pixel == 1 && encoder_slot_mps(slots[kBlackContext]) == 1) {
                int32_t run = 1 + leading_zeros(~(here & up) << 1 | 1);
                if (run >= left) {
                    const int32_t i = n - left;
                    run = stretch_end<true>(line, above, line_bytes, x + n, last) - (x + i);
                    encoder_mps_stretch(coder, sink, &slots[kBlackContext], run);
                    x += i + run;
                    context = static_cast<int>(kAfterBlack) | upper_right(line, above, width, x) << 2;
                    goto next_window;
                }
                encoder_mps_stretch(coder, sink, &slots[kBlackContext], run);
                here <<= run;
                up <<= run;
                marks <<= run;
                left -= run;
                context = static_cast<int>(kAfterBlack) | (static_cast<int>(up >> 61) & 4);
                continue;
            }
            encoder_encode(coder, sink, &slots[context], pixel);
            here <<= 1;
            up <<= 1;
            marks <<= 1;
            context = ((context & 0x3D) << 1) | pixel | (static_cast<int>(up >> 61) & 4);
            if (--left == 0) break;
        }
        x += n;
        // Past the window's end bit 2 may come from the current line.
        context = (context & ~4) | upper_right(line, above, width, x) << 2;
    next_window:;
    }
    // The last two pixels see the start of their own line.
    for (; x < width; ++x) {
        const int pixel = pixel_at(line, x);
        encoder_encode(coder, sink, &slots[context], pixel);
        context = ((context & 0x3D) << 1) | pixel | upper_right(line, above, width, x + 1) << 2;
    }

    encoder_store(coder, &encoder->coder);
    encoder->white_line =
        white_stretch && pixel_at(line, width - 2) == 0 && pixel_at(line, width - 1) == 0 ? line : nullptr;
    return PlaneOk;
}

}  // namespace

int abic_encode_line_generic(PlaneEncoder *encoder, const uint8_t *line, const uint8_t *previous,
                             const uint8_t *second_previous) {
    return encode_line_fast<false>(encoder, line, previous, second_previous);
}

ABIC_TARGET_BMI int abic_encode_line_bmi(PlaneEncoder *encoder, const uint8_t *line, const uint8_t *previous,
                                         const uint8_t *second_previous) {
    return encode_line_fast<ABIC_WINDOW_ASM != 0>(encoder, line, previous, second_previous);
}

int abic_encode_lines_generic(const uint8_t *planes, int32_t alignment, int32_t width, int32_t lines, uint8_t *out,
                              int32_t *out_size) {
    return encode_all_lines(abic_encode_line_generic, planes, alignment, width, lines, out, out_size);
}

int abic_encode_lines_bmi(const uint8_t *planes, int32_t alignment, int32_t width, int32_t lines, uint8_t *out,
                          int32_t *out_size) {
    return encode_all_lines(abic_encode_line_bmi, planes, alignment, width, lines, out, out_size);
}

}  // namespace abic
