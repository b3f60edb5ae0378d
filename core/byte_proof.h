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
};

inline void bytestring_put(ProofSink *sink, uint8_t byte) {
    const int32_t at = sink->written;
    if (sink->first_difference < 0 && (at >= sink->length || sink->data[at] != byte)) sink->first_difference = at;
    if (at < INT32_MAX) sink->written = at + 1;
}

// The tracked encoder's registers by value: its A is the decoder's.
struct Tracked {
    uint32_t c;  // as QEncoder::c, unsigned
    int32_t ct;  // as QEncoder::ct
};

// `count` doublings; a byte goes out at every shift that finds CT at 19.
inline __attribute__((noinline)) Tracked tracked_shift_slow(Tracked t, ProofSink *sink, int count) {
    while (count > 0) {
        if (t.ct != 19) {
            const int plain = std::min(count, 19 - t.ct);
            t.c <<= plain;
            t.ct += plain;
            count -= plain;
            continue;
        }
        t.ct = qcoder_put_due_byte(&t.c, sink);
        t.c <<= 1;
        --count;
    }
    return t;
}

__attribute__((always_inline)) inline void tracked_shift(Tracked &t, ProofSink *sink, uint32_t count) {
    if (__builtin_expect(t.ct + static_cast<int32_t>(count) <= 19, 1)) {  // no byte is due on the way
        t.c <<= count;
        t.ct += static_cast<int32_t>(count);
        return;
    }
    t = tracked_shift_slow(t, sink, static_cast<int>(count));
}

// The sink after the flush the encoder would write now (qcoder_flush: 23 shifts and a final byte): its `written` is
// the length of the encoding of the decisions so far, and its first_difference covers the flush's bytes too.
[[nodiscard]] inline ProofSink tracked_flush(Tracked t, ProofSink sink) {
    t = tracked_shift_slow(t, &sink, 23);
    bytestring_put(&sink, static_cast<uint8_t>((t.c >> (t.ct + 4)) & 0xFFu));
    return sink;
}

}  // namespace abic::fast
