// The outcome of one decision and the two values that follow from it.
//
// A decision selects, from one comparison, the code register and the
// interval: the MPS values or the LPS ones (the doublings that follow are the
// leading zeros of the interval chosen). The selects sit on the coder's
// critical path, so on x86-64 they are one compare (for the encoder, a test
// of the outcome's LPS bit) and two conditional moves (the compiler turns
// such selects into branches, which mispredict on every LPS, or into mask
// arithmetic, which is longer), written in both assembler dialects
// ({AT&T|Intel}) so that -masm=intel builds them with their operands the
// right way round. Elsewhere, or with ABIC_PORTABLE_DECIDE defined, the same
// selects are masks. Both forms give the same values for every input.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(ABIC_PORTABLE_DECIDE)
#define ABIC_DECIDE_X86 1
#else
#define ABIC_DECIDE_X86 0
#endif

namespace abic {

// The values an MPS gives; the LPS ones are passed in the in-out arguments.
template <typename Word>
struct MpsChoice {
    Word c;  // the code register
    Word a;  // the interval
};

// Decoder: an LPS when probe < slot (unsigned). Returns 1 for an LPS, and
// leaves *c and *a as given then; an MPS replaces them with `mps`.
[[nodiscard]] inline uint32_t decide_below(uint64_t probe, uint64_t slot, const MpsChoice<uint64_t> &mps, uint64_t *c,
                                           uint64_t *a) {
#if ABIC_DECIDE_X86
    uint32_t lps;
    asm("xor %k[lps], %k[lps]\n\t"
        "cmp {%[slot], %[probe]|%[probe], %[slot]}\n\t"
        "setb %b[lps]\n\t"
        "cmovae {%[c_mps], %[c]|%[c], %[c_mps]}\n\t"
        "cmovae {%[a_mps], %[a]|%[a], %[a_mps]}"
        : [lps] "=&r"(lps), [c] "+r"(*c), [a] "+r"(*a)
        : [slot] "r"(slot), [probe] "r"(probe), [c_mps] "r"(mps.c), [a_mps] "r"(mps.a)
        : "cc");
    return lps;
#else
    const uint32_t lps = probe < slot ? 1u : 0u;
    const uint64_t mask = static_cast<uint64_t>(lps) - 1u;  // all ones for an MPS
    *c = (mps.c & mask) | (*c & ~mask);
    *a = (mps.a & mask) | (*a & ~mask);
    return lps;
#endif
}

// Encoder, from a decision's outcome word (bit 0 is 1 for an LPS): leaves *c
// and *a as given for an LPS, and replaces them with `choice` for an MPS.
inline void decide_outcome(uint32_t outcome, const MpsChoice<uint32_t> &choice, uint32_t *c, uint32_t *a) {
#if ABIC_DECIDE_X86
    asm("test {$1, %k[outcome]|%k[outcome], 1}\n\t"
        "cmovz {%k[c_mps], %k[c]|%k[c], %k[c_mps]}\n\t"
        "cmovz {%k[a_mps], %k[a]|%k[a], %k[a_mps]}"
        : [c] "+r"(*c), [a] "+r"(*a)
        : [outcome] "r"(outcome), [c_mps] "r"(choice.c), [a_mps] "r"(choice.a)
        : "cc");
#else
    const uint32_t mask = (outcome & 1u) - 1u;  // all ones for an MPS
    *c = (choice.c & mask) | (*c & ~mask);
    *a = (choice.a & mask) | (*a & ~mask);
#endif
}

}  // namespace abic
