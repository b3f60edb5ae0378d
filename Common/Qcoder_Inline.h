// The Q-coder's per-decision steps, inlined into the plane coder's loops.
#pragma once

#include "Qcoder.h"

namespace abic {

// One encoder shift, writing a byte when one is due.
inline void renorm_shift_inline(QEncoder *coder) {
    uint32_t c = static_cast<uint32_t>(coder->C);
    int32_t ct;
    if (coder->CT != 19) {
        ct = coder->CT + 1;
    } else if ((c & 0x80000000u) != 0) {
        // A carry reached the byte before: write 0xFF and let the next byte's
        // top bit carry it (FF + 1 = 00, carrying into the byte before).
        bytestring_put(coder->sink, 0xFF);
        c = (c & 0x7FFFFFu) | 0x800000u;
        ct = 13;
    } else if ((c & 0xFF800000u) == 0x7F800000u) {
        // An 0xFF: the next byte comes 7 shifts later, its top bit a carry slot.
        bytestring_put(coder->sink, 0xFF);
        c &= 0x7FFFFFu;
        ct = 13;
    } else {
        bytestring_put(coder->sink, static_cast<uint8_t>(c >> 23));
        c &= 0x7FFFFFu;
        ct = 12;
    }
    coder->A = static_cast<uint16_t>(coder->A << 1);
    coder->C = static_cast<int32_t>(c << 1);
    coder->CT = ct;
}

inline void adapt_context(ContextState *context, bool was_mps) {
    if (was_mps) {
        context->state = kNextState[kNextAfterMps + context->state];
    } else if (context->state == 0) {
        context->mps = 1 - context->mps;
    } else {
        context->state = kNextState[context->state];
    }
}

inline void encode_inline(QEncoder *coder, ContextState *context, int decision) {
    const uint16_t q = kQe[context->state];
    const bool mps = decision == context->mps;
    if (mps) {
        // The MPS sub-interval lies above the LPS one, whatever their sizes.
        coder->C = static_cast<int32_t>(static_cast<uint32_t>(coder->C) + q);
        coder->A = static_cast<uint16_t>(coder->A - q);
        if (coder->A >= kMinA) return;
    } else {
        coder->A = q;
    }
    do {
        renorm_shift_inline(coder);
    } while (coder->A < kMinA);
    adapt_context(context, mps);
}

// Takes the next stream byte when the current one is used up.
inline void decoder_next_byte(QDecoder *coder) {
    coder->byte = bytestring_get(coder->source);
    if (coder->after_ff != 0) {
        // The top bit of a byte after an 0xFF carries into the 0xFF, whose
        // last bit sits at the bottom of C now.
        coder->bits_left = 7;
        coder->C += static_cast<uint32_t>(coder->byte >> 7);
    } else {
        coder->bits_left = 8;
    }
    coder->after_ff = coder->byte == 0xFF ? 1 : 0;
}

inline void decoder_shift(QDecoder *coder) {
    coder->A = static_cast<uint16_t>(coder->A << 1);
    if (coder->bits_left == 0) decoder_next_byte(coder);
    coder->bits_left -= 1;
    coder->C = (coder->C << 1) + ((coder->byte >> coder->bits_left) & 1u);
}

inline int decode_inline(QDecoder *coder, ContextState *context) {
    const uint16_t q = kQe[context->state];
    int decision;
    bool mps;
    if (coder->C >= q) {
        decision = context->mps;
        mps = true;
        coder->C -= q;
        coder->A = static_cast<uint16_t>(coder->A - q);
        if (coder->A >= kMinA) return decision;
    } else {
        decision = 1 - context->mps;
        mps = false;
        coder->A = q;
    }
    do {
        decoder_shift(coder);
    } while (coder->A < kMinA);
    adapt_context(context, mps);
    return decision;
}

}  // namespace abic
