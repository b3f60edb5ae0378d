// The fast decoder's registers and its byte input: stream bits waiting below C, taken ahead while they fit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/qcoder.h"
#include "core/qcoder_bytes.h"

namespace abic::fast {

// The decoder's registers by value: C sits in the top half of a 64-bit word
// and the next stream bits wait below it, so a doubling is one shift of the
// word; A is kept on the same scale, so Qe from a slot serves both. Bytes are
// taken ahead while they fit, but never past an 0xFF (the byte after it
// carries into its last bit, which must first reach C) nor past the stream's
// end (a missing byte is taken only when its bits are needed, so the
// exhaustion warning comes exactly when the plain decoder gives it). Below the
// waiting bits the word is 0. What the byte-taking functions alone need waits
// in a feed.
struct Decoder {
    uint64_t c;    // QDecoder::C in bits 32..63, `bits` stream bits from bit 31 down
    uint64_t a;    // width of the interval in bits 32..44
    int32_t bits;  // stream bits waiting below C, 0 to 32 (less for a moment when a shift runs short)
};

struct DecoderFeed {
    ByteSource *source;  // where the bytes come from
    int32_t after_ff;    // 1 when the last byte taken was 0xFF
};

// Takes bytes while they fit below C; `bits` is 0 on entry. The first may
// lie past the end (0, with the warning); the others are taken only while
// the stream has them and none follows an 0xFF.
inline void decoder_take_bytes(Decoder *d, DecoderFeed *feed) {
    ByteSource *source = feed->source;
    do {
        const TakenByte taken = qcoder_take_byte(source, &feed->after_ff);
        // A carry lands on C's lowest bit, the byte's bits just below the waiting ones.
        d->c += static_cast<uint64_t>(taken.carry) << 32;
        d->c |= static_cast<uint64_t>(taken.bits) << (32 - d->bits - taken.count);
        d->bits += taken.count;
    } while (feed->after_ff == 0 && d->bits <= 24 && source->position < source->length);
}

// `count` doublings when more bits are needed than wait below C.
inline __attribute__((noinline)) void decoder_shift_slow(Decoder *d, DecoderFeed *feed, int count) {
    d->a <<= count;
    while (count > 0) {
        if (d->bits == 0) decoder_take_bytes(d, feed);
        const int take = std::min(count, d->bits);
        d->c <<= take;
        d->bits -= take;
        count -= take;
    }
}

// A shift left the waiting bits `-bits` short, and the next stream bytes
// cannot be taken four at a time: the missing doublings are undone (they lost
// nothing: C and A lie below bit 45, and C is 0 below the waiting bits) and
// done again by the byte-taking path.
inline __attribute__((noinline)) Decoder decoder_refill_slow(Decoder d, DecoderFeed *feed) {
    const int short_by = -d.bits;
    d.c >>= short_by;
    d.a >>= short_by;
    d.bits = 0;
    decoder_shift_slow(&d, feed, short_by);
    return d;
}

__attribute__((always_inline)) inline void decoder_shift(Decoder &d, DecoderFeed *feed, uint32_t count) {
    d.c <<= count;
    d.a <<= count;
    d.bits -= static_cast<int32_t>(count);
    if (__builtin_expect(d.bits >= 0, 1)) return;
    // Four more bytes in line when none of them is an 0xFF and the stream has
    // them, as the byte-taking loop would take them. The one copy of byte
    // input kept beside qcoder_take_byte: without it decoding runs 5% slower
    // on the CCITT charts and 7-9% on the dense pages and 16-level images
    // (abic_bench, same-run ratios against JBIG-KIT).
    ByteSource *source = feed->source;
    if (feed->after_ff == 0 && source->length - source->position >= 4) {
        uint32_t word;
        std::memcpy(&word, source->data + source->position, 4);
        const uint32_t inverted = ~word;  // a zero byte here is an 0xFF there
        if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {
            source->position += 4;
            d.c |= static_cast<uint64_t>(__builtin_bswap32(word)) << -d.bits;
            d.bits += 32;
            return;
        }
    }
    d = decoder_refill_slow(d, feed);
}

}  // namespace abic::fast
