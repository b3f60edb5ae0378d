// The byte layer's two steps, shared by every coder: the byte due from the encoder, the next byte into the decoder.
#pragma once

#include <cstdint>

#include "core/qcoder.h"

namespace abic {

// The byte due at a shift that finds CT at 19, from C as it stands before
// that shift: bits 23..30 hold the byte, bit 31 a carry into the one before.
// The byte goes to the sink and *c keeps the bits below it; returns the new
// CT, 12 after a plain byte and 13 after an 0xFF, whose next byte comes 7
// shifts later with its top bit as a carry slot. The sink is a ByteSink, or
// the proving decoder's comparison with its stream (core/byte_proof.h): any
// type with a bytestring_put of its own.
template <typename Sink>
[[nodiscard]] __attribute__((always_inline)) inline int32_t qcoder_put_due_byte(uint32_t *c, Sink *sink) {
    const uint32_t v = *c;
    if ((v & 0x80000000u) != 0) {
        // A carry reached the byte before: write 0xFF and let the next byte's
        // top bit carry it (FF + 1 = 00, carrying into the byte before).
        bytestring_put(sink, 0xFF);
        *c = (v & 0x7FFFFFu) | 0x800000u;
        return 13;
    }
    const uint32_t byte = v >> 23;
    bytestring_put(sink, static_cast<uint8_t>(byte));
    *c = v & 0x7FFFFFu;
    return byte == 0xFF ? 13 : 12;
}

// The next stream byte as its bits enter C: after an 0xFF its top bit is a
// carry into that 0xFF's last bit and 7 bits follow, otherwise 8. Past the
// end the byte is 0 (bytestring_get counts it and warns).
struct TakenByte {
    uint32_t carry;  // added to C's lowest bit
    uint32_t bits;   // the byte's other bits, `count` of them
    int32_t count;   // 7 or 8
};

[[nodiscard]] __attribute__((always_inline)) inline TakenByte qcoder_take_byte(ByteSource *source, int32_t *after_ff) {
    const uint32_t byte = bytestring_get(source);
    const bool stuffed = *after_ff != 0;
    *after_ff = byte == 0xFF ? 1 : 0;
    if (stuffed) return TakenByte{byte >> 7, byte & 0x7Fu, 7};
    return TakenByte{0, byte, 8};
}

}  // namespace abic
