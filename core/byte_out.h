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
    uint32_t c;  // as QEncoder::C, unsigned
    uint32_t a;
    int32_t ct;
};

[[nodiscard]] inline Encoder encoder_from(const QEncoder &q) { return Encoder{static_cast<uint32_t>(q.c), q.a, q.ct}; }

inline void encoder_store(const Encoder &e, QEncoder *q) {
    q->c = static_cast<int32_t>(e.c);
    q->a = static_cast<uint16_t>(e.a);
    q->ct = e.ct;
}

// `count` doublings; a byte goes out at every shift that finds CT at 19.
inline __attribute__((noinline)) Encoder encoder_shift_slow(Encoder e, ByteSink *sink, int count) {
    while (count > 0) {
        if (e.ct != 19) {
            const int plain = std::min(count, 19 - e.ct);
            e.a <<= plain;
            e.c <<= plain;
            e.ct += plain;
            count -= plain;
            continue;
        }
        e.ct = qcoder_put_due_byte(&e.c, sink);
        e.a <<= 1;
        e.c <<= 1;
        --count;
    }
    return e;
}

__attribute__((always_inline)) inline void encoder_shift(Encoder &e, ByteSink *sink, int count) {
    if (e.ct + count <= 19) {  // no byte is due on the way
        e.a <<= count;
        e.c <<= count;
        e.ct += count;
        return;
    }
    // One byte due on the way (fewer than 7 shifts after it, so no second
    // one, even after an 0xFF): written here.
    const int before = 19 - e.ct;  // shifts before the one that finds CT at 19
    const int after = count - before - 1;
    if (after < 7) {
        uint32_t due = e.c << before;  // C when the byte is due
        const int32_t ct = qcoder_put_due_byte(&due, sink);
        e.c = due << (after + 1);
        e.a <<= count;
        e.ct = ct + after;
        return;
    }
    e = encoder_shift_slow(e, sink, count);
}

}  // namespace abic::fast
