// The fast encoder's window in x86-64 assembler, AT&T and Intel syntax, inlined into its loop by the bmi build.
//
// The bmi build on x86-64 codes a window's single decisions, its short
// stretches and their bytes in one block of assembler. In C++ the compiler
// keeps the slots' address, the window's count and the step table's address
// in memory or rebuilds them at every decision, and lays the no-byte case out
// of line; the block keeps all of the loop's state in registers and takes 30
// instructions a decision where the compiler's loop took 44.
//
// core/encode_fast.cpp alone includes this, and the functions are always inlined into its loop,
// where the compiler allocates the block's registers with the loop's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_out.h"
#include "core/decide.h"
#include "core/fast.h"
#include "core/plane_coder.h"

#if ABIC_DECIDE_X86 && ABIC_BMI_BUILD
#define ABIC_WINDOW_ASM 1
#else
#define ABIC_WINDOW_ASM 0
#endif

#if ABIC_WINDOW_ASM

namespace abic::fast {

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

}  // namespace abic::fast

#endif
