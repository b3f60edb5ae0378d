// The fast encoder's registers and its byte output: doublings, with a byte due every 8 shifts.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/qcoder.h"
#include "core/qcoder_bytes.h"

namespace abic::fast {

// The encoder's registers by value: 12 bytes, so they travel to and from the
// byte-writing function in two machine registers and never live in memory
// while a line is coded.
struct Encoder {
    uint32_t C;  // as QEncoder::C, unsigned
    uint32_t A;
    int32_t CT;
};

[[nodiscard]] inline Encoder encoder_from(const QEncoder &q) {
    return Encoder{static_cast<uint32_t>(q.C), q.A, q.CT};
}

inline void encoder_store(const Encoder &e, QEncoder *q) {
    q->C = static_cast<int32_t>(e.C);
    q->A = static_cast<uint16_t>(e.A);
    q->CT = e.CT;
}

// `count` doublings; a byte goes out at every shift that finds CT at 19.
inline __attribute__((noinline)) Encoder encoder_shift_slow(Encoder e, ByteSink *sink, int count) {
    while (count > 0) {
        if (e.CT != 19) {
            const int plain = std::min(count, 19 - e.CT);
            e.A <<= plain;
            e.C <<= plain;
            e.CT += plain;
            count -= plain;
            continue;
        }
        e.CT = qcoder_put_due_byte(&e.C, sink);
        e.A <<= 1;
        e.C <<= 1;
        --count;
    }
    return e;
}

__attribute__((always_inline)) inline void encoder_shift(Encoder &e, ByteSink *sink, int count) {
    if (e.CT + count <= 19) {  // no byte is due on the way
        e.A <<= count;
        e.C <<= count;
        e.CT += count;
        return;
    }
    // One byte due on the way (fewer than 7 shifts after it, so no second
    // one, even after an 0xFF): written here.
    const int before = 19 - e.CT;  // shifts before the one that finds CT at 19
    const int after = count - before - 1;
    if (after < 7) {
        uint32_t due = e.C << before;  // C when the byte is due
        const int32_t ct = qcoder_put_due_byte(&due, sink);
        e.C = due << (after + 1);
        e.A <<= count;
        e.CT = ct + after;
        return;
    }
    e = encoder_shift_slow(e, sink, count);
}

}  // namespace abic::fast
