// The plane coder's fast encoder: a window of 63 pixels at a time, stretches of white or black in bulk; both builds.
#include <algorithm>
#include <cstdint>

#include "Abic_Bits.h"
#include "Abic_Byte_Out.h"
#include "Abic_Codec.h"
#include "Abic_Decide.h"
#include "Abic_Fast.h"
#include "Abic_Lines.h"
#include "Abic_Stretch.h"

namespace abic {

using namespace fast;

namespace {

// One decision, without a branch on its outcome: the interval, the code
// register and the context's next state are selected, and the shift count is
// 0 when no renormalisation is due.
__attribute__((always_inline)) inline void encoder_encode(Encoder &e, ByteSink *sink, EncoderSlot *slot, int pixel) {
    const EncoderSlot current = *slot;
    const uint32_t q = encoder_slot_qe_at(slot);
    const MpsChoice<uint32_t> mps{e.C + q, e.A - q};
    uint32_t a = q;  // an LPS: the interval becomes Qe, the code register stays
    const uint32_t outcome = encoder_outcome(current, static_cast<uint32_t>(pixel));
    decide_outcome(outcome, mps, &e.C, &a);
    e.A = a;
    const uint32_t count = renorm_count(a);
    const EncoderSlot next = encoder_slot_next(outcome);
    *slot = count != 0 ? next : current;
    encoder_shift(e, sink, static_cast<int>(count));
}

// `count` decisions that are all the MPS of one context.
__attribute__((always_inline)) inline void encoder_mps_stretch(Encoder &e, ByteSink *sink, EncoderSlot *slot, int32_t count) {
    while (count > 0) {
        const uint32_t q = encoder_slot_qe(*slot);
        // Most stretches end before the next renormalisation: no division then.
        const uint64_t span = static_cast<uint64_t>(count) * q;
        if (span <= e.A - kMinA) {
            e.C += static_cast<uint32_t>(span);
            e.A -= static_cast<uint32_t>(span);
            return;
        }
        const int32_t to_renorm = static_cast<int32_t>(divide_by_qe(e.A - kMinA, encoder_slot_state(*slot))) + 1;
        if (count < to_renorm) {
            e.C += static_cast<uint32_t>(count) * q;
            e.A -= static_cast<uint32_t>(count) * q;
            return;
        }
        e.C += static_cast<uint32_t>(to_renorm) * q;
        e.A -= static_cast<uint32_t>(to_renorm) * q;
        count -= to_renorm;
        encoder_shift(e, sink, static_cast<int>(renorm_count(e.A)));
        *slot = encoder_slot_after_mps(*slot);
    }
}


// The bodies of the entry points, built twice below: once for every
// processor, once with the bit-manipulation instructions (LZCNT, BMI1, BMI2)
// where the processor has them. Everything they call on the hot paths is
// inlined, so each build runs its own instructions throughout.
__attribute__((always_inline)) inline int encode_line_fast(PlaneEncoder *encoder, const uint8_t *line,
                                                           const uint8_t *previous,
                                                           const uint8_t *second_previous) {
    if (encode_short_line(encoder, line, previous, second_previous)) return PlaneOk;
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
        int32_t i = 0;
        while (i < n) {
            const int pixel = static_cast<int>(here >> 63);
            if (static_cast<unsigned>(context - 1) < 126u) {
                // Neither all white nor all black around: the common pixel.
                encoder_encode(coder, sink, &slots[context], pixel);
                here <<= 1;
                up <<= 1;
                ++i;
                context = ((context & 0x3D) << 1) | pixel | (static_cast<int>(up >> 61) & 4);
                continue;
            }
            if (context == kWhiteContext && pixel == 0 && encoder_slot_mps(slots[kWhiteContext]) == 0) {
                int32_t run = 1 + leading_zeros((here | up) << 1);
                if (run >= n - i) {
                    // The stretch reaches the window's end: find where it really ends.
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
                i += run;
                context = static_cast<int>(up >> 61) & 4;
                continue;
            }
            if (context == kBlackContext && pixel == 1 && encoder_slot_mps(slots[kBlackContext]) == 1) {
                int32_t run = 1 + leading_zeros(~(here & up) << 1 | 1);
                if (run >= n - i) {
                    run = stretch_end<true>(line, above, line_bytes, x + n, last) - (x + i);
                    encoder_mps_stretch(coder, sink, &slots[kBlackContext], run);
                    x += i + run;
                    context = static_cast<int>(kAfterBlack) | upper_right(line, above, width, x) << 2;
                    goto next_window;
                }
                encoder_mps_stretch(coder, sink, &slots[kBlackContext], run);
                here <<= run;
                up <<= run;
                i += run;
                context = static_cast<int>(kAfterBlack) | (static_cast<int>(up >> 61) & 4);
                continue;
            }
            encoder_encode(coder, sink, &slots[context], pixel);
            here <<= 1;
            up <<= 1;
            ++i;
            context = ((context & 0x3D) << 1) | pixel | (static_cast<int>(up >> 61) & 4);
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
    return encode_line_fast(encoder, line, previous, second_previous);
}

ABIC_TARGET_BMI int abic_encode_line_bmi(PlaneEncoder *encoder, const uint8_t *line, const uint8_t *previous,
                                         const uint8_t *second_previous) {
    return encode_line_fast(encoder, line, previous, second_previous);
}

int abic_encode_lines_generic(const uint8_t *planes, int32_t alignment, int32_t width, int32_t lines,
                              uint8_t *out, int32_t *out_size) {
    return encode_all_lines(abic_encode_line_generic, planes, alignment, width, lines, out, out_size);
}

int abic_encode_lines_bmi(const uint8_t *planes, int32_t alignment, int32_t width, int32_t lines,
                          uint8_t *out, int32_t *out_size) {
    return encode_all_lines(abic_encode_line_bmi, planes, alignment, width, lines, out, out_size);
}

}  // namespace abic
