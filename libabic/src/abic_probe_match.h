// The probe at one width: the line counts its stream may end at, each proved by the encoder of the decoded lines.
//
// At a width W the stream is decoded line by line in two lines of memory. A decoder that decodes
// exactly the decisions of a stream takes every byte of it and none past it, so an exact stream of
// L lines leaves the decoder after line L with every byte taken and none invented: those line
// counts are the candidates. The decoder takes up to four bytes ahead of their use, so they are a
// short run of counts. Each is proved by the encoder of the decoded decisions, followed beside the
// decoder (core/byte_proof.h): bytes once written by the encoder are final, so the encoding of L
// lines is the bytes written after line L and the flush, and its first byte that is not the
// stream's ends the width. Without the proof (ABIC_PROBE_NO_PROOF) the run is verified by encoding
// the decoded lines in step with a second decode (three lines of memory), as the search for padded
// encodings does. A width is ruled out only by a decode that reached the stream's end, or wrote a
// byte the stream does not have, with no exact match.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "abic.h"

namespace abic_library {
struct LaneHandOver;
}  // namespace abic_library

namespace abic_library::probe {

class WhiteStart;

// What one call of the probe sets for its widths: asked between lines whether to give up a width
// (another thread stopped the search), whether settled lines are computed (see LineScanner), and
// where the lines computed so are counted.
struct StopCheck {
    const std::atomic<bool> *stop = nullptr;
    const std::atomic<size_t> *first_found = nullptr;  // with `first`: the lowest order index matched so far
    size_t index = 0;                                  // this width's place in the order
    bool settled = true;                               // settled lines computed without the decoder
    std::atomic<uint64_t> *settled_lines = nullptr;    // null: not counted
    bool padding = false;                              // also encodings followed by padding
    size_t encodable = SIZE_MAX;                       // abic_check_bytes of the stream: no encoding ends past it
    size_t nonzero_end = SIZE_MAX;                     // the stream's bytes from here on are all zero
    bool proving = true;                               // the encoder followed beside the decoder: a width
                                                       // ends at the first byte it writes that is not the
                                                       // stream's, and line counts are proved at their ends
    const WhiteStart *white = nullptr;                 // the stream's white start, if known
    [[nodiscard]] bool now() const {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return true;
        return first_found != nullptr && first_found->load(std::memory_order_relaxed) < index;
    }
};

// A padding of zeros after an encoding that itself ends in more zero bytes than this is the
// decoder reading the padding (see match_run).
constexpr size_t kMostZerosEnding = 8;

// A line count L at width W that the stream may be: the image must pass the codec's checks, and
// its stream may not be longer than its planes (the encoder refuses such an image).
[[nodiscard]] bool image_allowed(uint32_t width, uint64_t lines, int depth, size_t size);

// The most lines decoded at a width: plane lines stay within the codec's sizes (line_bytes * lines
// below 2^31), and the pixels within max_pixels.
[[nodiscard]] uint64_t most_lines_at(uint32_t width, uint64_t max_pixels);

// Appends the exact matches at `width` to *found (`depth` 0 for both depths), from the first line
// or from where the lanes gave the width back (`from`). With `lanes`, a width whose lines turn to
// noise far from the stream's end moves to them instead: *moved is then true and *lanes holds its
// decode at the start of a line. ABIC_OK, ABIC_ERROR_STOPPED or ABIC_ERROR_NO_MEMORY.
[[nodiscard]] int probe_one_width(const uint8_t *stream, size_t size, uint32_t width, int depth, uint64_t max_pixels,
                                  const StopCheck &stop, std::vector<abic_candidate> *found,
                                  const LaneHandOver *from = nullptr, LaneHandOver *lanes = nullptr,
                                  bool *moved = nullptr);

}  // namespace abic_library::probe
