// The plane coder's fast paths: a window of 63 pixels at a time, stretches of one context in bulk.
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
// without a branch (Abic_Decide.h), the doublings counted by the interval's
// leading zeros, and bit 2 of the context taken from a word of the line
// above. Both paths give exactly the streams and pixels of the plain path
// (Abic_Plain.cpp).
//
// The paths are built twice: for every processor, and for x86-64 processors
// with LZCNT, BMI1 and BMI2, where the leading-zero count takes one cycle
// (BSR takes four, on the decoder's critical path) and shifts need no CL.
#include "Abic_Codec.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Abic_Bits.h"
#include "Abic_Decide.h"
#include "Abic_Lines.h"
#include "Abic_Plain.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#define ABIC_BMI_BUILD 1
#define ABIC_TARGET_BMI __attribute__((target("lzcnt,bmi,bmi2")))
#else
#define ABIC_BMI_BUILD 0
#define ABIC_TARGET_BMI
#endif

namespace abic {

void abort_with_message(int exit_code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stdout);
    std::exit(exit_code);
}

namespace {

constexpr int kWhiteContext = 0;        // every neighbour white
constexpr int kBlackContext = 127;      // every neighbour black
constexpr uint32_t kAfterBlack = 0x7B;  // the context after a black pixel in context 127, less bit 2
constexpr int kWindow = 63;             // pixels per window: the next pixel's bit 2 is still in the word

// The bits of context c that move on to the next context, in their new places.
constexpr std::array<uint8_t, kContexts> make_shifted() {
    std::array<uint8_t, kContexts> shifted{};
    for (int c = 0; c < kContexts; ++c) shifted[static_cast<size_t>(c)] = static_cast<uint8_t>((c & 0x3D) << 1);
    return shifted;
}
constexpr std::array<uint8_t, kContexts> kShifted = make_shifted();

inline uint32_t slot_qe(Slot slot) { return static_cast<uint32_t>(slot >> 32); }
// Qe on the scale of the decoder's C register.
inline uint64_t slot_qe_high(Slot slot) { return slot & ~uint64_t{0xFFFFFFFF}; }
inline uint32_t slot_mps(Slot slot) { return static_cast<uint32_t>(slot) & 1u; }
inline int slot_state(Slot slot) { return static_cast<int>(static_cast<uint32_t>(slot) >> 18); }
// The word after a renormalisation that followed an MPS (lps 0) or an LPS (1).
inline Slot slot_next(Slot slot, uint32_t lps) {
    return kSteps[static_cast<uint32_t>(slot) >> 16 | lps];
}
inline Slot slot_after_mps(Slot slot) { return slot_next(slot, 0); }

// Doublings that bring an interval below 0x2000 back to at least 0x1000: the
// leading zeros past the 19 of 0x1000 (1 <= a < 0x2000).
__attribute__((always_inline)) inline uint32_t renorm_count(uint32_t a) { return static_cast<uint32_t>(__builtin_clz(a)) - 19u; }
// The same for an interval on the scale of the decoder's C register.
__attribute__((always_inline)) inline uint32_t renorm_count(uint64_t a) { return static_cast<uint32_t>(__builtin_clzll(a)) - 19u; }

// ---- Encoder registers ---------------------------------------------------------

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
__attribute__((noinline)) Encoder encoder_shift_slow(Encoder e, ByteSink *sink, int count) {
    while (count > 0) {
        if (e.CT != 19) {
            const int plain = std::min(count, 19 - e.CT);
            e.A <<= plain;
            e.C <<= plain;
            e.CT += plain;
            count -= plain;
            continue;
        }
        if ((e.C & 0x80000000u) != 0) {
            bytestring_put(sink, 0xFF);
            e.C = (e.C & 0x7FFFFFu) | 0x800000u;
            e.CT = 13;
        } else if ((e.C & 0xFF800000u) == 0x7F800000u) {
            bytestring_put(sink, 0xFF);
            e.C &= 0x7FFFFFu;
            e.CT = 13;
        } else {
            bytestring_put(sink, static_cast<uint8_t>(e.C >> 23));
            e.C &= 0x7FFFFFu;
            e.CT = 12;
        }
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
    // One byte due on the way, a plain one, with room for it: written here.
    const int before = 19 - e.CT;     // shifts before the one that finds CT at 19
    const int after = count - before - 1;
    const uint32_t due = e.C << before;  // C when the byte is due
    if (after < 7 && (due & 0x80000000u) == 0 && (due & 0xFF800000u) != 0x7F800000u &&
        bytestring_has_room(sink)) {
        sink->data[sink->length++] = static_cast<uint8_t>(due >> 23);
        e.C = (due & 0x7FFFFFu) << (after + 1);
        e.A <<= count;
        e.CT = 12 + after;
        return;
    }
    e = encoder_shift_slow(e, sink, count);
}

// One decision, without a branch on its outcome: the interval, the code
// register and the context's next state are selected, and the shift count is
// 0 when no renormalisation is due.
__attribute__((always_inline)) inline void encoder_encode(Encoder &e, ByteSink *sink, Slot *slot, int pixel) {
    const Slot current = *slot;
    const uint32_t q = slot_qe(current);
    const MpsChoice<uint32_t> mps{e.C + q, e.A - q};
    uint32_t a = q;  // an LPS: the interval becomes Qe, the code register stays
    const uint32_t lps = decide_equal(static_cast<uint32_t>(pixel), slot_mps(current), mps, &e.C, &a);
    e.A = a;
    const uint32_t count = renorm_count(a);
    const Slot next = slot_next(current, lps);
    *slot = count != 0 ? next : current;
    encoder_shift(e, sink, static_cast<int>(count));
}

// `count` decisions that are all the MPS of one context.
__attribute__((always_inline)) inline void encoder_mps_stretch(Encoder &e, ByteSink *sink, Slot *slot, int32_t count) {
    while (count > 0) {
        const uint32_t q = slot_qe(*slot);
        // Most stretches end before the next renormalisation: no division then.
        const uint64_t span = static_cast<uint64_t>(count) * q;
        if (span <= e.A - kMinA) {
            e.C += static_cast<uint32_t>(span);
            e.A -= static_cast<uint32_t>(span);
            return;
        }
        const int32_t to_renorm = static_cast<int32_t>(divide_by_qe(e.A - kMinA, slot_state(*slot))) + 1;
        if (count < to_renorm) {
            e.C += static_cast<uint32_t>(count) * q;
            e.A -= static_cast<uint32_t>(count) * q;
            return;
        }
        e.C += static_cast<uint32_t>(to_renorm) * q;
        e.A -= static_cast<uint32_t>(to_renorm) * q;
        count -= to_renorm;
        encoder_shift(e, sink, static_cast<int>(renorm_count(e.A)));
        *slot = slot_after_mps(*slot);
    }
}

// ---- Decoder registers ---------------------------------------------------------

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
    uint64_t C;     // QDecoder::C in bits 32..63, `bits` stream bits from bit 31 down
    uint64_t A;     // width of the interval in bits 32..44
    int32_t bits;   // stream bits waiting below C, 0 to 32 (less for a moment when a shift runs short)
};

struct DecoderFeed {
    ByteSource *source;  // where the bytes come from
    int32_t after_ff;    // 1 when the last byte taken was 0xFF
};

inline uint32_t decoder_a(const Decoder &d) { return static_cast<uint32_t>(d.A >> 32); }
inline uint32_t decoder_c(const Decoder &d) { return static_cast<uint32_t>(d.C >> 32); }

[[nodiscard]] inline Decoder decoder_from(const QDecoder &q, DecoderFeed *feed) {
    const uint32_t left = q.byte & ((1u << q.bits_left) - 1u);
    feed->source = q.source;
    feed->after_ff = q.after_ff;
    return Decoder{static_cast<uint64_t>(q.C) << 32 | static_cast<uint64_t>(left) << (32 - q.bits_left),
                   static_cast<uint64_t>(q.A) << 32, q.bits_left};
}

// Takes bytes while they fit below C; `bits` is 0 on entry.
void decoder_take_bytes(Decoder *d, DecoderFeed *feed) {
    const uint8_t first = bytestring_get(feed->source);  // 0 past the end, with the warning
    int32_t after_ff = feed->after_ff;
    if (after_ff != 0) {
        // The top bit after an 0xFF carries into it; its last bit is C's lowest.
        d->C += static_cast<uint64_t>(first >> 7) << 32;
        d->C |= static_cast<uint64_t>(first & 0x7Fu) << 25;
        d->bits = 7;
    } else {
        d->C |= static_cast<uint64_t>(first) << 24;
        d->bits = 8;
    }
    after_ff = first == 0xFF ? 1 : 0;
    ByteSource *source = feed->source;
    while (after_ff == 0 && d->bits <= 24 && source->position < source->length) {
        const uint8_t next = source->data[source->position++];
        d->C |= static_cast<uint64_t>(next) << (24 - d->bits);
        d->bits += 8;
        after_ff = next == 0xFF ? 1 : 0;
    }
    feed->after_ff = after_ff;
}

// `count` doublings when more bits are needed than wait below C.
__attribute__((noinline)) void decoder_shift_slow(Decoder *d, DecoderFeed *feed, int count) {
    d->A <<= count;
    while (count > 0) {
        if (d->bits == 0) decoder_take_bytes(d, feed);
        const int take = std::min(count, d->bits);
        d->C <<= take;
        d->bits -= take;
        count -= take;
    }
}

// A shift left the waiting bits `-bits` short, and the next stream bytes
// cannot be taken four at a time: the missing doublings are undone (they lost
// nothing: C and A lie below bit 45, and C is 0 below the waiting bits) and
// done again by the byte-taking path.
__attribute__((noinline)) Decoder decoder_refill_slow(Decoder d, DecoderFeed *feed) {
    const int short_by = -d.bits;
    d.C >>= short_by;
    d.A >>= short_by;
    d.bits = 0;
    decoder_shift_slow(&d, feed, short_by);
    return d;
}

__attribute__((always_inline)) inline void decoder_shift(Decoder &d, DecoderFeed *feed, uint32_t count) {
    d.C <<= count;
    d.A <<= count;
    d.bits -= static_cast<int32_t>(count);
    if (__builtin_expect(d.bits >= 0, 1)) return;
    // Four more bytes in line when none of them is an 0xFF and the stream has
    // them, as the byte-taking loop would take them.
    ByteSource *source = feed->source;
    if (feed->after_ff == 0 && source->length - source->position >= 4) {
        uint32_t word;
        std::memcpy(&word, source->data + source->position, 4);
        const uint32_t inverted = ~word;  // a zero byte here is an 0xFF there
        if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {
            source->position += 4;
            d.C |= static_cast<uint64_t>(__builtin_bswap32(word)) << -d.bits;
            d.bits += 32;
            return;
        }
    }
    d = decoder_refill_slow(d, feed);
}

// One decision, without a branch on its outcome; returns 1 for an LPS. The
// path from the slot to the next context is kept short: the comparison takes
// the slot as it is (C with all ones below it cannot tie with Qe), and the
// pixel is the slot's mps flipped by the result.
__attribute__((always_inline)) inline uint32_t decoder_decide(Decoder &d, DecoderFeed *feed, Slot *slot) {
    const Slot current = *slot;
    const uint64_t qe = slot_qe_high(current);
    const MpsChoice<uint64_t> mps{d.C - qe, d.A - qe};
    uint64_t a = qe;  // an LPS: the interval becomes Qe, the code register stays
    const uint32_t lps = decide_below(d.C | 0xFFFFFFFFull, current, mps, &d.C, &a);
    d.A = a;
    const uint32_t count = renorm_count(a);
    const Slot next = slot_next(current, lps);
    *slot = count != 0 ? next : current;
    decoder_shift(d, feed, count);
    return lps;
}

__attribute__((always_inline)) inline int decoder_decode(Decoder &d, DecoderFeed *feed, Slot *slot) {
    const uint32_t mps = slot_mps(*slot);
    return static_cast<int>(mps ^ decoder_decide(d, feed, slot));
}

// Up to `count` decisions of one context for as long as they are its MPS;
// returns how many were.
__attribute__((always_inline)) inline int32_t decoder_mps_stretch(Decoder &d, DecoderFeed *feed, Slot *slot, int32_t count) {
    int32_t done = 0;
    while (done < count) {
        const uint64_t qe = slot_qe_high(*slot);
        // Most stretches end before the next renormalisation and before C
        // falls below Qe: every decision is the MPS, and no division is needed.
        const uint64_t span = static_cast<uint64_t>(count - done) * qe;
        if (span <= d.A - (uint64_t{kMinA} << 32) && span <= d.C) {
            d.C -= span;
            d.A -= span;
            return count;
        }
        // Decisions until C falls below Qe, and until the next renormalisation.
        const uint32_t before_lps = divide_by_qe(decoder_c(d), slot_state(*slot));
        if (before_lps == 0) break;
        const uint32_t to_renorm = divide_by_qe(decoder_a(d) - kMinA, slot_state(*slot)) + 1u;
        const uint32_t take = std::min({static_cast<uint32_t>(count - done), before_lps, to_renorm});
        d.C -= take * qe;
        d.A -= take * qe;
        done += static_cast<int32_t>(take);
        if (take == to_renorm) {
            decoder_shift(d, feed, renorm_count(d.A));
            *slot = slot_after_mps(*slot);
        } else if (take == before_lps) {
            break;  // the next decision is the LPS
        }
    }
    return done;
}

// Bit 2 of the context of pixel x: the pixel at raster position n - W + 2,
// which is pixel x + 2 of the line above while x <= W - 3 (white above the
// first line), and then pixels 0, 1, 2 of the current line for x = W - 2,
// W - 1 and W (the next line's pixel 0).
inline int upper_right(const uint8_t *line, const uint8_t *above, int32_t width, int32_t x) {
    if (x <= width - 3) return above != nullptr ? pixel_at(above, x + 2) : 0;
    return pixel_at(line, x - (width - 2));
}

// The first pixel after x, at most last + 1, that ends a stretch of white
// (Black false) or black (Black true): its upper-right pixel or, when `line`
// is given, the pixel itself has the other colour.
template <bool Black>
__attribute__((always_inline)) inline int32_t stretch_end(const uint8_t *line, const uint8_t *above,
                                                          int32_t line_bytes, int32_t x, int32_t last) {
    for (int32_t pos = x + 1; pos <= last; pos += 64) {
        uint64_t other = above != nullptr ? load_pixels(above, line_bytes, pos + 2) : 0;
        if (line != nullptr) {
            const uint64_t here = load_pixels(line, line_bytes, pos);
            other = Black ? (other & here) : (other | here);
        }
        if (Black) other = ~other;
        if (other != 0) return std::min(pos + __builtin_clzll(other), last + 1);
    }
    return last + 1;
}

// The same for the decoder, from the line above alone (white before the first
// line): its words are read whole from the byte of pixel x + 3 on, the bits
// before that pixel masked off. Pixels past the line's end all count as the
// end of the line, so the row padding may hold anything.
template <bool Black>
__attribute__((always_inline)) inline int32_t stretch_end_above(const uint8_t *above, int32_t line_bytes,
                                                                int32_t x, int32_t last) {
    if (above == nullptr) return Black ? std::min(x + 1, last + 1) : last + 1;
    const int32_t first = x + 3;  // the upper-right pixel of pixel x + 1
    uint64_t mask = ~uint64_t{0} >> (first & 7);
    for (int32_t byte = first >> 3; byte < line_bytes; byte += 8) {
        uint64_t word = 0;
        if (byte + 8 <= line_bytes) {
            std::memcpy(&word, above + byte, 8);
            word = __builtin_bswap64(word);
        } else {
            for (int32_t k = 0; byte + k < line_bytes; ++k)
                word |= static_cast<uint64_t>(above[byte + k]) << (56 - 8 * k);
        }
        if (Black) word = ~word;
        word &= mask;
        if (word != 0) return std::min(8 * byte + __builtin_clzll(word) - 2, last + 1);
        mask = ~uint64_t{0};
    }
    return last + 1;
}

// Leading zeros of a word, 64 for 0.
__attribute__((always_inline)) inline int leading_zeros(uint64_t word) { return word == 0 ? 64 : __builtin_clzll(word); }

// The bodies of the entry points, built twice below: once for every
// processor, once with the bit-manipulation instructions (LZCNT, BMI1, BMI2)
// where the processor has them. Everything they call on the hot paths is
// inlined, so each build runs its own instructions throughout.
__attribute__((always_inline)) inline int encode_line_fast(PlaneEncoder *encoder, const uint8_t *line,
                                                           const uint8_t *previous,
                                                           const uint8_t *second_previous) {
    LinesAbove lines_above;
    if (take_lines_above(&lines_above, encoder->width, previous, second_previous) != PlaneOk)
        return PlaneNoMemory;
    const int32_t width = encoder->width;
    if (width <= 0) return PlaneOk;  // no pixel, no start context
    if (width < 3) {
        encode_narrow_line(encoder, line);
        return PlaneOk;
    }

    Encoder coder = encoder_from(encoder->coder);
    ByteSink *sink = encoder->coder.sink;
    Slot *slots = encoder->slots;

    const uint8_t *above = lines_above.previous;
    const int32_t line_bytes = (width + 7) / 8;
    const int32_t last = width - 3;  // up to here bit 2 comes from the line above
    int context = start_context(above, lines_above.second_previous, width);

    int32_t x = 0;
    while (x <= last) {
        // A window of pixels x .. x + n - 1 and, one place on, their upper-right pixels.
        const int32_t n = std::min(kWindow, last + 1 - x);
        uint64_t here = load_pixels(line, line_bytes, x);
        uint64_t up = load_pixels(above, line_bytes, x + 2);
        int32_t i = 0;
        while (i < n) {
            const int pixel = static_cast<int>(here >> 63);
            if (static_cast<unsigned>(context - 1) < 126u) {
                // Neither all white nor all black around: the common pixel.
                encoder_encode(coder, sink, &slots[context], pixel);
                here <<= 1;
                up <<= 1;
                ++i;
                context = ((context & 0x3D) << 1) | pixel | (static_cast<int>(up >> 61) & 4);
                continue;
            }
            if (context == kWhiteContext && pixel == 0 && slot_mps(slots[kWhiteContext]) == 0) {
                int32_t run = 1 + leading_zeros((here | up) << 1);
                if (run >= n - i) {
                    // The stretch reaches the window's end: find where it really ends.
                    run = stretch_end<false>(line, above, line_bytes, x + i, last) - (x + i);
                    encoder_mps_stretch(coder, sink, &slots[kWhiteContext], run);
                    x += i + run;
                    context = upper_right(line, above, width, x) << 2;
                    goto next_window;
                }
                encoder_mps_stretch(coder, sink, &slots[kWhiteContext], run);
                here <<= run;
                up <<= run;
                i += run;
                context = static_cast<int>(up >> 61) & 4;
                continue;
            }
            if (context == kBlackContext && pixel == 1 && slot_mps(slots[kBlackContext]) == 1) {
                int32_t run = 1 + leading_zeros(~(here & up) << 1 | 1);
                if (run >= n - i) {
                    run = stretch_end<true>(line, above, line_bytes, x + i, last) - (x + i);
                    encoder_mps_stretch(coder, sink, &slots[kBlackContext], run);
                    x += i + run;
                    context = static_cast<int>(kAfterBlack) | upper_right(line, above, width, x) << 2;
                    goto next_window;
                }
                encoder_mps_stretch(coder, sink, &slots[kBlackContext], run);
                here <<= run;
                up <<= run;
                i += run;
                context = static_cast<int>(kAfterBlack) | (static_cast<int>(up >> 61) & 4);
                continue;
            }
            encoder_encode(coder, sink, &slots[context], pixel);
            here <<= 1;
            up <<= 1;
            ++i;
            context = ((context & 0x3D) << 1) | pixel | (static_cast<int>(up >> 61) & 4);
        }
        x += n;
        // Past the window's end bit 2 may come from the current line.
        context = (context & ~4) | upper_right(line, above, width, x) << 2;
    next_window:;
    }
    // The last two pixels see the start of their own line.
    for (; x < width; ++x) {
        const int pixel = pixel_at(line, x);
        encoder_encode(coder, sink, &slots[context], pixel);
        context = ((context & 0x3D) << 1) | pixel | upper_right(line, above, width, x + 1) << 2;
    }

    encoder_store(coder, &encoder->coder);
    return PlaneOk;
}

// The pixels of one line of width 3 or more.
__attribute__((always_inline)) inline void decode_wide_line(Decoder &coder, DecoderFeed *feed_in, Slot *slots,
                                                            uint32_t &context, uint8_t *line,
                                                            const uint8_t *above, int32_t width) {
    DecoderFeed &feed = *feed_in;
    const int32_t line_bytes = (width + 7) / 8;
    const int32_t last = width - 3;
    int32_t x = 0;
    while (x <= last) {
        const int32_t n = std::min(kWindow, last + 1 - x);
        // Bit 63: the upper-right pixel of the pixel after the one being
        // decoded, which becomes bit 2 of the next context.
        uint64_t up = above != nullptr ? load_pixels(above, line_bytes, x + 3) : 0;
        uint64_t out = 0;      // the window's decoded pixels, the latest in bit 0
        int32_t left = n;      // pixels of the window not yet decoded
        int32_t leaving = 0;   // a stretch that runs on past the window
        bool leaving_black = false;
        for (;;) {
            if (((context + 1) & 0x7Eu) == 0) {  // context 0 or 127
                const bool white = context == kWhiteContext;
                Slot *slot = &slots[context];
                if (slot_mps(*slot) == (white ? 0u : 1u)) {
                    const uint64_t other = white ? up : ~up;  // upper-right pixels that end the stretch
                    int32_t run = 1 + leading_zeros(other);
                    if (run >= left) {
                        const int32_t at = x + (n - left);
                        run = (white ? stretch_end_above<false>(above, line_bytes, at, last)
                                     : stretch_end_above<true>(above, line_bytes, at, last)) -
                              at;
                    }
                    const int32_t done = decoder_mps_stretch(coder, &feed, slot, run);
                    if (done >= left) {
                        leaving = done;
                        leaving_black = !white;
                        break;
                    }
                    // A single pixel comes next, whatever stopped the stretch. One that
                    // ran its course ends where bit 2 of the context turns: bit done - 1
                    // of `other`, from the top. One cut short stopped at an LPS of its
                    // own context, and that bit is 0 (as `other >> 1` gives for done 0).
                    out = white ? out << done : ~(~out << done);
                    context ^= static_cast<uint32_t>(((other >> 1) << done) >> 63) << 2;
                    up <<= done;
                    left -= done;
                }
            }
            // Single pixels until the window ends or the context allows a stretch.
            do {
                Slot *slot = &slots[context];
                // The next context less its bit 0, with the mps in bit 0; an LPS flips it.
                uint32_t base = (kShifted[context] + (static_cast<uint32_t>(up >> 63) << 2)) ^ slot_mps(*slot);
                up <<= 1;
                // Kept whole, so that the decision's result is a single xor away from the next context.
                asm("" : "+r"(base));
                const uint32_t next_context = base ^ decoder_decide(coder, &feed, slot);
                out = out * 2 + (next_context & 1u);
                --left;
                context = next_context;
            } while (left > 0 && ((context + 1) & 0x7Eu) != 0);
            if (left == 0) break;
        }
        const int32_t i = n - left;
        if (out != 0) or_pixels(line, line_bytes, x, i, out << (64 - i));
        if (leaving > 0) {
            if (leaving_black) set_pixels(line, x + i, leaving);
            x += i + leaving;
            context = (leaving_black ? kAfterBlack : 0u) |
                      static_cast<uint32_t>(upper_right(line, above, width, x)) << 2;
        } else {
            x += n;
            // Past the window's end bit 2 may come from the current line.
            context = (context & ~4u) | static_cast<uint32_t>(upper_right(line, above, width, x)) << 2;
        }
    }
    for (; x < width; ++x) {
        const int bit = decoder_decode(coder, &feed, &slots[context]);
        if (bit != 0) set_pixel(line, x);
        context = ((context & 0x3D) << 1) | static_cast<uint32_t>(bit) |
                  static_cast<uint32_t>(upper_right(line, above, width, x + 1)) << 2;
    }
}

// One line of the fast decoder: the registers live in locals for the line and
// go back to the decoder's record at its end.
__attribute__((always_inline)) inline void decode_line_fast(LineDecoder *state, uint8_t *line,
                                                            const uint8_t *above) {
    const int32_t width = state->width;
    DecoderFeed feed{&state->source, state->after_ff};
    Decoder coder{state->C, state->A, state->bits};
    Slot *slots = state->slots;
    uint32_t context = state->context;
    if (width < 3) {
        // Narrow lines: bits 0 and 1 of the context alone, as the plain path has them.
        for (int32_t x = 0; x < width; ++x) {
            const int bit = decoder_decode(coder, &feed, &slots[context]);
            if (bit != 0) set_pixel(line, x);
            context = ((context & 0x3D) << 1) | static_cast<uint32_t>(bit);
        }
    } else {
        decode_wide_line(coder, &feed, slots, context, line, above, width);
    }
    state->C = coder.C;
    state->A = coder.A;
    state->bits = coder.bits;
    state->after_ff = feed.after_ff;
    state->context = context;
}

__attribute__((always_inline)) inline int decode_lines_fast(const uint8_t *stream, int32_t stream_size,
                                                            uint8_t *planes, int32_t alignment, int32_t width,
                                                            int32_t lines) {
    const int32_t stride = plane_stride(alignment, width);
    LineDecoder state;
    line_decoder_init(&state, stream, stream_size, width, false);
    for (int32_t l = 0; l < lines && width > 0; ++l) {  // lines of no pixels decode nothing
        uint8_t *line = planes + static_cast<int64_t>(l) * stride;
        decode_line_fast(&state, line, l > 0 ? line - stride : nullptr);
    }
    return 0;
}

}  // namespace

void line_decoder_init(LineDecoder *decoder, const uint8_t *stream, int32_t stream_size, int32_t width,
                       bool quiet) {
    decoder->source = ByteSource{const_cast<uint8_t *>(stream), stream_size, stream_size, 0, 0, 0, quiet ? 1 : 0};
    QDecoder start{};
    qcoder_init_decoder(&start, &decoder->source);
    DecoderFeed feed{};
    const Decoder registers = decoder_from(start, &feed);
    decoder->C = registers.C;
    decoder->A = registers.A;
    decoder->bits = registers.bits;
    decoder->after_ff = feed.after_ff;
    decoder->width = width;
    decoder->context = 0;
    for (Slot &slot : decoder->slots) slot = kFreshStep;
}

void line_decoder_decode_generic(LineDecoder *decoder, uint8_t *line, const uint8_t *above) {
    decode_line_fast(decoder, line, above);
}

ABIC_TARGET_BMI void line_decoder_decode_bmi(LineDecoder *decoder, uint8_t *line, const uint8_t *above) {
    decode_line_fast(decoder, line, above);
}

void line_decoder_decode(LineDecoder *decoder, uint8_t *line, const uint8_t *above) {
    if (cpu_has_bmi())
        line_decoder_decode_bmi(decoder, line, above);
    else
        line_decoder_decode_generic(decoder, line, above);
}

int abic_encode_line_generic(PlaneEncoder *encoder, const uint8_t *line, const uint8_t *previous,
                             const uint8_t *second_previous) {
    return encode_line_fast(encoder, line, previous, second_previous);
}

int abic_decode_lines_generic(const uint8_t *stream, int32_t stream_size, uint8_t *planes, int32_t alignment,
                              int32_t width, int32_t lines) {
    return decode_lines_fast(stream, stream_size, planes, alignment, width, lines);
}

// Off x86-64 ABIC_TARGET_BMI is empty: the bmi build is the generic code again, and never chosen.
ABIC_TARGET_BMI int abic_encode_line_bmi(PlaneEncoder *encoder, const uint8_t *line, const uint8_t *previous,
                                         const uint8_t *second_previous) {
    return encode_line_fast(encoder, line, previous, second_previous);
}

ABIC_TARGET_BMI int abic_decode_lines_bmi(const uint8_t *stream, int32_t stream_size, uint8_t *planes,
                                          int32_t alignment, int32_t width, int32_t lines) {
    return decode_lines_fast(stream, stream_size, planes, alignment, width, lines);
}

bool cpu_has_bmi() {
#if ABIC_BMI_BUILD
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid(0x80000001u, &a, &b, &c, &d) == 0 || (c & (1u << 5)) == 0) return false;  // LZCNT
        if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
        return (b & (1u << 3)) != 0 && (b & (1u << 8)) != 0;  // BMI1, BMI2
    }();
    return has;
#else
    return false;
#endif
}

int abic_encode_line(PlaneEncoder *encoder, const uint8_t *line, const uint8_t *previous,
                     const uint8_t *second_previous) {
    return cpu_has_bmi() ? abic_encode_line_bmi(encoder, line, previous, second_previous)
                         : abic_encode_line_generic(encoder, line, previous, second_previous);
}

int abic_encode_lines_generic(const uint8_t *planes, int32_t alignment, int32_t width, int32_t lines,
                              uint8_t *out, int32_t *out_size) {
    return encode_all_lines(abic_encode_line_generic, planes, alignment, width, lines, out, out_size);
}

int abic_encode_lines_bmi(const uint8_t *planes, int32_t alignment, int32_t width, int32_t lines,
                          uint8_t *out, int32_t *out_size) {
    return encode_all_lines(abic_encode_line_bmi, planes, alignment, width, lines, out, out_size);
}

int abic_encode_lines(const uint8_t *planes, int32_t alignment, int32_t width, int32_t lines,
                      uint8_t *out, int32_t *out_size) {
    return cpu_has_bmi() ? abic_encode_lines_bmi(planes, alignment, width, lines, out, out_size)
                         : abic_encode_lines_generic(planes, alignment, width, lines, out, out_size);
}

int abic_decode_lines(const uint8_t *stream, int32_t stream_size, uint8_t *planes, int32_t alignment,
                      int32_t width, int32_t lines) {
    return cpu_has_bmi() ? abic_decode_lines_bmi(stream, stream_size, planes, alignment, width, lines)
                         : abic_decode_lines_generic(stream, stream_size, planes, alignment, width, lines);
}

}  // namespace abic
