// The plane coder's fast decoder: stretches of white or black up to the next less probable symbol; both builds.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "core/bits.h"
#include "core/byte_in.h"
#include "core/byte_proof.h"
#include "core/plane_coder.h"
#include "core/decide.h"
#include "core/decode_singles_x86_64.h"
#include "core/fast.h"
#include "core/stretch.h"

namespace abic {

// Outside the anonymous namespace although this file alone uses it: given internal linkage, the
// compiler lays out the loops that inline it otherwise, and this layout is the one measured.
namespace fast {

// Where a stretch of white (Black false) or black (Black true) that reaches
// pixel x ends, at most last + 1: the encoder's stretch_end for the decoder,
// from the line above alone (white before the first line). Pixels past the
// line's end all count as the end of the line, so the row padding may hold
// anything.
template <bool Black>
__attribute__((always_inline)) inline int32_t stretch_end_above(const uint8_t *above, int32_t line_bytes, int32_t x,
                                                                int32_t last) {
    if (above == nullptr) return Black ? std::min(x + 1, last + 1) : last + 1;
    return first_other<Black>(above, line_bytes, x + 3, last + 3) - 2;
}

}  // namespace fast

using namespace fast;

namespace {

constexpr Slot kFreshStep = step_slot(0, 0);  // a context as a stream starts: state 0, mps 0

// The bits of context c that move on to the next context, in their new places.
constexpr std::array<uint8_t, kContexts> make_shifted() {
    std::array<uint8_t, kContexts> shifted{};
    for (int c = 0; c < kContexts; ++c) shifted[static_cast<size_t>(c)] = static_cast<uint8_t>((c & 0x3D) << 1);
    return shifted;
}
constexpr std::array<uint8_t, kContexts> kShifted = make_shifted();

// The registers as the Q-coder has them, and a start from its decoder.
inline uint32_t decoder_a(const Decoder &d) { return static_cast<uint32_t>(d.a >> 32); }
inline uint32_t decoder_c(const Decoder &d) { return static_cast<uint32_t>(d.c >> 32); }

[[nodiscard]] inline Decoder decoder_from(const QDecoder &q, DecoderFeed *feed) {
    const uint32_t left = q.byte & ((1u << q.bits_left) - 1u);
    feed->source = q.source;
    feed->after_ff = q.after_ff;
    return Decoder{static_cast<uint64_t>(q.c) << 32 | static_cast<uint64_t>(left) << (32 - q.bits_left),
                   static_cast<uint64_t>(q.a) << 32, q.bits_left};
}

// Sets pixels x .. x + count - 1.
inline void set_pixels(uint8_t *line, int32_t x, int32_t count) {
    while (count > 0 && (x & 7) != 0) {
        set_pixel(line, x++);
        --count;
    }
    if (count >= 8) {
        std::memset(line + (x >> 3), 0xFF, static_cast<size_t>(count >> 3));
        x += count & ~7;
        count &= 7;
    }
    while (count-- > 0) set_pixel(line, x++);
}

// What a proving decode (Prove true) adds to the decoder's registers. A
// plain decode passes it along untouched, and the compiler drops it.
//
// The tracked encoder's C needs no register of its own between bytes: an MPS
// adds Qe to it and takes Qe from the decoder's C, an LPS changes neither,
// and a doubling doubles both, so their sum only doubles. While every byte
// it wrote is the stream's (matching, core/byte_proof.h), that sum is the
// stream's own bits, and the decoder stops only at the due shift of a byte
// that may differ, or every kMatchStride bytes. Once a byte has differed
// (or the decoder's C has reached A) the sum is kept as it stood at the
// last byte or refill, and C is the sum doubled since then, less the
// decoder's C; every byte due is then written. Both the decoder's waiting
// bits and the shifts before the next stop (or the encoder's next byte) go
// down by each decision's doublings, so one counter, their least, serves
// both: while it stays at 0 or more no stop is due and no bit is needed,
// the doublings since then are the counter's fall, and the decoder's `bits`
// is not kept up. The sink holds the rest.
struct Proving {
    int32_t left;     // the least of the decoder's bits and the shifts before the next stop (or byte due)
    ProofSink *sink;  // with sum, left_then, bits_over and room_over
};

// The counter, and what the sink keeps, from the decoder's registers and the tracked encoder's; returns the
// counter, kept in left_then too.
__attribute__((always_inline)) inline int32_t full_settle(ProofSink *sink, const Decoder &d, const Tracked &t) {
    const int32_t left = std::min(d.bits, t.room);
    sink->sum = t.c + d.c;
    sink->left_then = left;
    sink->bits_over = d.bits - left;
    sink->room_over = t.room - left;
    return left;
}

__attribute__((always_inline)) inline void proving_settle(Proving &proving, const Decoder &d, const Tracked &t) {
    proving.left = full_settle(proving.sink, d, t);
}

// The tracked encoder as it stands, and the decoder's bits (into d.bits), with the counter at `left`.
__attribute__((always_inline)) inline Tracked proving_registers(Decoder &d, const ProofSink *sink, int32_t left) {
    d.bits = left + sink->bits_over;
    return Tracked{(sink->sum << (sink->left_then - left)) - d.c, left + sink->room_over};
}

// Matching: the counter from the decoder's bits and `due`, the shifts before the next stop's due shift; returns
// it, kept in left_then too.
__attribute__((always_inline)) inline int32_t matching_settle(ProofSink *sink, const Decoder &d, int32_t due) {
    const int32_t left = std::min(d.bits, due);
    sink->left_then = left;
    sink->bits_over = d.bits - left;
    sink->room_over = due - left;
    return left;
}

// Matching: the tracked encoder as it stands, from the stream and the decoder (its bits in d.bits); sets
// sink->written.
inline Tracked matching_registers(const Decoder &d, const DecoderFeed *feed, ProofSink *sink) {
    const int64_t taken = int64_t{feed->source->position} + feed->source->invented;
    const MatchedEncoder e = proof_matched_encoder(sink, taken, d.bits, decoder_c(d));
    sink->written = e.written;
    return Tracked{uint64_t{e.c} << 32, e.room};
}

// The functions the decoder's loop calls, not inlines, take its registers by value and hand the counter back in
// left_then: given their addresses, the compiler would keep them in memory all through the loop.

// A carry brought the decoder's C up to A, where the stream no longer bounds it: the encoder is followed in full
// from here.
inline __attribute__((noinline)) void matching_leave(Decoder d, const DecoderFeed *feed, ProofSink *sink) {
    const Tracked t = matching_registers(d, feed, sink);
    sink->matching = 0;
    full_settle(sink, d, t);
}

__attribute__((always_inline)) inline int32_t matching_after_shift(const Decoder &d, const DecoderFeed *feed,
                                                                   ProofSink *sink, int32_t due) {
    if (__builtin_expect(d.c >= d.a, 0)) {
        matching_leave(d, feed, sink);
        return sink->left_then;
    }
    return matching_settle(sink, d, due);
}

// Matching: `rest` doublings, among which the due shift of the next stop, `due` shifts ahead. A suspect byte is
// written in full from the stream's bits and the decoder's C as they stand then (the decoder is shifted up to its
// due shift first); the first that differs ends matching. A stop at a byte that is no suspect only moves on to the
// next stop.
inline __attribute__((noinline)) Decoder matching_stop(Decoder d, DecoderFeed *feed, ProofSink *sink, int32_t rest,
                                                       int32_t due) {
    do {
        const int32_t k = sink->next;
        if (!proof_suspect(sink, k)) {
            sink->written = k + 1;  // written by the end of these doublings
            due = proof_find_next(sink, k + 1, due + proof_spacing(sink, k));
            continue;
        }
        decoder_shift(d, feed, static_cast<uint32_t>(due));
        rest -= due;
        uint32_t c = proof_stream_bits(sink, k, 31) - decoder_c(d);
        sink->written = k;
        const int32_t ct = qcoder_put_due_byte(&c, sink);
        if (sink->first_difference >= 0) {
            Tracked t{uint64_t{c} << 33, 19 - ct};  // after the due shift
            decoder_shift(d, feed, static_cast<uint32_t>(rest));
            tracked_shift(t, sink, static_cast<uint32_t>(rest - 1));
            sink->matching = 0;
            full_settle(sink, d, t);
            return d;
        }
        due = proof_find_next(sink, k + 1, proof_spacing(sink, k));
    } while (due < rest);
    decoder_shift(d, feed, static_cast<uint32_t>(rest));
    matching_after_shift(d, feed, sink, due - rest);
    return d;
}

// Doublings after which a byte is due (or, matching, the next stop), or bits are needed, or both; `left` is the
// counter less them.
__attribute__((always_inline)) inline void proving_shift_due(Decoder &d, DecoderFeed *feed, Proving &proving,
                                                             uint32_t count, int32_t left) {
    ProofSink *sink = proving.sink;
    const int32_t before = left + static_cast<int32_t>(count);
    if (__builtin_expect(sink->matching != 0, 1)) {
        d.bits = before + sink->bits_over;
        const int32_t due = before + sink->room_over;
        if (__builtin_expect(due >= static_cast<int32_t>(count), 1)) {
            decoder_shift(d, feed, count);
            proving.left = matching_after_shift(d, feed, sink, due - static_cast<int32_t>(count));
            return;
        }
        d = matching_stop(d, feed, sink, static_cast<int32_t>(count), due);
        proving.left = sink->left_then;
        return;
    }
    Tracked t = proving_registers(d, sink, before);
    decoder_shift(d, feed, count);
    tracked_shift(t, sink, count);
    proving_settle(proving, d, t);
}

// `count` doublings of the decoder, and proving, of the tracked encoder.
template <bool Prove>
__attribute__((always_inline)) inline void shift_both(Decoder &d, DecoderFeed *feed, Proving &proving, uint32_t count) {
    if constexpr (!Prove) {
        decoder_shift(d, feed, count);
    } else {
        const int32_t left = proving.left - static_cast<int32_t>(count);
        if (__builtin_expect(left >= 0, 1)) {
            d.c <<= count;
            d.a <<= count;
            proving.left = left;
            return;
        }
        proving_shift_due(d, feed, proving, count, left);
    }
}

// One decision, without a branch on its outcome; returns 1 for an LPS. The
// path from the slot to the next context is kept short: the comparison takes
// the slot as it is (C with all ones below it cannot tie with Qe), and the
// pixel is the slot's mps flipped by the result.
template <bool Prove>
__attribute__((always_inline)) inline uint32_t decoder_decide(Decoder &d, DecoderFeed *feed, Slot *slot,
                                                              Proving &proving) {
    const Slot current = *slot;
    const uint64_t qe = slot_qe_high(current);
    const MpsChoice<uint64_t> mps{d.c - qe, d.a - qe};
    uint64_t a = qe;  // an LPS: the interval becomes Qe, the code register stays
    const uint32_t lps = decide_below(d.c | 0xFFFFFFFFull, current, mps, &d.c, &a);
    d.a = a;
    const uint32_t count = renorm_count(a);
    const Slot next = slot_next(current, lps);
    *slot = count != 0 ? next : current;
    shift_both<Prove>(d, feed, proving, count);
    return lps;
}

template <bool Prove>
__attribute__((always_inline)) inline int decoder_decode(Decoder &d, DecoderFeed *feed, Slot *slot, Proving &proving) {
    const uint32_t mps = slot_mps(*slot);
    return static_cast<int>(mps ^ decoder_decide<Prove>(d, feed, slot, proving));
}

// Up to `count` decisions of one context for as long as they are its MPS;
// returns how many were.
template <bool Prove>
__attribute__((always_inline)) inline int32_t decoder_mps_stretch(Decoder &d, DecoderFeed *feed, Slot *slot,
                                                                  int32_t count, Proving &proving) {
    int32_t done = 0;
    while (done < count) {
        const uint64_t qe = slot_qe_high(*slot);
        // Most stretches end before the next renormalisation and before C
        // falls below Qe: every decision is the MPS, and no division is needed.
        const uint64_t span = static_cast<uint64_t>(count - done) * qe;
        if (span <= d.a - (uint64_t{kMinA} << 32) && span <= d.c) {
            d.c -= span;
            d.a -= span;
            return count;
        }
        // Decisions until C falls below Qe, and until the next renormalisation.
        const uint32_t before_lps = divide_by_qe(decoder_c(d), slot_state(*slot));
        if (before_lps == 0) break;
        const uint32_t to_renorm = divide_by_qe(decoder_a(d) - kMinA, slot_state(*slot)) + 1u;
        const uint32_t take = std::min({static_cast<uint32_t>(count - done), before_lps, to_renorm});
        d.c -= take * qe;
        d.a -= take * qe;
        done += static_cast<int32_t>(take);
        if (take == to_renorm) {
            const uint32_t doublings = renorm_count(d.a);
            shift_both<Prove>(d, feed, proving, doublings);
            *slot = slot_after_mps(*slot);
        } else if (take == before_lps) {
            break;  // the next decision is the LPS
        }
    }
    return done;
}

// The pixels of one line of width 3 or more, into a cleared line; true if any is black. Singles: the single
// pixels in assembler (core/decode_singles_x86_64.h), for the bmi build's plain decode.
template <bool Prove, bool Singles = false>
__attribute__((always_inline)) inline bool decode_wide_line(Decoder &coder, DecoderFeed *feed_in, Slot *slots,
                                                            uint32_t &context, uint8_t *line, const uint8_t *above,
                                                            int32_t width, Proving &proving) {
    DecoderFeed &feed = *feed_in;
    const int32_t line_bytes = (width + 7) / 8;
    const int32_t last = width - 3;
    bool black = false;
    int32_t x = 0;
    // Below a white line, from the all-white context, the line is one stretch of white up to its last two
    // pixels or its first LPS: taken here whole, before any window. After an LPS the windows go on from it
    // (their first stretch takes no decision, and the LPS is a single pixel).
    if (above == nullptr && context == kWhiteContext && slot_mps(slots[kWhiteContext]) == 0)
        x = decoder_mps_stretch<Prove>(coder, &feed, &slots[kWhiteContext], last + 1, proving);
    while (x <= last) {
        const int32_t n = std::min(kWindow, last + 1 - x);
        // Bit 63: the upper-right pixel of the pixel after the one being
        // decoded, which becomes bit 2 of the next context.
        uint64_t up = above != nullptr ? load_pixels(above, line_bytes, x + 3) : 0;
        uint64_t out = 0;     // the window's decoded pixels, the latest in bit 0
        int32_t left = n;     // pixels of the window not yet decoded
        int32_t leaving = 0;  // a stretch that runs on past the window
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
                    const int32_t done = decoder_mps_stretch<Prove>(coder, &feed, slot, run, proving);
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
#if ABIC_DECODE_SINGLES_ASM
            if constexpr (Singles) {
                do {
                    decode_singles(coder, &feed, slots, context, up, out, left);
                    if (coder.bits < 0) decoder_shift(coder, &feed, 0);  // the stream bits of the last doublings
                } while (left > 0 && ((context + 1) & 0x7Eu) != 0);
                if (left == 0) break;
                continue;
            }
#endif
            do {
                Slot *slot = &slots[context];
                // The next context less its bit 0, with the mps in bit 0; an LPS flips it.
                uint32_t base = (kShifted[context] + (static_cast<uint32_t>(up >> 63) << 2)) ^ slot_mps(*slot);
                up <<= 1;
                // Kept whole, so that the decision's result is a single xor away from the next context.
                asm("" : "+r"(base));
                const uint32_t next_context = base ^ decoder_decide<Prove>(coder, &feed, slot, proving);
                out = out * 2 + (next_context & 1u);
                --left;
                context = next_context;
            } while (left > 0 && ((context + 1) & 0x7Eu) != 0);
            if (left == 0) break;
        }
        const int32_t i = n - left;
        if (out != 0) {
            or_pixels(line, line_bytes, x, i, out << (64 - i));
            black = true;
        }
        if (leaving > 0) {
            if (leaving_black) {
                set_pixels(line, x + i, leaving);
                black = true;
            }
            x += i + leaving;
            context = (leaving_black ? kAfterBlack : 0u) | static_cast<uint32_t>(upper_right(line, above, width, x))
                                                               << 2;
        } else {
            x += n;
            // Past the window's end bit 2 may come from the current line.
            context = (context & ~4u) | static_cast<uint32_t>(upper_right(line, above, width, x)) << 2;
        }
    }
    for (; x < width; ++x) {
        const int bit = decoder_decode<Prove>(coder, &feed, &slots[context], proving);
        if (bit != 0) {
            set_pixel(line, x);
            black = true;
        }
        context = ((context & 0x3D) << 1) | static_cast<uint32_t>(bit) |
                  static_cast<uint32_t>(upper_right(line, above, width, x + 1)) << 2;
    }
    return black;
}

// One line of the fast decoder: the registers live in locals for the line and
// go back to the decoder's record at its end. The line is cleared here, so
// white pixels are written once, as its zeros; only black ones are set after
// that. A line above with no black pixel reads as no line at all (white), so
// the next line below a blank one has no word of it to scan. Proving, the
// tracked encoder's registers live in locals too.
template <bool Prove, bool Singles = false>
__attribute__((always_inline)) inline void decode_line_fast(LineDecoder *state, uint8_t *line, const uint8_t *above,
                                                            LineProof *proof) {
    const int32_t width = state->width;
    ProofSink sink{};
    Proving proving{};
    if constexpr (Prove) {
        sink = ProofSink{state->source.data, state->source.length, proof->written, proof->first_difference};
        proving.sink = &sink;
        const Decoder start{state->c, state->a, state->bits};
        if (proof->first_difference < 0 && state->c < state->a) {
            sink.matching = 1;
            proving.left = matching_settle(&sink, start, proof_find_next(&sink, proof->written, 19 - proof->ct));
        } else {
            proving_settle(proving, start, tracked_from(proof->c, proof->ct));
        }
    }
    std::memset(line, 0, static_cast<size_t>((width + 7) / 8));
    DecoderFeed feed{&state->source, state->after_ff};
    Decoder coder{state->c, state->a, state->bits};
    Slot *slots = state->slots;
    uint32_t context = state->context;
    bool black = false;
    if (width < 3) {
        // Narrow lines: bits 0 and 1 of the context alone, as the plain path has them.
        for (int32_t x = 0; x < width; ++x) {
            const int bit = decoder_decode<Prove>(coder, &feed, &slots[context], proving);
            if (bit != 0) set_pixel(line, x);
            context = ((context & 0x3D) << 1) | static_cast<uint32_t>(bit);
        }
    } else {
        black = decode_wide_line<Prove, Singles>(coder, &feed, slots, context, line,
                                                 state->above_white != 0 ? nullptr : above, width, proving);
    }
    state->above_white = black ? 0 : 1;
    Tracked tracked{};
    if constexpr (Prove) {
        if (sink.matching != 0) {
            coder.bits = proving.left + sink.bits_over;
            tracked = matching_registers(coder, &feed, &sink);
        } else {
            tracked = proving_registers(coder, &sink, proving.left);
        }
    }
    state->c = coder.c;
    state->a = coder.a;
    state->bits = coder.bits;
    state->after_ff = feed.after_ff;
    state->context = context;
    if constexpr (Prove) {
        proof->c = tracked_c(tracked);
        proof->ct = tracked_ct(tracked);
        proof->written = sink.written;
        proof->first_difference = sink.first_difference;
    }
}

template <bool Singles>
__attribute__((always_inline)) inline int decode_lines_fast(const uint8_t *stream, int32_t stream_size, uint8_t *planes,
                                                            int32_t alignment, int32_t width, int32_t lines) {
    const int32_t stride = plane_stride(alignment, width);
    const int32_t line_bytes = (width + 7) / 8;
    LineDecoder state;
    line_decoder_init(&state, stream, stream_size, width, false);
    for (int32_t l = 0; l < lines && width > 0; ++l) {  // lines of no pixels decode nothing
        uint8_t *line = planes + static_cast<int64_t>(l) * stride;
        std::memset(line + line_bytes, 0, static_cast<size_t>(stride - line_bytes));  // the row padding
        decode_line_fast<false, Singles>(&state, line, l > 0 ? line - stride : nullptr, nullptr);
    }
    return 0;
}

}  // namespace

void line_decoder_init(LineDecoder *decoder, const uint8_t *stream, int32_t stream_size, int32_t width, bool quiet) {
    decoder->source = byte_source(stream, stream_size, quiet);
    QDecoder start{};
    qcoder_init_decoder(&start, &decoder->source);
    DecoderFeed feed{};
    const Decoder registers = decoder_from(start, &feed);
    decoder->c = registers.c;
    decoder->a = registers.a;
    decoder->bits = registers.bits;
    decoder->after_ff = feed.after_ff;
    decoder->width = width;
    decoder->context = 0;
    decoder->above_white = 1;
    for (Slot &slot : decoder->slots) slot = kFreshStep;
}

void line_decoder_decode_generic(LineDecoder *decoder, uint8_t *line, const uint8_t *above) {
    decode_line_fast<false>(decoder, line, above, nullptr);
}

ABIC_TARGET_BMI void line_decoder_decode_bmi(LineDecoder *decoder, uint8_t *line, const uint8_t *above) {
    decode_line_fast<false, ABIC_DECODE_SINGLES_ASM != 0>(decoder, line, above, nullptr);
}

void line_proof_init(LineProof *proof) { *proof = LineProof{0, 0, 0, -1}; }

ProofEnd line_proof_end(const LineProof *proof, const uint8_t *stream, int32_t length) {
    const ProofSink flushed = tracked_flush(tracked_from(proof->c, proof->ct),
                                            ProofSink{stream, length, proof->written, proof->first_difference});
    return ProofEnd{flushed.written, flushed.first_difference};
}

void line_decoder_decode_proved_generic(LineDecoder *decoder, LineProof *proof, uint8_t *line, const uint8_t *above) {
    decode_line_fast<true>(decoder, line, above, proof);
}

ABIC_TARGET_BMI void line_decoder_decode_proved_bmi(LineDecoder *decoder, LineProof *proof, uint8_t *line,
                                                    const uint8_t *above) {
    decode_line_fast<true>(decoder, line, above, proof);
}

int abic_decode_lines_generic(const uint8_t *stream, int32_t stream_size, uint8_t *planes, int32_t alignment,
                              int32_t width, int32_t lines) {
    return decode_lines_fast<false>(stream, stream_size, planes, alignment, width, lines);
}

ABIC_TARGET_BMI int abic_decode_lines_bmi(const uint8_t *stream, int32_t stream_size, uint8_t *planes,
                                          int32_t alignment, int32_t width, int32_t lines) {
    return decode_lines_fast<ABIC_DECODE_SINGLES_ASM != 0>(stream, stream_size, planes, alignment, width, lines);
}

}  // namespace abic
