// What the plane coder's two fast paths share: the packed context slots, the doubling counts, the two builds.
//
// Most pixels of a page lie in stretches where the context stays the same and
// the pixel is the more probable symbol: white paper (context 0) and solid
// black (context 127). Between two renormalisations such a stretch only moves
// A and C by a multiple of Qe, so the decisions up to the next renormalisation
// (and, decoding, up to the next less probable symbol) are counted, not
// stepped. A stretch ends where the pixel at n - W + 2 (the line above, two to
// the right) or, encoding, the pixel itself breaks it, which a leading-zero
// count over a 64-pixel word finds.
//
// Every other pixel is coded one at a time with the coder's registers in
// locals, its context state packed in one word, the outcome's values chosen
// without a branch (core/decide.h), the doublings counted by the interval's
// leading zeros, and bit 2 of the context taken from a word of the line
// above. On x86-64 the bmi build's encoder codes each window's single
// pixels and short stretches in one block of assembler (core/encode_window_x86_64.h).
// Both paths give exactly the streams and pixels of the plain path
// (core/plain.cpp).
//
// The paths are built twice: for every processor, and for x86-64 processors
// with LZCNT, BMI1 and BMI2, where the leading-zero count takes one cycle
// (BSR takes four, on the decoder's critical path) and shifts need no CL.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/plane_coder.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define ABIC_BMI_BUILD 1
#define ABIC_TARGET_BMI __attribute__((target("lzcnt,bmi,bmi2")))
#else
// Off x86-64 ABIC_TARGET_BMI is empty: the bmi build is the generic code again, and never chosen.
#define ABIC_BMI_BUILD 0
#define ABIC_TARGET_BMI
#endif

namespace abic::fast {

constexpr int kWhiteContext = 0;        // every neighbour white
constexpr int kBlackContext = 127;      // every neighbour black
constexpr uint32_t kAfterBlack = 0x7B;  // the context after a black pixel in context 127, less bit 2
constexpr int kWindow = 63;             // pixels per window: the next pixel's bit 2 is still in the word

inline uint32_t slot_qe(Slot slot) { return static_cast<uint32_t>(slot >> 32); }
// Qe on the scale of the decoder's C register.
inline uint64_t slot_qe_high(Slot slot) { return slot & ~uint64_t{0xFFFFFFFF}; }
inline uint32_t slot_mps(Slot slot) { return static_cast<uint32_t>(slot) & 1u; }
inline int slot_state(Slot slot) { return static_cast<int>(static_cast<uint32_t>(slot) >> 18); }
// The word after a renormalisation that followed an MPS (lps 0) or an LPS (1).
inline Slot slot_next(Slot slot, uint32_t lps) { return kSteps[static_cast<uint32_t>(slot) >> 16 | lps]; }
inline Slot slot_after_mps(Slot slot) { return slot_next(slot, 0); }

// The same for the encoder's words. `outcome` is a word's low half XORed with
// the pixel coded: bit 0 is 1 for an LPS, and the whole is the row of the
// word that follows a renormalisation.
inline uint32_t encoder_slot_qe(EncoderSlot slot) { return static_cast<uint32_t>(slot >> 32); }
// Qe read on its own from a word in memory: a load, where taking it from the
// whole word would be a copy and a shift on the coder's path.
inline uint32_t encoder_slot_qe_at(const EncoderSlot *slot) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t qe;
    std::memcpy(&qe, reinterpret_cast<const unsigned char *>(slot) + 4, sizeof qe);
    return qe;
#else
    return encoder_slot_qe(*slot);
#endif
}
inline uint32_t encoder_slot_mps(EncoderSlot slot) { return static_cast<uint32_t>(slot) & 1u; }
inline int encoder_slot_state(EncoderSlot slot) { return static_cast<int>(static_cast<uint32_t>(slot) >> 2); }
inline uint32_t encoder_outcome(EncoderSlot slot, uint32_t pixel) { return static_cast<uint32_t>(slot) ^ pixel; }
inline EncoderSlot encoder_slot_next(uint32_t outcome) { return kEncoderSteps[outcome]; }

// Doublings that bring an interval below 0x2000 back to at least 0x1000: the
// leading zeros past the 19 of 0x1000 (1 <= a < 0x2000).
__attribute__((always_inline)) inline uint32_t renorm_count(uint32_t a) {
    return static_cast<uint32_t>(__builtin_clz(a)) - 19u;
}
// The same for an interval on the scale of the decoder's C register.
__attribute__((always_inline)) inline uint32_t renorm_count(uint64_t a) {
    return static_cast<uint32_t>(__builtin_clzll(a)) - 19u;
}

// Leading zeros of a word, 64 for 0.
__attribute__((always_inline)) inline int leading_zeros(uint64_t word) {
    return word == 0 ? 64 : __builtin_clzll(word);
}

}  // namespace abic::fast
