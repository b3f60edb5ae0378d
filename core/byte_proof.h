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
#include <cstring>

#include "core/plane_coder.h"
#include "core/qcoder_bytes.h"

namespace abic::fast {

// Where the tracked encoder's bytes go: compared with the stream's byte at the same index.
struct ProofSink {
    const uint8_t *data;       // the stream, as the decoder's source has it
    int32_t length;            // its bytes; a byte written at or past this index differs
    int32_t written;           // bytes written: the index of the next one (while matching, a lower bound on it)
    int32_t first_difference;  // the first byte that was not the stream's, or -1
    // The proving decoder counts down one number for the decoder's waiting bits and the encoder's room (the shifts
    // before its next byte) both, their least; here is how far each lies above it. While matching, room_over is
    // how far the due shift of byte `next` lies above it.
    int32_t bits_over = 0;
    int32_t room_over = 0;
    uint64_t sum = 0;       // the tracked C and the decoder's C added, when the counter was last set
    int32_t left_then = 0;  // the counter then
    int32_t matching = 0;   // 1: every byte written so far is the stream's, and the decoder's C lies below A
    int32_t next = 0;       // matching: the byte at whose due shift the decoder stops next
};

// ---- Matching: the encoder's C taken from the stream ------------------------------------------------------------
//
// The decoder's C is the stream's value less the encoder's lower bound (on A's scale), and the tracked encoder's C
// is that lower bound less the bytes it wrote. So while every byte written is the stream's, the two added are the
// stream's bits from the encoder's next byte on: when byte k is due, C + D = s[k] * 2^23 + R, D the decoder's C
// and R the value of the stream's bits after byte k, carries included (the next byte at bits 15..22, or at 16..23
// with its carry slot after an 0xFF).
//
// Between decisions D < A < 2^13, and within one decision's doublings after a carry landed on the decoder's C (the
// one way C reaches A) D < A + 2^12 < 2^15. A byte after k that is not 0 makes R >= 2^15 > D.
//   - s[k] is 0xFF: C is at least 0xFF * 2^23 whenever R >= D, and below 2^31 + 2^21 whenever a byte is due (the
//     interval's upper end, C + A, grows only by doubling: 2^12 at the start, 19 doublings before the first byte;
//     below 2^23 + 2^13 after a byte, 8 doublings before the next, or 7 and below 2^23 + 2^21 + 2^13 after an
//     0xFF). So C holds 0xFF in bits 23..30, or bit 31 and 0 there, for which the encoder writes 0xFF too and keeps
//     the carry slot that the stream's next byte holds.
//   - s[k] is not 0xFF: the encoder writes s[k] when D <= R < D + 2^23. With the next byte neither 0 nor 0xFF, R is
//     that byte (at most 0xFE) times 2^15 and less than 2^16 from the bits after it (a byte, a carry into its last
//     bit, 7 bits), so R < 2^23. With the next byte 0xFF and no carry into it (the byte after it, read after an
//     0xFF, has its top bit clear), R is at most 0xFF * 2^15 + 0x7F * 2^8 + 0xFF < 2^23.
// So a byte can differ only where the byte after it is 0, or 0xFF with a carry into it; past the stream's end every
// byte reads 0. Such a byte is a "suspect".
//
// Bytes fall due 8 shifts apart, 7 after an 0xFF, so while matching the stream alone gives where each does: the
// decoder stops only at the due shift of a suspect (its byte is then written in full, from the stream's bits and
// D) or, when none lies near, at a byte kMatchStride on (with no test). The encoder's C and CT, wherever they are
// wanted, come from the stream and D in the same way.

inline constexpr int32_t kMatchStride = 32;  // bytes at most from one stop to the next while matching

// The stream's byte i, 0 past its end.
[[nodiscard]] inline uint32_t proof_byte(const ProofSink *sink, int64_t i) {
    return i < sink->length ? sink->data[i] : 0u;
}

// Shifts from one due byte to the next, after byte i written as the stream's.
[[nodiscard]] inline int32_t proof_spacing(const ProofSink *sink, int64_t i) {
    return proof_byte(sink, i) == 0xFF ? 7 : 8;
}

// Whether byte k, written as the stream's, may differ from it: the byte after it is 0, or 0xFF with a carry.
[[nodiscard]] inline bool proof_suspect(const ProofSink *sink, int32_t k) {
    const uint32_t next = proof_byte(sink, int64_t{k} + 1);
    return next == 0 || (next == 0xFF && proof_byte(sink, int64_t{k} + 2) >= 0x80);
}

// The first `n` bits (12 to 31) of the stream from byte k's top bit on, as the decoder reads them: byte k's 8 bits,
// then each later byte's 8, or 7 after an 0xFF with its top bit added to the 0xFF's last.
[[nodiscard]] inline uint32_t proof_stream_bits(const ProofSink *sink, int32_t k, int32_t n) {
    uint64_t v = proof_byte(sink, k);
    int32_t have = 8;
    for (int32_t i = k + 1; have < n; ++i) {
        const uint32_t byte = proof_byte(sink, i);
        if (proof_byte(sink, i - 1) == 0xFF) {
            v = ((v + (byte >> 7)) << 7) | (byte & 0x7Fu);
            have += 7;
        } else {
            v = (v << 8) | byte;
            have += 8;
        }
    }
    return static_cast<uint32_t>(v >> (have - n));
}

// The bytes of a word, as bit 7 of each: those that are 0xFF, and those that are 0. Exact for each byte (no sum
// crosses into the next byte), so the masks may be counted and searched.
inline constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kTops = 0x8080808080808080ull;
[[nodiscard]] inline uint64_t proof_ff_bytes(uint64_t x) { return ((x & kLow7) + kOnes) & x & kTops; }
[[nodiscard]] inline uint64_t proof_zero_bytes(uint64_t x) { return ~(((x & kLow7) + kLow7) | x) & kTops; }
// How many of a mask's bytes are set, at most 8.
[[nodiscard]] inline int32_t proof_count_bytes(uint64_t mask) {
    return static_cast<int32_t>(((mask >> 7) * kOnes) >> 56);
}

// The next stop from byte k on, whose due shift lies `due` shifts ahead: the first suspect, or the byte
// kMatchStride on. Sets sink->next; returns the shifts before its due shift.
[[nodiscard]] inline int32_t proof_find_next(ProofSink *sink, int32_t k, int32_t due) {
    const uint8_t *data = sink->data;
    int32_t j = k;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Eight bytes at a time, with the sixteen after them, while the stream holds them: byte j + i lies in bits
    // 8i .. 8i + 7 of `here`, the byte after it in the same bits of `next`, and the one after that of `then`.
    while (j - k < kMatchStride && j < sink->length - 9) {
        uint64_t here;
        uint64_t next;
        uint64_t then;
        std::memcpy(&here, data + j, 8);
        std::memcpy(&next, data + j + 1, 8);
        std::memcpy(&then, data + j + 2, 8);
        const uint64_t ends = proof_zero_bytes(next) | (proof_ff_bytes(next) & then & kTops);
        const uint64_t ffs = proof_ff_bytes(here);
        if (ends != 0) {
            const int32_t before = __builtin_ctzll(ends) >> 3;  // bytes before the suspect
            const uint64_t below = (uint64_t{1} << (8 * before)) - 1;
            sink->next = j + before;
            return due + 8 * before - proof_count_bytes(ffs & below);
        }
        due += 64 - proof_count_bytes(ffs);
        j += 8;
    }
#endif
    while (j - k < kMatchStride && j < sink->length - 1 && !proof_suspect(sink, j)) {
        due += data[j] == 0xFF ? 7 : 8;
        ++j;
    }
    sink->next = j;
    return due;
}

// While matching, where the encoder stands, from the decoder's: `taken` bytes taken (those past the end too),
// `bits` of them waiting below its C, `c` its C (QDecoder::C), and sink->written a byte the encoder has at least
// reached. The decoder has read 12 bits more than the encoder's shifts, and byte k falls due at the shift that
// finds 23 bits of the stream after it read: with E(j) the bits of bytes 0 .. j - 1 (8 each, 7 after an 0xFF), k
// bytes are written when E(k) <= read - 24, and the shifts before the next one are 23 + E(k + 1) - read.
struct MatchedEncoder {
    int32_t written;
    int32_t room;  // as Tracked::room
    uint32_t c;    // as QEncoder::c
};

[[nodiscard]] inline MatchedEncoder proof_matched_encoder(const ProofSink *sink, int64_t taken, int32_t bits,
                                                          uint32_t c) {
    const int32_t base = sink->written;
    const int32_t need = bits + 24;
    int32_t after = 0;  // E(taken) - E(m + 1), and E(taken) - E(m) once byte m's bits are added
    int64_t m = taken - 1;
    int32_t k = base;
    int32_t room = 0;
    for (;;) {
        if (m <= base) {  // the encoder has written no byte past base
            room = 23 + bits - after;
            break;
        }
        const int32_t width = proof_spacing(sink, m - 1);  // byte m's bits, after byte m - 1
        after += width;
        if (after >= need) {
            k = static_cast<int32_t>(m);
            room = 23 + bits - (after - width);
            break;
        }
        --m;
    }
    return MatchedEncoder{k, room, proof_stream_bits(sink, k, 31 - room) - c};
}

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
