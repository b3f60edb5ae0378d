// The outcome of one decision and the three values that follow from it.
//
// A decision selects, from one comparison, the code register, the interval
// and the number of doublings: the MPS values or the LPS ones. The selects
// sit on the coder's critical path, so on x86-64 they are one compare and
// three conditional moves (the compiler turns such selects into branches,
// which mispredict on every LPS, or into mask arithmetic, which is longer).
// Elsewhere, or with ABIC_PORTABLE_DECIDE defined, the same selects are masks.
// Both forms give the same values for every input.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(ABIC_PORTABLE_DECIDE)
#define ABIC_DECIDE_X86 1
#else
#define ABIC_DECIDE_X86 0
#endif

namespace abic {

// The values an MPS gives; the LPS ones are passed in the in-out arguments.
template <typename Code>
struct MpsChoice {
    Code c;          // the code register
    uint32_t a;      // the interval
    uint32_t count;  // the doublings
};

// Decoder: an LPS when probe < slot (unsigned). Returns 1 for an LPS, and
// leaves *c, *a, *count as given then; an MPS replaces them with `mps`.
[[nodiscard]] inline uint32_t decide_below(uint64_t probe, uint64_t slot, const MpsChoice<uint64_t> &mps,
                                           uint64_t *c, uint32_t *a, uint32_t *count) {
#if ABIC_DECIDE_X86
    uint32_t lps;
    asm("xor %k[lps], %k[lps]\n\t"
        "cmp %[slot], %[probe]\n\t"
        "setb %b[lps]\n\t"
        "cmovae %[c_mps], %[c]\n\t"
        "cmovae %k[a_mps], %k[a]\n\t"
        "cmovae %k[count_mps], %k[count]"
        : [lps] "=&r"(lps), [c] "+r"(*c), [a] "+r"(*a), [count] "+r"(*count)
        : [slot] "r"(slot), [probe] "r"(probe), [c_mps] "r"(mps.c), [a_mps] "r"(mps.a),
          [count_mps] "r"(mps.count)
        : "cc");
    return lps;
#else
    const uint32_t lps = probe < slot ? 1u : 0u;
    const uint32_t mask = lps - 1u;  // all ones for an MPS
    const uint64_t mask64 = 0ull - static_cast<uint64_t>(1u - lps);
    *c = (mps.c & mask64) | (*c & ~mask64);
    *a = (mps.a & mask) | (*a & ~mask);
    *count = (mps.count & mask) | (*count & ~mask);
    return lps;
#endif
}

// Encoder: an MPS when pixel == mps. Returns 1 for an MPS, which replaces
// *c, *a, *count with `choice`; an LPS leaves them as given.
[[nodiscard]] inline uint32_t decide_equal(uint32_t pixel, uint32_t mps, const MpsChoice<uint32_t> &choice,
                                           uint32_t *c, uint32_t *a, uint32_t *count) {
#if ABIC_DECIDE_X86
    uint32_t is_mps;
    asm("xor %k[is_mps], %k[is_mps]\n\t"
        "cmp %k[mps], %k[pixel]\n\t"
        "sete %b[is_mps]\n\t"
        "cmove %k[c_mps], %k[c]\n\t"
        "cmove %k[a_mps], %k[a]\n\t"
        "cmove %k[count_mps], %k[count]"
        : [is_mps] "=&r"(is_mps), [c] "+r"(*c), [a] "+r"(*a), [count] "+r"(*count)
        : [mps] "r"(mps), [pixel] "r"(pixel), [c_mps] "r"(choice.c), [a_mps] "r"(choice.a),
          [count_mps] "r"(choice.count)
        : "cc");
    return is_mps;
#else
    const uint32_t is_mps = pixel == mps ? 1u : 0u;
    const uint32_t mask = 0u - is_mps;
    *c = (choice.c & mask) | (*c & ~mask);
    *a = (choice.a & mask) | (*a & ~mask);
    *count = (choice.count & mask) | (*count & ~mask);
    return is_mps;
#endif
}

}  // namespace abic
