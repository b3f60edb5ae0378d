// The fast decoder's single pixels in x86-64 assembler, AT&T and Intel syntax, inlined into its loop by the bmi build.
//
// One block decides a window's single pixels, the stretches of context 0 or
// 127 that end inside the window before an LPS or a renormalisation, and the
// stream bytes they take four at a time, with the decoder's registers, the
// context and the window's words in registers. A decision's slot is written
// back after the next context's slot is read, and both words that may follow
// a renormalisation (after an MPS, after an LPS) are read before the outcome
// is known: a load that follows a store to the slots waits for the value
// stored, which then comes a step after the outcome, not a table load after
// it. The next context is the same as this one only for 3 and 124, and its
// slot is then the one just written, taken from the register.
//
// The block hands back to the C++ loop in core/decode_fast.cpp at the
// window's end, before any other stretch, and where stream bits are needed
// that four bytes in line do not give. That loop is the reference: the
// other builds run it for every pixel, and both give the same pixels for
// every stream.
//
// core/decode_fast.cpp alone includes this, and the function is always inlined into its loop.
#pragma once

#include <cstdint>

#include "core/byte_in.h"
#include "core/decide.h"
#include "core/fast.h"
#include "core/plane_coder.h"

// The block takes 14 registers, which an unoptimised build and GCC's AddressSanitizer do not leave it: those
// run the C++ loop (clang's sanitizer builds, the fuzzers', keep the block).
#if ABIC_DECIDE_X86 && ABIC_BMI_BUILD && defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
#define ABIC_DECODE_SINGLES_ASM 1
#else
#define ABIC_DECODE_SINGLES_ASM 0
#endif

#if ABIC_DECODE_SINGLES_ASM

namespace abic::fast {

inline constexpr uint64_t kLowHalf = 0xFFFFFFFFu;
inline constexpr uint64_t kHighHalf = ~kLowHalf;

// One decision from context X (its slot in W) to the next, built in N, its slot read into T before W is written
// back; L labels the skip past the case of a context that follows itself.
// clang-format off
#define ABIC_DECODE_SINGLE(X, W, N, T, L) \
    /* The next context less the pixel: bits 0 and 2..5 move up, the upper-right pixel enters bit 2. */ \
    "lea {(%[" X "],%[" X "]), %k[" N "]|%k[" N "], [%[" X "]+%[" X "]]}\n\t" \
    "and {$0x7A, %k[" N "]|%k[" N "], 0x7A}\n\t" \
    "rorx {$61, %[u], %[k]|%[k], %[u], 61}\n\t" \
    "and {$4, %k[k]|%k[k], 4}\n\t" \
    "or {%k[k], %k[" N "]|%k[" N "], %k[k]}\n\t" \
    "add {%[u], %[u]|%[u], %[u]}\n\t" \
    /* The words after a renormalisation, read before the outcome. */ \
    "mov {%k[" W "], %k[q]|%k[q], %k[" W "]}\n\t" \
    "shr {$16, %k[q]|%k[q], 16}\n\t" \
    "mov {%[steps], %[k]|%[k], %[steps]}\n\t" \
    "mov {(%[k],%[q],8), %[m0]|%[m0], [%[k]+%[q]*8]}\n\t" \
    "mov {8(%[k],%[q],8), %[m1]|%[m1], [%[k]+%[q]*8+8]}\n\t" \
    /* The decision: C with all ones below it against the slot as it is. */ \
    "mov {%[" W "], %[q]|%[q], %[" W "]}\n\t" \
    "and {%[high], %[q]|%[q], %[high]}\n\t" \
    "mov {%[c], %[k]|%[k], %[c]}\n\t" \
    "sub {%[q], %[k]|%[k], %[q]}\n\t" \
    "sub {%[q], %[a]|%[a], %[q]}\n\t" \
    "mov {%[c], %[" T "]|%[" T "], %[c]}\n\t" \
    "or {%[low], %[" T "]|%[" T "], %[low]}\n\t" \
    "cmp {%[" W "], %[" T "]|%[" T "], %[" W "]}\n\t" /* the carry is the LPS */ \
    "cmovae {%[k], %[c]|%[c], %[k]}\n\t" \
    "cmovb {%[q], %[a]|%[a], %[q]}\n\t" \
    "cmovb {%[m1], %[m0]|%[m0], %[m1]}\n\t" \
    "adc {$0, %k[" N "]|%k[" N "], 0}\n\t" \
    "xor {%b[" W "], %b[" N "]|%b[" N "], %b[" W "]}\n\t" /* the pixel: the mps, flipped by an LPS */ \
    "lzcnt {%[a], %[k]|%[k], %[a]}\n\t" \
    "sub {$19, %k[k]|%k[k], 19}\n\t" \
    "cmovnz {%[m0], %[" W "]|%[" W "], %[m0]}\n\t" \
    /* The next slot is read before this one is written. */ \
    "mov {(%[s],%[" N "],8), %[" T "]|%[" T "], [%[s]+%[" N "]*8]}\n\t" \
    "mov {%[" W "], (%[s],%[" X "],8)|[%[s]+%[" X "]*8], %[" W "]}\n\t" \
    "cmp {%k[" X "], %k[" N "]|%k[" N "], %k[" X "]}\n\t" \
    "jne " L "f\n\t" \
    "mov {%[" W "], %[" T "]|%[" T "], %[" W "]}\n" \
    L ":\n\t" \
    "shlx {%[k], %[c], %[c]|%[c], %[c], %[k]}\n\t" \
    "shlx {%[k], %[a], %[a]|%[a], %[a], %[k]}\n\t" \
    ""
// clang-format on

// Pixels from `context` on, the first one decided singly whatever its
// context, as the C++ loop decides them: until the window ends (left 0), a
// stretch may start that the block does not take (context 0 or 127, its mps
// the context's colour), or a decision leaves the decoder's waiting bits
// below 0 (d.bits < 0, the doublings done, the stream bits for them the
// caller's). `up` has in bit 63 the upper-right pixel of the pixel after the
// one being decided and moves one place for each pixel; `out` takes each
// pixel in bit 0.
__attribute__((always_inline)) inline void decode_singles(Decoder &d, const DecoderFeed *feed, Slot *slots,
                                                          uint32_t &context, uint64_t &up, uint64_t &out,
                                                          int32_t &left) {
    uint64_t c = d.c;
    uint64_t a = d.a;
    int32_t bits = d.bits;
    uint64_t x = context;
    // The window's pixels with a 1 above them: it leaves the word after the last one.
    uint64_t o = out | uint64_t{1} << (64 - left);
    const Slot *steps = kSteps.data();
    const uint64_t *reciprocals = kReciprocals.data();
    uint64_t w, n, k, q, t, m0, m1;
    // Registers: c, a, bits the decoder's; x the context, w its slot, n and t
    // the next ones (the two pairs trade places every other decision; t is
    // C with all ones below it first); u the upper-right pixels, o the pixels
    // decoded; s the slots; m0, m1 the words after a renormalisation (MPS,
    // LPS); q Qe on C's scale, then the row; k scratch.
    asm("mov {(%[s],%[x],8), %[w]|%[w], [%[s]+%[x]*8]}\n"
        "1:\n\t"
        // Two decisions a turn: from x to n, then from n back to x.
        ABIC_DECODE_SINGLE("x", "w", "n", "t", "20")
        "bt {$0, %k[n]|%k[n], 0}\n\t"
        "adc {%[o], %[o]|%[o], %[o]}\n\t"
        "jc 30f\n\t"  // the window's last pixel
        "sub {%k[k], %k[bits]|%k[bits], %k[k]}\n\t"
        "js 50f\n\t"  // more stream bits are needed
        "lea {1(%[n]), %k[k]|%k[k], [%[n]+1]}\n\t"
        "test {$0x7E, %k[k]|%k[k], 0x7E}\n\t"
        "jz 60f\n\t"  // context 0 or 127
        ABIC_DECODE_SINGLE("n", "t", "x", "w", "21")
        "bt {$0, %k[x]|%k[x], 0}\n\t"
        "adc {%[o], %[o]|%[o], %[o]}\n\t"
        "jc 3f\n\t"
        "sub {%k[k], %k[bits]|%k[bits], %k[k]}\n\t"
        "js 5f\n"
        "6:\n\t"
        "lea {1(%[x]), %k[k]|%k[k], [%[x]+1]}\n\t"
        "test {$0x7E, %k[k]|%k[k], 0x7E}\n\t"
        "jnz 1b\n"
        "61:\n\t"
        // Context 0 or 127: a stretch may start where the mps is the context's colour; else the pixel is single.
        "mov {%k[x], %k[k]|%k[k], %k[x]}\n\t"
        "xor {%k[w], %k[k]|%k[k], %k[w]}\n\t"
        "test {$1, %k[k]|%k[k], 1}\n\t"
        "jnz 1b\n\t"
        // The stretch, as the C++ loop finds it, when it ends inside the window with every decision its MPS and
        // no renormalisation (decoder_mps_stretch's first test); any other is the caller's. k: all ones for black.
        "mov {%k[x], %k[k]|%k[k], %k[x]}\n\t"
        "and {$1, %k[k]|%k[k], 1}\n\t"
        "neg %[k]\n\t"
        "mov {%[u], %[t]|%[t], %[u]}\n\t"
        "xor {%[k], %[t]|%[t], %[k]}\n\t"  // upper-right pixels that end it
        "lzcnt {%[t], %[t]|%[t], %[t]}\n\t"
        "add {$1, %k[t]|%k[t], 1}\n\t"  // its length
        "lzcnt {%[o], %[q]|%[q], %[o]}\n\t"
        "add {$1, %k[q]|%k[q], 1}\n\t"  // the pixels left in the window
        "cmp {%k[t], %k[q]|%k[q], %k[t]}\n\t"
        "jbe 4f\n\t"
        "rorx {$32, %[w], %[q]|%[q], %[w], 32}\n\t"
        "imul {%k[t], %k[q]|%k[q], %k[t]}\n\t"  // length times Qe
        "rorx {$32, %[a], %[n]|%[n], %[a], 32}\n\t"
        "sub {$0x1000, %k[n]|%k[n], 0x1000}\n\t"
        "cmp {%k[q], %k[n]|%k[n], %k[q]}\n\t"
        "jb 7f\n\t"  // it renormalises
        "rorx {$32, %[c], %[n]|%[n], %[c], 32}\n\t"
        "cmp {%k[q], %k[n]|%k[n], %k[q]}\n\t"
        "jb 7f\n\t"  // an LPS comes first
        "shl {$32, %[q]|%[q], 32}\n\t"
        "sub {%[q], %[c]|%[c], %[q]}\n\t"
        "sub {%[q], %[a]|%[a], %[q]}\n\t"
        "shlx {%[t], %[u], %[u]|%[u], %[u], %[t]}\n\t"
        "shlx {%[t], %[o], %[o]|%[o], %[o], %[t]}\n\t"
        "bzhi {%[t], %[k], %[n]|%[n], %[k], %[t]}\n\t"
        "or {%[n], %[o]|%[o], %[n]}\n\t"
        // The upper-right pixel of the pixel after it has the other colour; that pixel is decided singly.
        "xor {$4, %k[x]|%k[x], 4}\n\t"
        "mov {(%[s],%[x],8), %[w]|%[w], [%[s]+%[x]*8]}\n\t"
        "jmp 1b\n"
        "3:\n\t"
        "or {$128, %k[x]|%k[x], 128}\n\t"  // tells the window's end
        "sub {%k[k], %k[bits]|%k[bits], %k[k]}\n\t"
        "jmp 4f\n"
        // Four more stream bytes when none of them is an 0xFF and the stream has them, as decoder_shift takes
        // them; any other case is the caller's.
        "5:\n\t"
        "{cmpl $0, %[after_ff]|cmp DWORD PTR %[after_ff], 0}\n\t"
        "jne 4f\n\t"
        "mov {%[source], %[q]|%[q], %[source]}\n\t"
        "mov {12(%[q]), %k[t]|%k[t], [%[q]+12]}\n\t"  // position
        "mov {8(%[q]), %k[k]|%k[k], [%[q]+8]}\n\t"    // length
        "sub {%k[t], %k[k]|%k[k], %k[t]}\n\t"
        "cmp {$4, %k[k]|%k[k], 4}\n\t"
        "jl 4f\n\t"
        "mov {(%[q]), %[k]|%[k], [%[q]]}\n\t"
        "mov {(%[k],%[t]), %k[n]|%k[n], [%[k]+%[t]]}\n\t"
        "mov {%k[n], %k[m0]|%k[m0], %k[n]}\n\t"
        "not %k[m0]\n\t"
        "sub {$0x01010101, %k[m0]|%k[m0], 0x01010101}\n\t"
        "and {%k[n], %k[m0]|%k[m0], %k[n]}\n\t"
        "test {$0x80808080, %k[m0]|%k[m0], 0x80808080}\n\t"
        "jnz 4f\n\t"  // an 0xFF among them
        "add {$4, %k[t]|%k[t], 4}\n\t"
        "mov {%k[t], 12(%[q])|[%[q]+12], %k[t]}\n\t"
        "bswap %k[n]\n\t"
        "mov {%k[bits], %k[k]|%k[k], %k[bits]}\n\t"
        "neg %k[k]\n\t"
        "shlx {%[k], %[n], %[n]|%[n], %[n], %[k]}\n\t"
        "or {%[n], %[c]|%[c], %[n]}\n\t"
        "add {$32, %k[bits]|%k[bits], 32}\n\t"
        "jmp 6b\n"
        // A stretch that renormalises or meets its LPS, as decoder_mps_stretch decodes it: the decisions until C
        // falls below Qe and until the next renormalisation, by the reciprocals (divide_by_qe; a C of 2^20 or
        // more, which only a damaged stream brings, is the caller's), as many of them as the stretch has.
        "7:\n\t"
        "rorx {$32, %[c], %[n]|%[n], %[c], 32}\n\t"
        "cmp {$0xFFFFF, %k[n]|%k[n], 0xFFFFF}\n\t"
        "ja 4f\n\t"
        "mov {%k[n], %k[n]|%k[n], %k[n]}\n\t"
        "mov {%k[w], %k[m0]|%k[m0], %k[w]}\n\t"
        "shr {$18, %k[m0]|%k[m0], 18}\n\t"  // the state
        "mov {%[reciprocals], %[m1]|%[m1], %[reciprocals]}\n\t"
        "mov {(%[m1],%[m0],8), %[m1]|%[m1], [%[m1]+%[m0]*8]}\n\t"
        "imul {%[m1], %[n]|%[n], %[m1]}\n\t"
        "shr {$32, %[n]|%[n], 32}\n\t"  // the decisions before the LPS
        "rorx {$32, %[a], %[m0]|%[m0], %[a], 32}\n\t"
        "sub {$0x1000, %k[m0]|%k[m0], 0x1000}\n\t"
        "imul {%[m1], %[m0]|%[m0], %[m1]}\n\t"
        "shr {$32, %[m0]|%[m0], 32}\n\t"
        "add {$1, %k[m0]|%k[m0], 1}\n\t"  // the decisions to the renormalisation
        "mov {%k[t], %k[q]|%k[q], %k[t]}\n\t"
        "cmp {%k[q], %k[n]|%k[n], %k[q]}\n\t"
        "cmovb {%k[n], %k[q]|%k[q], %k[n]}\n\t"
        "cmp {%k[q], %k[m0]|%k[m0], %k[q]}\n\t"
        "cmovb {%k[m0], %k[q]|%k[q], %k[m0]}\n\t"  // those taken
        "test {%k[q], %k[q]|%k[q], %k[q]}\n\t"
        "jz 1b\n\t"  // none: the pixel is the LPS, decided singly
        "rorx {$32, %[w], %[m1]|%[m1], %[w], 32}\n\t"
        "imul {%k[q], %k[m1]|%k[m1], %k[q]}\n\t"
        "shl {$32, %[m1]|%[m1], 32}\n\t"
        "sub {%[m1], %[c]|%[c], %[m1]}\n\t"
        "sub {%[m1], %[a]|%[a], %[m1]}\n\t"
        "shlx {%[q], %[u], %[u]|%[u], %[u], %[q]}\n\t"
        "shlx {%[q], %[o], %[o]|%[o], %[o], %[q]}\n\t"
        "bzhi {%[q], %[k], %[m1]|%[m1], %[k], %[q]}\n\t"
        "or {%[m1], %[o]|%[o], %[m1]}\n\t"
        "cmp {%k[m0], %k[q]|%k[q], %k[m0]}\n\t"
        "je 8f\n\t"
        "cmp {%k[t], %k[q]|%k[q], %k[t]}\n\t"
        "jne 1b\n\t"                    // the next decision is the LPS, in the same context
        "xor {$4, %k[x]|%k[x], 4}\n\t"  // the stretch ran its course
        "mov {(%[s],%[x],8), %[w]|%[w], [%[s]+%[x]*8]}\n\t"
        "jmp 1b\n"
        // The renormalisation after an MPS, then the rest of the stretch, or, if it ran its course, the pixel
        // after it (at 6, which decides a pixel whose context is neither 0 nor 127).
        "8:\n\t"
        "lzcnt {%[a], %[m1]|%[m1], %[a]}\n\t"
        "sub {$19, %k[m1]|%k[m1], 19}\n\t"
        "shlx {%[m1], %[c], %[c]|%[c], %[c], %[m1]}\n\t"
        "shlx {%[m1], %[a], %[a]|%[a], %[a], %[m1]}\n\t"
        "mov {%k[w], %k[n]|%k[n], %k[w]}\n\t"
        "shr {$16, %k[n]|%k[n], 16}\n\t"
        "mov {%[steps], %[m0]|%[m0], %[steps]}\n\t"
        "mov {(%[m0],%[n],8), %[w]|%[w], [%[m0]+%[n]*8]}\n\t"
        "mov {%[w], (%[s],%[x],8)|[%[s]+%[x]*8], %[w]}\n\t"
        "cmp {%k[t], %k[q]|%k[q], %k[t]}\n\t"
        "jne 9f\n\t"
        "xor {$4, %k[x]|%k[x], 4}\n\t"
        "mov {(%[s],%[x],8), %[w]|%[w], [%[s]+%[x]*8]}\n"
        "9:\n\t"
        "sub {%k[m1], %k[bits]|%k[bits], %k[m1]}\n\t"
        "js 5b\n\t"
        "jmp 6b\n"
        // The first decision's hand-overs, with the context and its slot moved back to x and w.
        "30:\n\t"
        "mov {%[n], %[x]|%[x], %[n]}\n\t"
        "mov {%[t], %[w]|%[w], %[t]}\n\t"
        "jmp 3b\n"
        "50:\n\t"
        "mov {%[n], %[x]|%[x], %[n]}\n\t"
        "mov {%[t], %[w]|%[w], %[t]}\n\t"
        "jmp 5b\n"
        "60:\n\t"
        "mov {%[n], %[x]|%[x], %[n]}\n\t"
        "mov {%[t], %[w]|%[w], %[t]}\n\t"
        "jmp 61b\n"
        "4:"
        : [c] "+r"(c), [a] "+r"(a), [bits] "+r"(bits), [x] "+r"(x), [u] "+r"(up), [o] "+r"(o), [w] "=&r"(w),
          [n] "=&r"(n), [k] "=&r"(k), [q] "=&r"(q), [t] "=&r"(t), [m0] "=&r"(m0), [m1] "=&r"(m1)
        : [s] "r"(slots), [steps] "m"(steps), [high] "m"(kHighHalf), [low] "m"(kLowHalf), [source] "m"(feed->source),
          [after_ff] "m"(feed->after_ff), [reciprocals] "m"(reciprocals)
        : "cc", "memory");
    d.c = c;
    d.a = a;
    d.bits = bits;
    if (x >= 128) {  // the window ended: the 1 above its pixels is gone
        context = static_cast<uint32_t>(x) & 127u;
        out = o;
        left = 0;
        return;
    }
    context = static_cast<uint32_t>(x);
    const int above = 63 - __builtin_clzll(o);
    out = o ^ uint64_t { 1 } << above;
    left = 64 - above;
}

}  // namespace abic::fast

#undef ABIC_DECODE_SINGLE

#endif
