// The proving decoder's encoder: the code register and byte output the encoder of the decoded decisions would have,
// each byte it writes compared with the stream's byte there.
//
// The decoder knows, for every decision, everything the encoder does with it: the interval (the decoder's own A),
// Qe, the outcome and the doublings. Only the encoder's C and CT are its own: an MPS adds Qe to C, an LPS leaves it,
// and every doubling shifts it, a byte due every 8 shifts (7 after an 0xFF). A byte once written is never changed
// (a carry into it is written as 0xFF and a carry slot in the next byte), so each one is compared with the stream as
// it comes: the first that differs is the first stream byte that no encoding of these decisions writes.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

#include "core/plane_coder.h"
#include "core/qcoder_bytes.h"

namespace abic::fast {

// Where the tracked encoder's bytes go: compared with the stream's byte at the same index.
struct ProofSink {
    const uint8_t *data;       // the stream, as the decoder's source has it
    int32_t length;            // its bytes; a byte written at or past this index differs
    int32_t written;           // bytes written: the index of the next one
    int32_t first_difference;  // the first byte that was not the stream's, or -1
    // The proving decoder counts down one number for the decoder's waiting bits and the encoder's room (the shifts
    // before its next byte) both, their least; here is how far each lies above it.
    int32_t bits_over = 0;
    int32_t room_over = 0;
    uint64_t sum = 0;       // the tracked C and the decoder's C added, when the counter was last set
    int32_t left_then = 0;  // the counter then
};

inline void bytestring_put(ProofSink *sink, uint8_t byte) {
    const int32_t at = sink->written;
    if (sink->first_difference < 0 && (at >= sink->length || sink->data[at] != byte)) sink->first_difference = at;
    if (at < INT32_MAX) sink->written = at + 1;
}

// The tracked encoder's registers by value. C sits in the top half of a 64-bit word, on the scale of the decoder's
// C register, so that Qe from a slot serves both and an MPS is one more conditional move; in place of CT, the
// shifts left before the one at which a byte is due.
struct Tracked {
    uint64_t c;    // QEncoder::c in bits 32..63, 0 below
    int32_t room;  // 19 - QEncoder::ct
};

[[nodiscard]] inline Tracked tracked_from(uint32_t c, int32_t ct) { return Tracked{uint64_t{c} << 32, 19 - ct}; }
[[nodiscard]] inline uint32_t tracked_c(const Tracked &t) { return static_cast<uint32_t>(t.c >> 32); }
[[nodiscard]] inline int32_t tracked_ct(const Tracked &t) { return 19 - t.room; }

// `count` doublings when a byte is due on the way: each shift that finds CT at 19 writes one.
inline __attribute__((noinline)) Tracked tracked_shift_slow(Tracked t, ProofSink *sink, int count) {
    uint32_t c = tracked_c(t);
    int32_t ct = tracked_ct(t);
    while (count > 0) {
        if (ct != 19) {
            const int plain = std::min(count, 19 - ct);
            c <<= plain;
            ct += plain;
            count -= plain;
            continue;
        }
        ct = qcoder_put_due_byte(&c, sink);
        c <<= 1;
        --count;
    }
    return tracked_from(c, ct);
}

__attribute__((always_inline)) inline void tracked_shift(Tracked &t, ProofSink *sink, uint32_t count) {
    const int32_t room = t.room - static_cast<int32_t>(count);
    if (__builtin_expect(room >= 0, 1)) {  // no byte is due on the way
        t.c <<= count;
        t.room = room;
        return;
    }
    // One byte due on the way, with fewer than 7 shifts after it (so no second one, even after an 0xFF): written
    // here.
    const int32_t after = -room - 1;
    if (after < 7) {
        uint32_t due = static_cast<uint32_t>((t.c << t.room) >> 32);  // C when the byte is due
        const int32_t ct = qcoder_put_due_byte(&due, sink);
        t.c = uint64_t{due} << (33 + after);
        t.room = 19 - ct - after;
        return;
    }
    t = tracked_shift_slow(t, sink, static_cast<int>(count));
}

// The sink after the flush the encoder would write now (qcoder_flush: 23 shifts and a final byte): its `written` is
// the length of the encoding of the decisions so far, and its first_difference covers the flush's bytes too.
[[nodiscard]] inline ProofSink tracked_flush(Tracked t, ProofSink sink) {
    t = tracked_shift_slow(t, &sink, 23);
    const uint32_t c = tracked_c(t);
    bytestring_put(&sink, static_cast<uint8_t>((c >> (tracked_ct(t) + 4)) & 0xFFu));
    return sink;
}

}  // namespace abic::fast
