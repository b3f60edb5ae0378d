// The bilevel plane coder: lines of pixels to one ABIC stream and back.
//
// Every pixel is one decision of the Q-coder, under a context formed from
// seven earlier pixels of the raster sequence (n = line * W + x):
//
//        x-2  x-1   x   x+1  x+2
//       +----+----+----+----+----+
//  L-1  | 64 | 32 | 16 |  8 |  4 |      (bit values of the context)
//       +----+----+----+----+----+
//  L    |  2 |  1 |  ? |
//       +----+----+----+
//
// The positions are n-1, n-2, n-W+2, n-W+1, n-W, n-W-1, n-W-2, so near the
// line ends they wrap with the raster sequence instead of stopping at the
// edge: pixel 0 sees the end of line L-1 as its left neighbours (and the end
// of line L-2 above those), pixels W-2 and W-1 see the start of their own
// line as their upper right. Lines before the first are white (0).
//
// The context is never gathered anew: after each pixel it shifts (bits 0 and
// 2..5 move up one place, bits 1 and 6 fall off), the pixel just coded enters
// bit 0, and a cursor running W-2 pixels behind supplies bit 2. The cursor
// runs along line L-1 from pixel 2 to W-1, then jumps to pixel 0 of line L.
//
// Lines narrower than 3 pixels have no earlier pixel at n-W+2; both sides
// then use the two previous pixels of the raster sequence alone (bits 0 and
// 1), bits 2 to 6 staying 0.
//
// A 16-level image is coded as one plane buffer of four times the height;
// the first lines of each plane take their context from the last lines of
// the plane before, as consecutive lines do.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/geometry.h"  // plane_stride
#include "core/qcoder.h"

namespace abic {

inline constexpr int kContexts = 128;

// The fast paths' context state in one word (a Slot): the mps in bit 0, from
// bit 17 on its row of the probability table (state * 2 + mps), and Qe in
// bits 32..43, where the decoder compares it with C as it stands in its
// register. kSteps[row * 2 + lps] is the word after a renormalisation that
// followed an MPS (lps 0) or an LPS (1).
using Slot = uint64_t;

[[nodiscard]] constexpr Slot step_slot(int state, int mps) {
    return static_cast<uint64_t>(kQe[state]) << 32 | static_cast<uint32_t>(2 * state + mps) << 17 |
           static_cast<uint32_t>(mps);
}

// The encoder's context state in one word (an EncoderSlot): Qe in bits 32..43
// as in a Slot, and below them 4 * state + 3 * mps, the mps in bits 0 and 1.
// The low half XORed with the pixel coded is row * 2 + lps (bit 0 is 1 for an
// LPS), the index of the word that follows a renormalisation in
// kEncoderSteps, so a decision finds both without a shift.
using EncoderSlot = uint64_t;

[[nodiscard]] constexpr EncoderSlot encoder_slot(int state, int mps) {
    return static_cast<uint64_t>(kQe[state]) << 32 | static_cast<uint32_t>(4 * state + 3 * mps);
}

// The words that follow a renormalisation, made by `Word` (one of the two
// above): entry row * 2 + lps, after an MPS (lps 0) or an LPS (1).
template <uint64_t (*Word)(int state, int mps)>
constexpr std::array<uint64_t, 4 * kStates> make_steps() {
    std::array<uint64_t, 4 * kStates> steps{};
    for (int s = 0; s < kStates; ++s) {
        for (int mps = 0; mps < 2; ++mps) {
            const size_t row = static_cast<size_t>(2 * s + mps);
            steps[2 * row] = Word(kNextState[kNextAfterMps + s], mps);
            steps[2 * row + 1] = s == 0 ? Word(0, 1 - mps)  // state 0 flips the mps
                                        : Word(kNextState[s], mps);
        }
    }
    return steps;
}
inline constexpr std::array<Slot, 4 *kStates> kSteps = make_steps<step_slot>();
inline constexpr std::array<EncoderSlot, 4 *kStates> kEncoderSteps = make_steps<encoder_slot>();
inline constexpr EncoderSlot kFreshEncoderSlot = encoder_slot(0, 0);  // state 0, mps 0

// x / Qe of a state by a multiplication: with m = ceil(2^32 / Qe) the quotient
// is (x * m) >> 32 while x * (m * Qe - 2^32) < 2^32, which holds for every x
// below 2^20 (Qe < 2^12). Only a damaged stream brings C that high.
constexpr std::array<uint64_t, kStates> make_reciprocals() {
    std::array<uint64_t, kStates> reciprocals{};
    for (int s = 0; s < kStates; ++s) reciprocals[static_cast<size_t>(s)] = ((uint64_t{1} << 32) + kQe[s] - 1) / kQe[s];
    return reciprocals;
}
inline constexpr std::array<uint64_t, kStates> kReciprocals = make_reciprocals();

[[nodiscard]] inline uint32_t divide_by_qe(uint32_t x, int state) {
    if (x >= (1u << 20)) return x / kQe[state];
    return static_cast<uint32_t>((x * kReciprocals[static_cast<size_t>(state)]) >> 32);
}

struct PlaneEncoder {
    ByteSink sink;                     // the output block
    int32_t width;                     // pixels per line
    ContextState contexts[kContexts];  // indexed by the template value (the plain path)
    QEncoder coder;                    // writes to sink
    int32_t running;                   // lines narrower than 3: the context carried from line to line
    EncoderSlot slots[kContexts];      // the same contexts, for the fast path
    EncoderSlot steps[4 * kStates];    // kEncoderSteps again, 1024 bytes past slots: one base register reaches both
    const uint8_t *white_line;         // the fast path: the line it coded last, if that had no black pixel
};
static_assert(offsetof(PlaneEncoder, steps) - offsetof(PlaneEncoder, slots) == 1024,
              "the fast encoder reaches the steps at 1024 bytes past the slots");

// The fast decoder between two lines: its registers, its contexts and the
// running context, so that a stream can be decoded one line at a time (the
// whole-image decoder runs the same steps over every line).
struct LineDecoder {
    ByteSource source;      // the stream, read only: position counts the bytes taken (up to 4
                            // ahead of their use, never past the end), invented those read past it as 0
    uint64_t c;             // code register in bits 32..63, waiting stream bits below it
    uint64_t a;             // interval register on C's scale
    int32_t bits;           // stream bits waiting below C
    int32_t after_ff;       // 1 when the last byte taken was 0xFF
    int32_t width;          // pixels per line
    uint32_t context;       // the running context, carried from line to line
    int32_t above_white;    // 1: the line decoded last has no black pixel (or there is none yet)
    Slot slots[kContexts];  // the 128 contexts
};

// Starts decoding `stream` at `width` pixels per line (the first 12 bits are
// taken here). A quiet decoder prints no warning when the stream runs out;
// source.invented counts the bytes it made up.
void line_decoder_init(LineDecoder *decoder, const uint8_t *stream, int32_t stream_size, int32_t width, bool quiet);

// Decodes the next line into `line`, (width + 7) / 8 bytes, every one of them
// written (the bits past the width 0). `above` is the line decoded before it,
// as this decoder left it, null for the first line of the stream.
void line_decoder_decode(LineDecoder *decoder, uint8_t *line, const uint8_t *above);

// The proving decoder: beside a LineDecoder, the encoder of the decisions it decodes, whose every byte is compared
// with the stream's byte at its index as it is written (core/byte_proof.h). The stream is the one the decoder's
// source reads (data and length as they stand at each line), and indices are its own.
struct LineProof {
    uint32_t c;                // the encoder's code register, as QEncoder::c
    int32_t ct;                // its shift counter, as QEncoder::ct
    int32_t written;           // bytes that encoder has written
    int32_t first_difference;  // the first of them that is not the stream's byte there (or lies past the stream's
                               // end), -1 while there is none: the first byte no encoding of these decisions writes
};

// A proof from the stream's start, for a decoder just initialised (line_decoder_init).
void line_proof_init(LineProof *proof);

// The encoding of the decisions proved so far, flushed now, against the stream's `length` bytes at `stream`: after
// a line, whether the stream ends exactly at this line count (first_difference -1 and length the stream's), or
// starts with the encoding of these lines and holds more bytes after it (first_difference -1).
struct ProofEnd {
    int32_t length;            // the encoding's length
    int32_t first_difference;  // the first of its bytes that is not the stream's (or lies past the end), or -1
};
[[nodiscard]] ProofEnd line_proof_end(const LineProof *proof, const uint8_t *stream, int32_t length);

// line_decoder_decode, proving the line's decisions as it goes: `proof` follows the decoder from its start. Once
// proof->first_difference lies before the stream's end, no encoding of the decisions so far is the stream, nor the
// start of one, at this width and any line count from here on (line_proof_end judged the earlier ones at their line
// ends): a caller that wants no more than that (a size search) may stop at the line's end. One that must say what
// the rest of the stream shows (where it runs out, what is left) decodes on.
void line_decoder_decode_proved(LineDecoder *decoder, LineProof *proof, uint8_t *line, const uint8_t *above);

// Results of the encoder.
enum PlaneResult : int {
    PlaneOk = 0,
    PlaneOverflow = 1,    // the stream did not fit the output block ("Buffer full!")
    PlaneNoMemory = 2,    // a line could not be had: the module's blank lines (the core allocates nothing)
    PlaneNoPrevious = 3,  // a second previous line without a previous one: nothing coded
};

// Codes `lines` lines of a plane buffer into out; *out_size holds the capacity
// on entry and the stream's length after PlaneOk (unchanged otherwise).
[[nodiscard]] int abic_encode_lines(const uint8_t *planes, int32_t alignment, int32_t width, int32_t lines,
                                    uint8_t *out, int32_t *out_size);

// Decodes `lines` lines into planes, writing every byte of them (the row
// padding 0): the caller need not clear them. Always 0.
int abic_decode_lines(const uint8_t *stream, int32_t stream_size, uint8_t *planes, int32_t alignment, int32_t width,
                      int32_t lines);

// Codes one line; previous and second previous lines may be null (the first
// lines of a stream), and then read as white, with no allocation. A second
// previous line without a previous one is refused (PlaneNoPrevious): the
// core never ends its caller's process. A previous line
// that is where the last line coded was must still hold its pixels: one
// found white then is not read again.
[[nodiscard]] int abic_encode_line(PlaneEncoder *encoder, const uint8_t *line, const uint8_t *previous,
                                   const uint8_t *second_previous);

// The routines above run one of two builds of the same code: `generic`
// for every processor, `bmi` with the LZCNT, BMI1 and BMI2 instructions of
// x86-64 processors that have them (cpu_has_bmi). Both give the same streams
// and pixels; the bmi build may only be called where cpu_has_bmi() is true
// (elsewhere it is the generic build).
[[nodiscard]] bool cpu_has_bmi();
[[nodiscard]] int abic_encode_lines_generic(const uint8_t *planes, int32_t alignment, int32_t width, int32_t lines,
                                            uint8_t *out, int32_t *out_size);
[[nodiscard]] int abic_encode_lines_bmi(const uint8_t *planes, int32_t alignment, int32_t width, int32_t lines,
                                        uint8_t *out, int32_t *out_size);
int abic_decode_lines_generic(const uint8_t *stream, int32_t stream_size, uint8_t *planes, int32_t alignment,
                              int32_t width, int32_t lines);
int abic_decode_lines_bmi(const uint8_t *stream, int32_t stream_size, uint8_t *planes, int32_t alignment, int32_t width,
                          int32_t lines);
void line_decoder_decode_generic(LineDecoder *decoder, uint8_t *line, const uint8_t *above);
void line_decoder_decode_bmi(LineDecoder *decoder, uint8_t *line, const uint8_t *above);
void line_decoder_decode_proved_generic(LineDecoder *decoder, LineProof *proof, uint8_t *line, const uint8_t *above);
void line_decoder_decode_proved_bmi(LineDecoder *decoder, LineProof *proof, uint8_t *line, const uint8_t *above);
[[nodiscard]] int abic_encode_line_generic(PlaneEncoder *encoder, const uint8_t *line, const uint8_t *previous,
                                           const uint8_t *second_previous);
[[nodiscard]] int abic_encode_line_bmi(PlaneEncoder *encoder, const uint8_t *line, const uint8_t *previous,
                                       const uint8_t *second_previous);

// The module's fatal error, and the plain path's consistency checks': the
// message on standard error, then exit(code). Built apart from the codec
// (abic_core_plain), so that libabic, which never ends its caller's process,
// does not link it.
[[noreturn]] void abort_with_message(int exit_code, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace abic
