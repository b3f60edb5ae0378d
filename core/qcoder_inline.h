// The Q-coder's per-decision steps, inlined into the plane coder's loops.
#pragma once

#include "core/qcoder.h"
#include "core/qcoder_bytes.h"

namespace abic {

// One encoder shift, writing a byte when one is due.
inline void renorm_shift_inline(QEncoder *coder) {
    uint32_t c = static_cast<uint32_t>(coder->c);
    const int32_t ct = coder->ct != 19 ? coder->ct + 1 : qcoder_put_due_byte(&c, coder->sink);
    coder->a = static_cast<uint16_t>(coder->a << 1);
    coder->c = static_cast<int32_t>(c << 1);
    coder->ct = ct;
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
        coder->c = static_cast<int32_t>(static_cast<uint32_t>(coder->c) + q);
        coder->a = static_cast<uint16_t>(coder->a - q);
        if (coder->a >= kMinA) return;
    } else {
        coder->a = q;
    }
    do {
        renorm_shift_inline(coder);
    } while (coder->a < kMinA);
    adapt_context(context, mps);
}

// Takes the next stream byte when the current one is used up; `byte` keeps
// its bits not yet shifted into C.
inline void decoder_next_byte(QDecoder *coder) {
    const TakenByte taken = qcoder_take_byte(coder->source, &coder->after_ff);
    coder->c += taken.carry;
    coder->byte = static_cast<uint8_t>(taken.bits);
    coder->bits_left = taken.count;
}

inline void decoder_shift(QDecoder *coder) {
    coder->a = static_cast<uint16_t>(coder->a << 1);
    if (coder->bits_left == 0) decoder_next_byte(coder);
    coder->bits_left -= 1;
    coder->c = (coder->c << 1) + ((coder->byte >> coder->bits_left) & 1u);
}

inline int decode_inline(QDecoder *coder, ContextState *context) {
    const uint16_t q = kQe[context->state];
    int decision;
    bool mps;
    if (coder->c >= q) {
        decision = context->mps;
        mps = true;
        coder->c -= q;
        coder->a = static_cast<uint16_t>(coder->a - q);
        if (coder->a >= kMinA) return decision;
    } else {
        decision = 1 - context->mps;
        mps = false;
        coder->a = q;
    }
    do {
        decoder_shift(coder);
    } while (coder->a < kMinA);
    adapt_context(context, mps);
    return decision;
}

}  // namespace abic
