// The probe's sixteen lanes (see abic_probe_lanes.h): a step decodes one pixel in each, in AVX-512 registers.
#include "libabic/src/abic_probe_lanes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "core/bits.h"
#include "core/byte_in.h"
#include "core/byte_proof.h"
#include "core/fast.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
// The lanes need GNU inline assembly, cpuid.h and function-level targets, so other compilers and
// processors get the stubs: available() says false and run() returns 0.
#define ABIC_LANES 1
// The target applies only to functions that carry it, so the rest of the file builds for a plain
// x86-64. Executing such a function on a processor without these extensions faults, which is why
// available() must be asked before run().
#define ABIC_LANES_TARGET __attribute__((target("avx512f,avx512bw,avx512cd,bmi,bmi2,lzcnt")))
#else
#define ABIC_LANES 0
#define ABIC_LANES_TARGET
#endif

namespace abic_library {
namespace {

// A context's word in the lanes: Qe << 16 | state * 2 + mps.
constexpr uint32_t lane_slot(abic::Slot slot) {
    // The 64-bit slot holds Qe in its upper half and state * 2 + mps in bits 17 to 23. Both fit
    // one 32-bit word here, so a gather fetches everything a decision needs.
    return static_cast<uint32_t>(slot >> 32) << 16 | (static_cast<uint32_t>(slot) >> 17 & 0x7F);
}
constexpr abic::Slot line_slot(uint32_t word) {
    // The inverse of lane_slot, which must put mps in two places: inside the index at bit 17 and
    // again at bit 0. The word 0x005A0005 (Qe 0x5A, index 5) becomes 0x5A << 32 | 0xA0000 | 1, and
    // lane_slot turns that back into 0x005A0005.
    return static_cast<uint64_t>(word >> 16) << 32 | (word & 0x7F) << 17 | (word & 1);
}

bool no_ff(uint32_t bytes) {
    const uint32_t inverted = ~bytes;  // a zero byte here is an 0xFF there
    // Subtracting one sets the top bit of a byte that was zero, and the mask drops bytes whose top
    // bit was set already. For 0x12FF3456 the inverse is 0xED00CBA9 and the result 0x00800000, so
    // an 0xFF is reported. The answer does not depend on byte order.
    return ((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0;
}

bool white(const std::vector<uint8_t> &line) {
    return std::all_of(line.begin(), line.end(), [](uint8_t b) { return b == 0; });
}

#if ABIC_LANES
bool processor_has_lanes() {
    // The lambda runs once, on the first call; the language makes that initialisation thread-safe,
    // and later calls only read the result.
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        // This test has to come before xgetbv, which is an illegal instruction when the operating
        // system has not enabled OSXSAVE.
        if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & (1u << 27)) == 0) return false;  // OSXSAVE
        // The operating system keeps the vector registers: XCR0 has SSE, AVX and the AVX-512 state.
        unsigned lo = 0, hi = 0;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        // 0xE6 is bits 1, 2, 5, 6 and 7, and all five must be set: a processor may have AVX-512
        // while the system does not preserve its registers across a context switch.
        if ((lo & 0xE6u) != 0xE6u) return false;
        if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
        const bool avx512 = (b & (1u << 16)) != 0 && (b & (1u << 28)) != 0 && (b & (1u << 30)) != 0;  // F, CD, BW
        const bool bits = (b & (1u << 3)) != 0 && (b & (1u << 8)) != 0;                               // BMI1, BMI2
        if (__get_cpuid(0x80000001u, &a, &b, &c, &d) == 0 || (c & (1u << 5)) == 0) return false;      // LZCNT
        return avx512 && bits;
    }();
    return has;
}
#endif

}  // namespace

bool ProbeLanes::available() {
#if ABIC_LANES
    return processor_has_lanes();
#else
    return false;
#endif
}

// Positions are kept in 32-bit vector elements, so the size must fit an int32_t. The stream is
// only pointed to and has to outlive the object.
ProbeLanes::ProbeLanes(const uint8_t *stream, size_t size, bool proving)
    : stream_(stream), size_(static_cast<int32_t>(size)), proving_(proving) {
    for (int k = 0; k < kLanes; ++k) a_[k] = abic::kMinA;  // an idle lane renormalises nothing
}

int ProbeLanes::free_lane() const {
    // A handed lane is not free either: its result still sits in lane.out until hand_over() or
    // drop() clears the bit.
    const uint32_t idle = ~(busy_ | handed_) & ((1u << kLanes) - 1);
    return idle == 0 ? -1 : __builtin_ctz(idle);
}

// Takes a scan over at the start of a line: unpacks the decoder, the proof's encoder and the
// contexts into lane k's elements of the arrays. Lane k should be one that free_lane() gave. On
// success the line above has been swapped out of the hand-over; on false the lane stays idle and
// the hand-over is untouched.
bool ProbeLanes::start(int k, uint64_t most_lines, size_t tag, LaneHandOver *from) {
    Lane &lane = lanes_[k];
    const abic::LineDecoder &decoder = from->decoder;
    lane.width = static_cast<uint32_t>(decoder.width);
    lane.line_bytes = (lane.width + 7) / 8;
    lane.most_lines = most_lines;
    lane.tag = tag;
    lane.line = from->line;
    lane.x = 0;
    lane.moves = from->moves + 1;
    try {
        // This is the step that may run out of memory, so it comes before the swap and before the
        // busy bit; a failure then leaves nothing to undo.
        lane.current.assign(lane.line_bytes, 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    lane.above.swap(from->above);
    // The line decoder's C is 64 bits: the upper half is the C compared with Qe, the lower half
    // the stream bits still waiting to move up into it. The lanes keep the halves apart as c_ and
    // w_.
    c_[k] = static_cast<uint32_t>(decoder.c >> 32);
    w_[k] = static_cast<uint32_t>(decoder.c);
    a_[k] = static_cast<uint32_t>(decoder.a >> 32);
    bits_[k] = decoder.bits;
    position_[k] = decoder.source.position;
    after_ff_[k] = decoder.after_ff;
    context_[k] = decoder.context;
    encoder_c_[k] = from->proof.c;
    encoder_ct_[k] = from->proof.ct;
    written_[k] = from->proof.written;
    for (int c = 0; c < abic::kContexts; ++c) slots_[k * abic::kContexts + c] = lane_slot(decoder.slots[c]);
    // Reads position_ and after_ff_, so it has to follow their assignment.
    next_word(k);
    busy_ |= 1u << k;
    // Comes last, once the whole state is in place, because give_back_at_start() may return
    // exactly this state after the first line.
    snapshot(k);
    return true;
}

// Abandons the lane, along with a result not yet fetched. Resetting A matters as much as the bits:
// run() shifts every lane by the count it derives from A, busy or not.
void ProbeLanes::drop(int k) {
    busy_ &= ~(1u << k);
    handed_ &= ~(1u << k);
    a_[k] = abic::kMinA;
}

// Keeps the state at the line's start so that a decoded line can be undone. The prefetched word is
// left out, since next_word() derives it from the position.
void ProbeLanes::snapshot(int k) {
    Lane &lane = lanes_[k];
    lane.start_c = c_[k];
    lane.start_w = w_[k];
    lane.start_a = a_[k];
    lane.start_bits = bits_[k];
    lane.start_position = position_[k];
    lane.start_after_ff = after_ff_[k];
    lane.start_context = context_[k];
    lane.start_encoder_c = encoder_c_[k];
    lane.start_encoder_ct = encoder_ct_[k];
    lane.start_written = written_[k];
    std::memcpy(lane.start_slots, slots_ + k * abic::kContexts, sizeof lane.start_slots);
}

namespace {

// A lane's decoder as the line decoder has it, below a line that is not white.
abic::LineDecoder decoder_of(const uint8_t *stream, int32_t size, uint32_t width, uint32_t c, uint32_t w, uint32_t a,
                             int32_t bits, int32_t position, int32_t after_ff, uint32_t context,
                             const uint32_t *slots) {
    abic::LineDecoder decoder{};
    decoder.source = abic::byte_source(stream, size, true);
    decoder.source.position = position;
    decoder.c = static_cast<uint64_t>(c) << 32 | w;
    decoder.a = static_cast<uint64_t>(a) << 32;
    decoder.bits = bits;
    decoder.after_ff = after_ff;
    decoder.width = static_cast<int32_t>(width);
    decoder.context = context;
    // Holds for lines a lane has moved on from, since end_of_line() does not continue below a
    // white one; a line brought in by start() must not be white either.
    decoder.above_white = 0;
    for (int i = 0; i < abic::kContexts; ++i) decoder.slots[i] = line_slot(slots[i]);
    return decoder;
}

}  // namespace

// Ends the lane's work and marks its result as waiting. A non-zero handed_ also stops run() from
// beginning another block. The callers fill in out.decoder, out.proof and out.above beforehand,
// except give_up().
void ProbeLanes::release(int k, uint64_t line, bool ran_out) {
    Lane &lane = lanes_[k];
    lane.out.line = line;
    lane.out.moves = lane.moves;
    lane.out.ran_out = ran_out;
    busy_ &= ~(1u << k);
    handed_ |= 1u << k;
    a_[k] = abic::kMinA;
}

void ProbeLanes::give_back_at_start(int k) {
    Lane &lane = lanes_[k];
    // Rewinds to the snapshot, so the receiver decodes this line again from its first pixel. The
    // pixels in lane.current are discarded, and the line above goes back with the state.
    lane.out.decoder = decoder_of(stream_, size_, lane.width, lane.start_c, lane.start_w, lane.start_a, lane.start_bits,
                                  lane.start_position, lane.start_after_ff, lane.start_context, lane.start_slots);
    lane.out.proof = abic::LineProof{lane.start_encoder_c, lane.start_encoder_ct, lane.start_written, -1};
    lane.out.above.swap(lane.above);
    release(k, lane.line, false);
}

void ProbeLanes::give_back_after_line(int k) {
    Lane &lane = lanes_[k];
    lane.out.decoder = decoder_of(stream_, size_, lane.width, c_[k], w_[k], a_[k], bits_[k], position_[k], after_ff_[k],
                                  context_[k], slots_ + k * abic::kContexts);
    lane.out.proof = abic::LineProof{encoder_c_[k], encoder_ct_[k], written_[k], -1};
    // The finished line is the one above the next, hence current and not above is given, together
    // with lane.line + 1 and the live state.
    lane.out.above.swap(lane.current);
    release(k, lane.line + 1, false);
}

void ProbeLanes::hand_over(int k, LaneHandOver *out) {
    *out = std::move(lanes_[k].out);
    handed_ &= ~(1u << k);
}

// Prepares the four bytes run() will take at the next refill. word_ok_ is set only when four bytes
// remain, the last byte taken was not an 0xFF and none of the four is one, because a byte after an
// 0xFF does not bring a full eight new bits. Otherwise the refill goes through refill_slow().
void ProbeLanes::next_word(int k) {
    const int32_t at = position_[k];
    if (size_ - at >= 4) {
        uint32_t bytes;
        std::memcpy(&bytes, stream_ + at, 4);
        word_[k] = __builtin_bswap32(bytes);
        if (after_ff_[k] == 0 && no_ff(bytes)) {
            word_ok_ |= 1u << k;
            return;
        }
    }
    word_ok_ &= ~(1u << k);
}

// Rebuilds the scalar decoder from the lane's arrays, refills it with the shared routine and
// writes it back, so the arrays must be current: run() spills its registers first and reloads them
// after. Returns true when the source had to invent bytes beyond the stream's end.
bool ProbeLanes::refill_slow(int k) {
    abic::ByteSource source = abic::byte_source(stream_, size_, true);
    source.position = position_[k];
    abic::fast::DecoderFeed feed{&source, after_ff_[k]};
    abic::fast::Decoder d{static_cast<uint64_t>(c_[k]) << 32 | w_[k], static_cast<uint64_t>(a_[k]) << 32, bits_[k]};
    d = abic::fast::decoder_refill_slow(d, &feed);
    c_[k] = static_cast<uint32_t>(d.c >> 32);
    w_[k] = static_cast<uint32_t>(d.c);
    a_[k] = static_cast<uint32_t>(d.a >> 32);
    bits_[k] = d.bits;
    position_[k] = source.position;
    // The vector refill has no need to update this flag: it takes only words without an 0xFF, and
    // only while the flag is 0.
    after_ff_[k] = feed.after_ff;
    next_word(k);
    return source.invented != 0;
}

void ProbeLanes::give_up(int k) { release(k, lanes_[k].line, true); }

// Shifts one lane's encoder by count with the scalar routine and tells whether each byte written
// on the way matched the stream. An MPS's Qe must already be in encoder_c_, as run() has it before
// the spill.
bool ProbeLanes::prove_slow(int k, int32_t count) {
    abic::fast::ProofSink sink{stream_, size_, written_[k], -1};
    abic::fast::Tracked tracked = abic::fast::tracked_from(encoder_c_[k], encoder_ct_[k]);
    tracked = abic::fast::tracked_shift_slow(tracked, &sink, count);
    encoder_c_[k] = abic::fast::tracked_c(tracked);
    encoder_ct_[k] = abic::fast::tracked_ct(tracked);
    written_[k] = sink.written;
    return sink.first_difference < 0;
}

// The upper-right pixels of pixels x + 1 .. x + n (n <= 16), the first in bit 15: the line above
// two to the right up to pixel W - 3, then pixels 0, 1 and 2 of this line (the wrap, and the next
// line's first pixel, whose line above is this one).
uint32_t ProbeLanes::up_bits(const Lane &lane, int32_t n) const {
    const int32_t x = lane.x;
    const auto width = static_cast<int32_t>(lane.width);
    // Taken only with n at 16, since a shorter block ends at the line's end. The last pixel read
    // is x + 18, at most width - 1.
    if (x + n <= width - 3) {
        return static_cast<uint32_t>(
            abic::load_pixels(lane.above.data(), static_cast<int32_t>(lane.line_bytes), x + 3) >> 48);
    }
    uint32_t bits = 0;
    for (int32_t i = 0; i < n; ++i) {
        // With width 20, x 16 and n 4, p runs from 17 to 20: p 17 reads pixel 19 above, and 18, 19
        // and 20 read pixels 0, 1 and 2 of the current line. Those must be decoded by then, which
        // holds from the second block on; the first block stays clear of the wrap from width 19
        // up.
        const int32_t p = x + 1 + i;
        const int bit = p <= width - 3 ? abic::pixel_at(lane.above.data(), p + 2)
                                       : abic::pixel_at(lane.current.data(), p - (width - 2));
        bits |= static_cast<uint32_t>(bit) << (15 - i);
    }
    return bits;
}

void ProbeLanes::end_of_line(int k) {
    Lane &lane = lanes_[k];
    // The scanner computes white and repeated lines many at a time, and settled ones (which take
    // next to no bits of the stream) eight pixels at a time: it takes them from here.
    const int64_t bytes_taken = position_[k] - lane.start_position;
    // The first test is for less than one bit per 16 pixels. At width 1728, 13 bytes give 1664 and
    // the line goes back, while 14 give 1792 and it may stay.
    if (bytes_taken * 8 * 16 < static_cast<int64_t>(lane.width) || white(lane.current) || lane.current == lane.above) {
        give_back_at_start(k);
        return;
    }
    if (position_[k] == size_ || lane.line + 2 >= lane.most_lines) {
        give_back_after_line(k);
        return;
    }
    ++lane.line;
    lane.x = 0;
    lane.above.swap(lane.current);
    // run() only ORs black pixels in, so a reused buffer has to start all white.
    std::fill(lane.current.begin(), lane.current.end(), 0);
    snapshot(k);
}

#if ABIC_LANES

// GCC 12 takes the undefined first operand of some AVX-512 intrinsics (shifts by a constant, among
// others) for a variable used uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// The word after a renormalisation: index (state * 2 + mps) * 2 + lps, 120 of 128 used.
constexpr std::array<uint32_t, 128> make_next() {
    std::array<uint32_t, 128> next{};
    // The 8 entries past the 120 stay zero; no valid state leads to them.
    for (size_t i = 0; i < 4 * abic::kStates; ++i) next[i] = lane_slot(abic::kSteps[i]);
    return next;
}
// The aligned 64-byte loads in run() require this alignment.
alignas(64) constexpr std::array<uint32_t, 128> kNext = make_next();

// Byte order reversed in every word.
ABIC_LANES_TARGET inline __m512i swap_bytes(__m512i v) {
    // The shuffle works within each 128-bit quarter, so the same 16 indices are repeated: byte 0
    // of a word takes byte 3, and so on.
    const __m512i order = _mm512_set4_epi32(0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203);
    return _mm512_shuffle_epi8(v, order);
}

}  // namespace

// Advances all busy lanes in blocks of up to 16 pixels and returns the mask of lanes with a result
// to fetch. It may return 0 with lanes still busy, after 256 blocks (at most 4096 pixels a lane),
// and is then to be called again. With a result still waiting it decodes nothing.
ABIC_LANES_TARGET uint32_t ProbeLanes::run() {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i four = _mm512_set1_epi32(4);
    const __m512i thirty_two = _mm512_set1_epi32(32);
    const __m512i nineteen = _mm512_set1_epi32(19);
    const __m512i low_byte = _mm512_set1_epi32(0xFF);
    // Clears bit 1 of the context before it moves up, which leaves bit 2 free for the new
    // upper-right pixel; bit 6 falls out as well, so a context stays within 0 to 127.
    const __m512i keep = _mm512_set1_epi32(0x3D);
    const __m512i ones_bytes = _mm512_set1_epi32(0x01010101);
    const __m512i high_bits = _mm512_set1_epi32(static_cast<int32_t>(0x80808080u));
    const __m512i size = _mm512_set1_epi32(size_);
    const __m512i seven = _mm512_set1_epi32(7);
    const __m512i twelve = _mm512_set1_epi32(12);
    const __m512i thirteen = _mm512_set1_epi32(13);
    const __m512i sign_bit = _mm512_set1_epi32(static_cast<int32_t>(0x80000000u));
    const __m512i below_byte = _mm512_set1_epi32(0x7FFFFF);
    const __m512i carry_slot = _mm512_set1_epi32(0x800000);
    const bool proving = proving_;
    // Lane k's contexts start at k * kContexts. The ranges do not overlap, so a scatter has no
    // conflicts between lanes.
    const __m512i base = _mm512_mullo_epi32(_mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                                            _mm512_set1_epi32(abic::kContexts));
    // Evens and odds pick the lower and the upper half of eight plus eight 64-bit pairs: the slots
    // for pixel 0 and for pixel 1.
    const __m512i evens = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odds = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
    const __m512i next0 = _mm512_load_si512(kNext.data());
    const __m512i next1 = _mm512_load_si512(kNext.data() + 16);
    const __m512i next2 = _mm512_load_si512(kNext.data() + 32);
    const __m512i next3 = _mm512_load_si512(kNext.data() + 48);
    const __m512i next4 = _mm512_load_si512(kNext.data() + 64);
    const __m512i next5 = _mm512_load_si512(kNext.data() + 80);
    const __m512i next6 = _mm512_load_si512(kNext.data() + 96);
    const __m512i next7 = _mm512_load_si512(kNext.data() + 112);
    const auto *bytes = reinterpret_cast<const int *>(stream_);
    int *slots = reinterpret_cast<int *>(slots_);

    for (int blocks = 0; blocks < 256 && busy_ != 0 && handed_ == 0; ++blocks) {
        alignas(64) int32_t steps[kLanes];
        alignas(64) uint32_t up[kLanes];
        for (int k = 0; k < kLanes; ++k) {
            if ((busy_ >> k & 1) == 0) {
                steps[k] = 0;
                up[k] = 0;
                continue;
            }
            const Lane &lane = lanes_[k];
            // A block never crosses a line's end, so the lanes need not have the same width or
            // column. A busy lane has x below its width, hence at least one step.
            steps[k] = std::min<int32_t>(16, static_cast<int32_t>(lane.width) - lane.x);
            up[k] = up_bits(lane, steps[k]);
        }
        // The lanes' arrays into registers and back (macros: a lambda would not take the
        // function's AVX-512 target).
#define ABIC_LANES_LOAD()                            \
    do {                                             \
        c = _mm512_load_si512(c_);                   \
        w = _mm512_load_si512(w_);                   \
        a = _mm512_load_si512(a_);                   \
        bits = _mm512_load_si512(bits_);             \
        position = _mm512_load_si512(position_);     \
        context = _mm512_load_si512(context_);       \
        word = _mm512_load_si512(word_);             \
        word_ok = static_cast<__mmask16>(word_ok_);  \
        encoder_c = _mm512_load_si512(encoder_c_);   \
        encoder_ct = _mm512_load_si512(encoder_ct_); \
        written = _mm512_load_si512(written_);       \
    } while (false)
        __m512i c, w, a, bits, position, context, word, encoder_c, encoder_ct, written;
        __mmask16 word_ok;
        ABIC_LANES_LOAD();
        __m512i left = _mm512_load_si512(steps);
        __m512i upper = _mm512_load_si512(up);
        __m512i out = zero;
#define ABIC_LANES_SPILL()                           \
    do {                                             \
        _mm512_store_si512(c_, c);                   \
        _mm512_store_si512(w_, w);                   \
        _mm512_store_si512(a_, a);                   \
        _mm512_store_si512(bits_, bits);             \
        _mm512_store_si512(position_, position);     \
        _mm512_store_si512(context_, context);       \
        _mm512_store_si512(word_, word);             \
        word_ok_ = word_ok;                          \
        _mm512_store_si512(encoder_c_, encoder_c);   \
        _mm512_store_si512(encoder_ct_, encoder_ct); \
        _mm512_store_si512(written_, written);       \
    } while (false)
        __mmask16 spoiled = 0;  // lanes whose encoder wrote a byte that is not the stream's
        // The slot of each lane's next decision. The two a decision may lead to (the next context
        // less the pixel, and with it) lie side by side and are read as one word, before the
        // decision is known and before it writes its own slot: a decision that renormalised and
        // leads to its own context again takes the slot it wrote.
        __m512i current = _mm512_mask_i32gather_epi32(zero, _mm512_cmpgt_epi32_mask(left, zero),
                                                      _mm512_add_epi32(base, context), slots, 4);
        for (int i = 0; i < 16; ++i) {
            // Lanes that are idle, finished with their block or stopped have left at 0 and drop
            // out of the masks.
            const __mmask16 live = _mm512_cmpgt_epi32_mask(left, zero);
            if (live == 0) break;
            const __m512i index = _mm512_add_epi32(base, context);
            const __m512i up_bit = _mm512_and_si512(_mm512_srli_epi32(upper, 15), one);
            upper = _mm512_slli_epi32(upper, 1);
            const __m512i moved =
                _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(context, keep), 1), _mm512_slli_epi32(up_bit, 2));
            // Bit 0 of moved is clear, so this is the slot for pixel 0 and the element after it
            // the slot for pixel 1.
            const __m512i pair_index = _mm512_add_epi32(base, moved);
            const __m512i pairs_low = _mm512_mask_i32gather_epi64(zero, static_cast<__mmask8>(live),
                                                                  _mm512_castsi512_si256(pair_index), slots, 4);
            const __m512i pairs_high = _mm512_mask_i32gather_epi64(zero, static_cast<__mmask8>(live >> 8),
                                                                   _mm512_extracti64x4_epi64(pair_index, 1), slots, 4);
            const __m512i slot = current;
            const __m512i qe = _mm512_srli_epi32(slot, 16);
            // An LPS when C is below Qe: the interval becomes Qe; an MPS takes Qe from both.
            const __mmask16 lps = _mm512_mask_cmplt_epu32_mask(live, c, qe);
            // With C 0x300, A 0x1200 and Qe 0x400, C is below Qe: an LPS, and A becomes 0x400.
            // With C 0x900 it is an MPS, leaving C 0x500 and A 0xE00.
            const __mmask16 mps = static_cast<__mmask16>(live & ~lps);
            c = _mm512_mask_sub_epi32(c, mps, c, qe);
            a = _mm512_mask_sub_epi32(a, mps, a, qe);
            a = _mm512_mask_mov_epi32(a, lps, qe);
            // The doublings that bring A back to 0x1000: 0x0A00 has 20 leading zeros, so one
            // doubling gives 0x1400. From 0x1000 to 0x1FFF the count is 0. A must stay below
            // 0x2000, or the count would be negative.
            const __m512i count = _mm512_sub_epi32(_mm512_lzcnt_epi32(a), nineteen);
            const __mmask16 renormalise = _mm512_mask_cmpneq_epi32_mask(live, count, zero);
            const __m512i lps_bit = _mm512_maskz_mov_epi32(lps, one);
            // The context's next word, from the 128 of kNext in eight registers.
            const __m512i row = _mm512_and_si512(slot, low_byte);
            const __m512i step = _mm512_add_epi32(_mm512_add_epi32(row, row), lps_bit);
            // Each permute picks by the low five bits of step; bits 5 and 6 then choose among the
            // four results. Step 37 is element 5 of next2, entry 32 + 5.
            const __m512i low = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(step, thirty_two),
                                                        _mm512_permutex2var_epi32(next0, step, next1),
                                                        _mm512_permutex2var_epi32(next2, step, next3));
            const __m512i high = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(step, thirty_two),
                                                         _mm512_permutex2var_epi32(next4, step, next5),
                                                         _mm512_permutex2var_epi32(next6, step, next7));
            const __m512i next =
                _mm512_mask_blend_epi32(_mm512_test_epi32_mask(step, _mm512_set1_epi32(64)), low, high);
            _mm512_mask_i32scatter_epi32(slots, renormalise, index, next, 4);
            // The pixel, and the next context: this one moved on, the pixel, the next upper-right pixel.
            const __m512i pixel = _mm512_xor_si512(_mm512_and_si512(slot, one), lps_bit);
            // An LPS flips the context's likelier pixel. With moved's bit 0 clear, the OR selects
            // one of the two slots read ahead.
            const __m512i next_context = _mm512_or_si512(moved, pixel);
            const __mmask16 again = _mm512_mask_cmpeq_epi32_mask(renormalise, next_context, context);
            current = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(pixel, one),
                                              _mm512_permutex2var_epi32(pairs_low, evens, pairs_high),
                                              _mm512_permutex2var_epi32(pairs_low, odds, pairs_high));
            // In a white area context 0 leads back to context 0, and the pair was read before the
            // scatter above: without this, the next decision would use the old Qe and state.
            current = _mm512_mask_mov_epi32(current, again, next);
            context = _mm512_mask_mov_epi32(context, live, next_context);
            out = _mm512_mask_or_epi32(out, live, _mm512_add_epi32(out, out), pixel);
            left = _mm512_mask_sub_epi32(left, live, left, one);
            if (proving) {
                // The encoder of the decisions: an MPS adds Qe to its C, and it doubles with the decoder, a byte
                // due at the shift that finds CT at 19 (qcoder_put_due_byte): compared with the stream's byte.
                encoder_c = _mm512_mask_add_epi32(encoder_c, mps, encoder_c, qe);
                // With CT 17, a count of 2 ends at 19 and nothing is due; a count of 3 has its
                // third shift find CT at 19, so a byte is due.
                const __m512i ct_after = _mm512_add_epi32(encoder_ct, count);
                const __mmask16 due = _mm512_mask_cmpgt_epi32_mask(live, ct_after, nineteen);
                const auto plain = static_cast<__mmask16>(live & ~due);
                encoder_c = _mm512_mask_sllv_epi32(encoder_c, plain, encoder_c, count);
                encoder_ct = _mm512_mask_mov_epi32(encoder_ct, plain, ct_after);
                if (due != 0) {
                    const __m512i ahead = _mm512_sub_epi32(nineteen, encoder_ct);  // shifts before the due one
                    // In that case ahead is 2 and after is 0: two shifts, the due one, then none.
                    const __m512i after = _mm512_sub_epi32(_mm512_sub_epi32(count, ahead), one);
                    const __m512i v = _mm512_sllv_epi32(encoder_c, ahead);  // C as the byte is due
                    // Bit 31, a carry into the byte before, is written as 0xFF and the next byte's carry slot.
                    const __mmask16 carry = _mm512_mask_test_epi32_mask(due, v, sign_bit);
                    const __m512i byte =
                        _mm512_mask_mov_epi32(_mm512_and_si512(_mm512_srli_epi32(v, 23), low_byte), carry, low_byte);
                    // The plain byte can be 0xFF as well as the carried one, and both shorten the
                    // way to the next byte: CT restarts at 13 instead of 12, so 7 shifts instead
                    // of 8.
                    const __mmask16 ff = _mm512_mask_cmpeq_epi32_mask(due, byte, low_byte);
                    const __m512i kept = _mm512_mask_or_epi32(_mm512_and_si512(v, below_byte), carry,
                                                              _mm512_and_si512(v, below_byte), carry_slot);
                    // One byte on the way, well inside the stream: here; the others one lane at a time.
                    const __mmask16 fast = _mm512_mask_cmplt_epi32_mask(
                        _mm512_mask_cmple_epi32_mask(due, _mm512_add_epi32(written, four), size), after, seven);
                    // The gather reads four bytes per lane though one is wanted, hence the bound
                    // of written + 4 in the mask. Fewer than 7 shifts left over means that no
                    // second byte falls due, even after an 0xFF.
                    const __m512i there =
                        _mm512_and_si512(_mm512_mask_i32gather_epi32(zero, fast, written, bytes, 1), low_byte);
                    spoiled |= _mm512_mask_cmpneq_epi32_mask(fast, there, byte);
                    encoder_c = _mm512_mask_sllv_epi32(encoder_c, fast, kept, _mm512_add_epi32(after, one));
                    encoder_ct = _mm512_mask_mov_epi32(
                        encoder_ct, fast, _mm512_add_epi32(after, _mm512_mask_mov_epi32(twelve, ff, thirteen)));
                    written = _mm512_mask_add_epi32(written, fast, written, one);
                    const auto slow = static_cast<__mmask16>(due & ~fast);
                    if (slow != 0) {
                        // prove_slow() works on the arrays, so the registers go out and come back
                        // around it. The decoder's own shifts by count have not happened yet and
                        // still follow below.
                        ABIC_LANES_SPILL();
                        alignas(64) int32_t counts[kLanes];
                        _mm512_store_si512(counts, count);
                        for (uint32_t m = slow; m != 0; m &= m - 1) {
                            const int k = __builtin_ctz(m);
                            if (!prove_slow(k, counts[k])) spoiled |= static_cast<__mmask16>(1u << k);
                        }
                        ABIC_LANES_LOAD();
                    }
                    left = _mm512_mask_mov_epi32(left, spoiled, zero);
                }
            }
            // The doublings: C's bits move up out of the waiting ones.
            c = _mm512_or_si512(_mm512_sllv_epi32(c, count), _mm512_srlv_epi32(w, _mm512_sub_epi32(thirty_two, count)));
            // These shifts are not masked by live: idle and finished lanes stay put only because
            // their A gives a count of 0. In the line above, that count means a right shift by 32,
            // which the vector instruction defines as 0, unlike the C++ operator.
            w = _mm512_sllv_epi32(w, count);
            a = _mm512_sllv_epi32(a, count);
            bits = _mm512_sub_epi32(bits, count);
            const __mmask16 need = _mm512_mask_cmplt_epi32_mask(live, bits, zero);
            if (need == 0) continue;
            // Four bytes at once where no 0xFF is among them and the stream has them, as the line
            // decoder takes them; their bits go in below the ones still waiting.
            const __mmask16 whole = static_cast<__mmask16>(need & word_ok);
            if (whole != 0) {
                // With 2 bits waiting and a count of 5, bits is -3: the word's top 3 bits fill the
                // low end of C, the other 29 go to the top of w, and bits becomes 29.
                const __m512i short_by = _mm512_sub_epi32(zero, bits);
                c = _mm512_mask_or_epi32(c, whole, c, _mm512_srlv_epi32(word, _mm512_sub_epi32(thirty_two, short_by)));
                w = _mm512_mask_or_epi32(w, whole, w, _mm512_sllv_epi32(word, short_by));
                bits = _mm512_mask_add_epi32(bits, whole, bits, thirty_two);
                position = _mm512_mask_add_epi32(position, whole, position, four);
                // Checked against the advanced position, so the gather for the following word
                // stays within the stream.
                const __mmask16 room = _mm512_mask_cmple_epi32_mask(whole, _mm512_add_epi32(position, four), size);
                const __m512i raw = _mm512_mask_i32gather_epi32(zero, room, position, bytes, 1);
                const __m512i inverted = _mm512_xor_si512(raw, _mm512_set1_epi32(-1));
                const __mmask16 has_ff =
                    _mm512_test_epi32_mask(_mm512_and_si512(_mm512_sub_epi32(inverted, ones_bytes), raw), high_bits);
                word = _mm512_mask_mov_epi32(word, whole, swap_bytes(raw));
                // Lanes that took no word keep their flag. The others get the same test as in
                // next_word(); their after_ff_ is known to be 0.
                word_ok = static_cast<__mmask16>((word_ok & ~whole) | (room & ~has_ff));
            }
            const __mmask16 slow = static_cast<__mmask16>(need & ~whole);
            if (slow == 0) continue;
            ABIC_LANES_SPILL();
            alignas(64) int32_t still[kLanes];
            // give_up() works on the lane's arrays, but left exists only in a register, so a
            // stopped lane has to be zeroed in this copy.
            _mm512_store_si512(still, left);
            for (uint32_t m = slow; m != 0; m &= m - 1) {
                const int k = __builtin_ctz(m);
                if (refill_slow(k)) {
                    give_up(k);
                    still[k] = 0;
                }
            }
            left = _mm512_load_si512(still);
            // Also brings in the A that give_up() reset, so that a stopped lane no longer shifts
            // in the rest of the block.
            ABIC_LANES_LOAD();
        }
        ABIC_LANES_SPILL();
        // Has to follow the spill, which would otherwise overwrite the reset A. Masking with busy_
        // skips lanes that a refill has already given up in this block.
        for (uint32_t m = spoiled & busy_; m != 0; m &= m - 1) give_up(__builtin_ctz(m));
        alignas(64) uint32_t decoded[kLanes];
        alignas(64) int32_t still[kLanes];
        _mm512_store_si512(decoded, out);
        _mm512_store_si512(still, left);
        for (uint32_t m = busy_; m != 0; m &= m - 1) {
            const int k = __builtin_ctz(m);
            Lane &lane = lanes_[k];
            const int32_t n = steps[k] - still[k];
            if (decoded[k] != 0)
                abic::or_pixels(lane.current.data(), static_cast<int32_t>(lane.line_bytes), lane.x, n,
                                static_cast<uint64_t>(decoded[k]) << (64 - n));
            lane.x += n;
            // The line's pixels are complete only after the OR above, and end_of_line() compares
            // them. It may clear the lane's busy bit, which the loop's own copy in m tolerates.
            if (lane.x == static_cast<int32_t>(lane.width)) end_of_line(k);
        }
    }
    return handed_;
}
#undef ABIC_LANES_SPILL
#undef ABIC_LANES_LOAD

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#else

// Keeps the class linkable where there are no lanes; a return of 0 says that no lane has a result.
uint32_t ProbeLanes::run() { return 0; }

#endif

}  // namespace abic_library
