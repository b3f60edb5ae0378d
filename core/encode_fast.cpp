// The plane coder's fast encoder: a window of 63 pixels at a time, stretches of white or black in bulk; both builds.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/bits.h"
#include "core/byte_out.h"
#include "core/plane_coder.h"
#include "core/decide.h"
#include "core/fast.h"
#include "core/lines.h"
#include "core/stretch.h"

namespace abic {

using namespace fast;

namespace {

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

// The bmi build on x86-64 codes a window's single decisions, its short
// stretches and their bytes in one block of assembler. In C++ the compiler
// keeps the slots' address, the window's count and the step table's address
// in memory or rebuilds them at every decision, and lays the no-byte case out
// of line; the block keeps all of the loop's state in registers and takes 30
// instructions a decision where the compiler's loop took 44.
#if ABIC_DECIDE_X86 && ABIC_BMI_BUILD
#define ABIC_WINDOW_ASM 1
#else
#define ABIC_WINDOW_ASM 0
#endif

#if ABIC_WINDOW_ASM
// The block writes a due byte into the sink itself, at these offsets.
static_assert(offsetof(ByteSink, data) == 0 && offsetof(ByteSink, capacity) == 8 && offsetof(ByteSink, length) == 12 &&
              offsetof(ByteSink, full) == 16);

// The window's pixels from `context` on (neither 0 nor 127): single
// decisions, and the stretches that end inside the window without a
// renormalisation. `marks` has a 1 for
// each pixel still to code that may start a stretch of 4 or more (bit 63 the
// next one) and a 1 just past the window's last pixel. It stops at the
// window's end (marks 0), before a stretch left to the caller (context 0 or
// 127), or after a decision whose doublings write what it leaves to the
// caller: a byte with no room for it in the sink, or two bytes. It returns
// those doublings then (C and A are that decision's, unshifted, and the
// caller shifts them), and 0 otherwise.
__attribute__((always_inline)) inline uint32_t encode_window(Encoder &e, ByteSink *sink, EncoderSlot *slots,
                                                             int &context, uint64_t &here, uint64_t &up,
                                                             uint64_t &marks) {
    uint32_t c = e.c;
    uint32_t a = e.a;
    int32_t ct = e.ct;
    uint64_t x = static_cast<uint32_t>(context);
    uint32_t k;
    uint64_t w, q, t, n;
    // Registers: c, a, ct the coder's; x the context; h, u the window's pixels
    // and their upper-right ones, shifted as they are coded; m the marks;
    // s the slots (the steps 1024 bytes on); k, w, q, t, n scratch.
    asm("jmp 9f\n"  // the first pixel's context is neither 0 nor 127
                    // One decision, as encoder_encode, with the pixel taken from h's top
                    // bit (the carry of h + h) and the next context built on the way.
        "1:\n\t"
        "mov {(%[s],%[x],8), %[w]|%[w], [%[s]+%[x]*8]}\n\t"
        "mov {4(%[s],%[x],8), %k[q]|%k[q], [%[s]+%[x]*8+4]}\n\t"
        "xor %k[t], %k[t]\n\t"
        "mov {%k[x], %k[n]|%k[n], %k[x]}\n\t"
        "and {$0x3D, %k[n]|%k[n], 0x3D}\n\t"
        "add {%[h], %[h]|%[h], %[h]}\n\t"
        "setc %b[t]\n\t"
        "adc {%k[n], %k[n]|%k[n], %k[n]}\n\t"
        "add {%[u], %[u]|%[u], %[u]}\n\t"
        "rorx {$61, %[u], %q[k]|%q[k], %[u], 61}\n\t"
        "and {$4, %k[k]|%k[k], 4}\n\t"
        "or {%k[k], %k[n]|%k[n], %k[k]}\n\t"
        "xor {%k[w], %k[t]|%k[t], %k[w]}\n\t"
        "lea {(%q[c],%q[q]), %k[k]|%k[k], [%q[c]+%q[q]]}\n\t"
        "sub {%k[q], %k[a]|%k[a], %k[q]}\n\t"
        "test {$1, %k[t]|%k[t], 1}\n\t"
        "cmovz {%k[k], %k[c]|%k[c], %k[k]}\n\t"
        "cmovnz {%k[q], %k[a]|%k[a], %k[q]}\n\t"
        "lzcnt {%k[a], %k[k]|%k[k], %k[a]}\n\t"
        "sub {$19, %k[k]|%k[k], 19}\n\t"
        "cmovnz {1024(%[s],%[t],8), %[w]|%[w], [%[s]+%[t]*8+1024]}\n\t"
        "mov {%[w], (%[s],%[x],8)|[%[s]+%[x]*8], %[w]}\n\t"
        "mov {%[n], %[x]|%[x], %[n]}\n\t"
        "add {%k[k], %k[ct]|%k[ct], %k[k]}\n\t"
        "cmp {$19, %k[ct]|%k[ct], 19}\n\t"
        "jg 3f\n\t"
        "shlx {%k[k], %k[a], %k[a]|%k[a], %k[a], %k[k]}\n\t"
        "shlx {%k[k], %k[c], %k[c]|%k[c], %k[c], %k[k]}\n"
        // The next pixel's mark leaves m's top; none: its decision.
        "11:\n\t"
        "add {%[m], %[m]|%[m], %[m]}\n\t"
        "jnc 1b\n\t"
        // A mark: the window's end when m is now 0, else a pixel that may
        // start a stretch, whose mark goes back.
        "jz 2f\n\t"
        "rcr {$1, %[m]|%[m], 1}\n"
        // The next pixel, its mark not yet taken: a decision unless its
        // context is 0 or 127.
        "6:\n\t"
        "lea {-1(%[x]), %k[n]|%k[n], [%[x]-1]}\n\t"
        "cmp {$125, %k[n]|%k[n], 125}\n\t"
        "jbe 9f\n\t"
        // All white or all black around: a stretch starts where the pixel
        // has the context's colour and that is the context's MPS.
        "mov {%[h], %[t]|%[t], %[h]}\n\t"
        "shr {$63, %[t]|%[t], 63}\n\t"
        "mov {%k[x], %k[n]|%k[n], %k[x]}\n\t"
        "and {$1, %k[n]|%k[n], 1}\n\t"
        "cmp {%k[t], %k[n]|%k[n], %k[t]}\n\t"
        "jne 9f\n\t"
        "mov {(%[s],%[x],8), %[w]|%[w], [%[s]+%[x]*8]}\n\t"
        "xor {%k[w], %k[n]|%k[n], %k[w]}\n\t"
        "test {$1, %k[n]|%k[n], 1}\n\t"
        "jnz 9f\n\t"
        "test {%k[t], %k[t]|%k[t], %k[t]}\n\t"
        "jnz 7f\n\t"
        "mov {%[h], %[q]|%[q], %[h]}\n\t"
        "or {%[u], %[q]|%[q], %[u]}\n\t"
        "jmp 8f\n"
        "7:\n\t"
        "mov {%[h], %[q]|%[q], %[h]}\n\t"
        "and {%[u], %[q]|%[q], %[u]}\n\t"
        "not %[q]\n"
        // Its length, as in the C++ loop; the caller's when it reaches the
        // window's end or renormalises, else coded here.
        "8:\n\t"
        "add {%[q], %[q]|%[q], %[q]}\n\t"
        "or {%[t], %[q]|%[q], %[t]}\n\t"  // black: the word's last bit ends the stretch
        "lzcnt {%[q], %[q]|%[q], %[q]}\n\t"
        "add {$1, %k[q]|%k[q], 1}\n\t"       // the stretch's length
        "tzcnt {%[m], %[n]|%[n], %[m]}\n\t"  // 63 less the pixels left
        "add {%k[q], %k[n]|%k[n], %k[q]}\n\t"
        "cmp {$63, %k[n]|%k[n], 63}\n\t"
        "jae 2f\n\t"  // it reaches the window's end: the caller's
        "mov {%[w], %[n]|%[n], %[w]}\n\t"
        "shr {$32, %[n]|%[n], 32}\n\t"
        "imul {%k[q], %k[n]|%k[n], %k[q]}\n\t"
        "lea {-0x1000(%q[a]), %k[k]|%k[k], [%q[a]-0x1000]}\n\t"
        "cmp {%k[k], %k[n]|%k[n], %k[k]}\n\t"
        "ja 2f\n\t"  // it renormalises: the caller's
        "add {%k[n], %k[c]|%k[c], %k[n]}\n\t"
        "sub {%k[n], %k[a]|%k[a], %k[n]}\n\t"
        "shlx {%[q], %[h], %[h]|%[h], %[h], %[q]}\n\t"
        "shlx {%[q], %[u], %[u]|%[u], %[u], %[q]}\n\t"
        "shlx {%[q], %[m], %[m]|%[m], %[m], %[q]}\n\t"
        "rorx {$61, %[u], %[x]|%[x], %[u], 61}\n\t"
        "and {$4, %k[x]|%k[x], 4}\n\t"
        "neg %k[t]\n\t"
        "and {$0x7B, %k[t]|%k[t], 0x7B}\n\t"
        "or {%k[t], %k[x]|%k[x], %k[t]}\n\t"
        "jmp 6b\n"
        // No stretch: take the pixel's mark and code it singly.
        "9:\n\t"
        "add {%[m], %[m]|%[m], %[m]}\n\t"
        "jmp 1b\n"
        // Handing over with nothing due.
        "2:\n\t"
        "xor %k[k], %k[k]\n\t"
        "jmp 4f\n"
        // A byte is due on the way, at most 6 shifts before the last (ct
        // below 27), and the sink has room: written here, as encoder_shift
        // writes it. q = ct - 19 shifts follow the byte's, t = k - q before it.
        "3:\n\t"
        "cmp {$27, %k[ct]|%k[ct], 27}\n\t"
        "jge 5f\n\t"
        "mov {%[sink], %[w]|%[w], %[sink]}\n\t"
        "{cmpl $0, 16(%[w])|cmp DWORD PTR [%[w]+16], 0}\n\t"
        "jne 5f\n\t"
        "mov {12(%[w]), %k[n]|%k[n], [%[w]+12]}\n\t"
        "cmp {8(%[w]), %k[n]|%k[n], [%[w]+8]}\n\t"
        "jge 5f\n\t"
        "lea {-19(%q[ct]), %k[q]|%k[q], [%q[ct]-19]}\n\t"
        "mov {%k[k], %k[t]|%k[t], %k[k]}\n\t"
        "sub {%k[q], %k[t]|%k[t], %k[q]}\n\t"
        "shlx {%k[t], %k[c], %k[t]|%k[t], %k[c], %k[t]}\n\t"  // C when the byte is due
        "shlx {%k[k], %k[a], %k[a]|%k[a], %k[a], %k[k]}\n\t"
        "{addl $1, 12(%[w])|add DWORD PTR [%[w]+12], 1}\n\t"
        "mov {(%[w]), %[w]|%[w], [%[w]]}\n\t"
        "test {%k[t], %k[t]|%k[t], %k[t]}\n\t"
        "js 10f\n\t"
        "mov {%k[t], %k[k]|%k[k], %k[t]}\n\t"
        "shr {$23, %k[k]|%k[k], 23}\n\t"
        "mov {%b[k], (%[w],%[n])|[%[w]+%[n]], %b[k]}\n\t"
        "and {$0x7FFFFF, %k[t]|%k[t], 0x7FFFFF}\n\t"
        "xor %k[w], %k[w]\n\t"
        "cmp {$0xFF, %k[k]|%k[k], 0xFF}\n\t"
        "sete %b[w]\n\t"
        "lea {11(%q[q],%q[w]), %k[ct]|%k[ct], [%q[q]+%q[w]+11]}\n\t"  // 12 after a byte, 13 after 0xFF
        "shlx {%k[q], %k[t], %k[c]|%k[c], %k[t], %k[q]}\n\t"
        "jmp 11b\n"
        // A carry into the byte before: 0xFF, and the carry in the next one's top bit.
        "10:\n\t"
        "{movb $0xFF, (%[w],%[n])|mov BYTE PTR [%[w]+%[n]], 0xFF}\n\t"
        "and {$0x7FFFFF, %k[t]|%k[t], 0x7FFFFF}\n\t"
        "or {$0x800000, %k[t]|%k[t], 0x800000}\n\t"
        "lea {12(%q[q]), %k[ct]|%k[ct], [%q[q]+12]}\n\t"
        "shlx {%k[q], %k[t], %k[c]|%k[c], %k[t], %k[q]}\n\t"
        "jmp 11b\n"
        // Any other byte is the caller's: CT as it was, the doublings in k.
        "5:\n\t"
        "sub {%k[k], %k[ct]|%k[ct], %k[k]}\n"
        "4:"
        : [c] "+r"(c), [a] "+r"(a), [ct] "+r"(ct), [x] "+r"(x), [h] "+r"(here), [u] "+r"(up), [m] "+r"(marks),
          [k] "=&r"(k), [w] "=&r"(w), [q] "=&r"(q), [t] "=&r"(t), [n] "=&r"(n)
        : [s] "r"(slots), [sink] "m"(sink)
        : "cc", "memory");
    e.c = c;
    e.a = a;
    e.ct = ct;
    context = static_cast<int>(x);
    return k;
}

// Marks for encode_window: each of the window's n pixels that has the
// context's colour all around it and starts four of that colour, and a 1 past
// the last one.
__attribute__((always_inline)) inline uint64_t stretch_marks(uint64_t here, uint64_t up, int32_t n) {
    const auto starts = [](uint64_t both, uint64_t above) {
        uint64_t four = both & (both << 1);
        four &= four << 2;
        return four & (both >> 1) & (both >> 2) & (above >> 3) & (above >> 4);
    };
    const uint64_t marks = starts(~(here | up), ~up) | starts(here & up, up);
    return (marks & (~uint64_t{0} << (64 - n))) | uint64_t{1} << (63 - n);
}
#endif

// The bodies of the entry points, built twice below: once for every
// processor, once with the bit-manipulation instructions (LZCNT, BMI1, BMI2)
// where the processor has them. Everything they call on the hot paths is
// inlined, so each build runs its own instructions throughout.
template <bool kWindowAsm>
__attribute__((always_inline)) inline int encode_line_fast(PlaneEncoder *encoder, const uint8_t *line,
                                                           const uint8_t *previous, const uint8_t *second_previous) {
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
        int32_t left = n;  // pixels of the window still to code
        // encode_window's marks, made when it first runs in the window (a
        // white line never runs it); 0 before. The other builds only shift it.
        [[maybe_unused]] uint64_t marks = 0;
        for (;;) {
            const int pixel = static_cast<int>(here >> 63);
#if ABIC_WINDOW_ASM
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
