// What the row-by-row coders share: the stream bytes a row can move, their blocks, their life cycle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "abic.h"

namespace abic_library {

// What the row decoder's proof shows after finish: it tracks the encoder of the rows it decodes and compares each
// byte that encoder writes with the stream's as it goes.
struct RowProof {
    int64_t encoded;      // the length of the encoding of the rows decoded
    uint64_t common;      // bytes the stream and that encoding start with alike
    bool same;            // the stream starts with the whole encoding
    size_t stream_limit;  // the longest stream of the image (abic_encode_bound)
};

// ABIC_ERROR_STATE before finish.
[[nodiscard]] int decoder_row_proof(const abic_decoder *decoder, RowProof *proof);

// The most code bits one row of `width` pixels can move, in bytes. A row is `width` decisions;
// after a decision the interval is at least 1 (an LPS of Qe = 1), and it is doubled back to
// 0x1000 at most 12 times, so a decision moves at most 12 code bits. A stream byte carries 8 of
// them, or 7 after an 0xFF (its top bit is the carry slot): ceil(12 * width / 7) bytes hold them.
[[nodiscard]] constexpr size_t row_stream_bound(uint32_t width) {
    return static_cast<size_t>((12 * static_cast<uint64_t>(width) + 6) / 7);
}

// A block of bytes owned by a coder object, zeroed; null when memory runs out.
using Block = std::unique_ptr<uint8_t[]>;
[[nodiscard]] inline Block make_block(size_t size) { return Block(new (std::nothrow) uint8_t[size]()); }

// Where a coder object stands. A call refused for a bad argument or for coming out of order
// leaves it as it was; any other error fails it for good.
enum class Phase {
    Open,      // taking rows or bytes
    Failed,    // an error ended the stream; only _free is left
    Finished,  // finish has run
};

struct Lifecycle {
    Phase phase = Phase::Open;

    // Ends the object's stream with an error, which is returned.
    [[nodiscard]] int fail(int status) {
        phase = Phase::Failed;
        return status;
    }
};

// What abic_decoder_verdict reads of a decoder beside its public calls: its depth, and the first
// plane line decoded with a byte past the stream's end (the image's plane lines when none was).
[[nodiscard]] int decoder_depth(const abic_decoder *decoder);
[[nodiscard]] uint32_t decoder_ran_out_line(const abic_decoder *decoder);

}  // namespace abic_library
