// The probe at one width: the line counts its stream may end at, each proved by the encoder of the decoded lines.
#include "libabic/src/abic_probe_match.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "core/lines.h"
#include "core/plane_coder.h"
#include "core/qcoder.h"
#include "libabic/src/abic_image.h"
#include "libabic/src/abic_probe_lanes.h"
#include "libabic/src/abic_probe_scanner.h"
#include "libabic/src/abic_probe_white.h"

namespace abic_library::probe {
namespace {

bool any_allowed(uint32_t width, uint64_t lines, int depth, size_t size) {
    return (depth != 4 && image_allowed(width, lines, 1, size)) || (depth != 1 && image_allowed(width, lines, 4, size));
}

// The line counts after which every byte of the stream was taken and none invented: first > last
// when there are none.
struct CandidateRun {
    uint64_t first = 1;
    uint64_t last = 0;
};

// Lines of noise in a row after which a width moves to the lanes (its first: a wide line of noise
// may take most of the stream), and the most times it may.
constexpr uint64_t kNoiseToLanes = 1;
constexpr unsigned kMostMovesToLanes = 4;

// Decodes at `width` until the decoder invents a byte, or passes `max_pixels` or the codec's sizes;
// from the first line, or from where the lanes gave the width back.
//
// With stop.proving, the encoder of the decoded lines is followed beside the decoder: the line
// counts of the run whose encoding, flushed there, is the stream go to *exact, and the decode ends
// at the first byte that encoder writes that is not the stream's, since the encoding of every
// longer image at this width writes it too. A wrong width's lines soon take the stream somewhere
// its own encoder does not (a carry into a byte where the stream has none), mostly within a few
// kilobytes, where the decoder alone would go on to the stream's end.
//
// With `lanes`, a width whose lines have turned to noise far from the stream's end moves to them:
// *lanes holds the decoder at the start of the next line, run is empty (no line count was a
// candidate yet: the stream's end is ahead) and *moved is true.
int find_run(const uint8_t *stream, size_t size, uint32_t width, uint64_t max_pixels, const StopCheck &stop,
             const LaneHandOver *from, CandidateRun *run, std::vector<uint64_t> *exact, LaneHandOver *lanes = nullptr,
             bool *moved = nullptr) {
    *run = CandidateRun{};
    LineScanner scanner(stop.settled, stop.settled_lines, stop.proving);
    if (!scanner.start(stream, size, width, 2)) return ABIC_ERROR_NO_MEMORY;
    const uint64_t most_lines = most_lines_at(width, max_pixels);
    // After line l: the decoder took every byte and made none up, so l may end the stream.
    auto line_end = [&](uint64_t l) {
        if (scanner.ran_out() || !scanner.used_up()) return;
        if (run->first > run->last) run->first = l;
        run->last = l;
        if (stop.proving) {
            const abic::ProofEnd end = abic::line_proof_end(&scanner.proof(), stream, static_cast<int32_t>(size));
            if (end.first_difference < 0 && static_cast<size_t>(end.length) == size) exact->push_back(l);
        }
    };
    uint64_t start = 0;
    if (from != nullptr) {
        scanner.resume(from);
        start = from->line;
        if (start > 0) line_end(start);
    } else if (stop.white != nullptr) {
        abic::LineDecoder decoder;
        abic::LineProof proof;
        start = stop.white->lines_at(width, most_lines, &decoder, &proof);
        if (start > 0) scanner.start_below_white(start, decoder, proof);
    }
    uint64_t checked = start;
    for (uint64_t l = start; l < most_lines && !scanner.ran_out();) {
        if (l >= checked + 64) {
            if (stop.now()) return ABIC_ERROR_STOPPED;
            checked = l;
        }
        Skip skip = Skip::None;
        l += scanner.next(l, most_lines, &skip);
        line_end(l);
        if (stop.proving && scanner.proof().first_difference >= 0) return ABIC_OK;
        if (lanes != nullptr && scanner.noise_run() >= kNoiseToLanes && l + 2 < most_lines &&
            static_cast<int64_t>(size) - scanner.source().position >= 64 &&
            (from == nullptr || from->moves < kMostMovesToLanes)) {
            lanes->moves = from != nullptr ? from->moves : 0;
            scanner.move_out(l, lanes);
            *moved = true;
            return ABIC_OK;
        }
    }
    return ABIC_OK;
}

// (kMostZerosEnding: decoding zeros gives LPS decisions, which add nothing to the encoder's lower
// bound, so the re-encoding of any width soon ends in the padding's zeros.)
// Padding of other bytes is at most this long, or as long as the encoding: sector slack, or the
// tail of a longer file written over. Longer junk after a short encoding is a coincidence of the
// bytes (a width's decode ending where the stream's next bytes happen to be the flush), which a
// file of random bytes meets at some narrow width.
constexpr size_t kMostJunk = 4096;

// The candidates of `lines` lines at `width` whose encoding is the stream's first `end` bytes: the
// whole stream, or an encoding that padding follows within the bounds above.
void add_match(uint32_t width, int depth, uint64_t lines, size_t end, size_t size, const StopCheck &stop,
               std::vector<abic_candidate> *found) {
    if (end > stop.encodable || (end < size && end > stop.nonzero_end + kMostZerosEnding)) return;
    if (end < stop.nonzero_end && size - end > std::max(kMostJunk, end)) return;
    for (const int d : {1, 4}) {
        if ((depth == 0 || depth == d) && image_allowed(width, lines, d, end))
            found->push_back(
                abic_candidate{width, static_cast<uint32_t>(d == 4 ? lines / 4 : lines), d, 0, 0.0, size - end});
    }
}

// The encodings that padding follows (and the exact ones among them), with the encoder followed
// beside the decoder: as match_run finds them from the first line, with no second decode.
int match_padded(const uint8_t *stream, size_t size, uint32_t width, int depth, uint64_t most_lines,
                 const StopCheck &stop, std::vector<abic_candidate> *found) {
    LineScanner scanner(stop.settled, stop.settled_lines, true);
    if (!scanner.start(stream, size, width, 2)) return ABIC_ERROR_NO_MEMORY;
    uint64_t checked = 0;
    for (uint64_t l = 0; l < most_lines;) {
        if (l >= checked + 64) {
            if (stop.now()) return ABIC_ERROR_STOPPED;
            checked = l;
        }
        Skip skip = Skip::None;
        l += scanner.next(l, most_lines, &skip);
        if (scanner.ran_out()) return ABIC_OK;  // this line needed bytes past the end, and so do longer ones
        const abic::LineProof &proof = scanner.proof();
        if (proof.first_difference >= 0) return ABIC_OK;  // no longer count can match either
        const auto matched = static_cast<size_t>(proof.written);
        if (matched > stop.encodable) return ABIC_OK;  // the stream holds a byte no encoder writes
        // (An encoding that padding follows is at least the bytes matched so far.)
        if (!any_allowed(width, l, depth, matched)) continue;
        const abic::ProofEnd end = abic::line_proof_end(&proof, stream, static_cast<int32_t>(size));
        if (end.first_difference < 0) add_match(width, depth, l, static_cast<size_t>(end.length), size, stop, found);
    }
    return ABIC_OK;
}

// The exact matches among the run's line counts, by decoding again with an encoder in step; with
// stop.padding also those whose encoding the stream's other bytes follow.
int match_run(const uint8_t *stream, size_t size, uint32_t width, int depth, const CandidateRun &run,
              const StopCheck &stop, std::vector<abic_candidate> *found) {
    LineScanner scanner(stop.settled, stop.settled_lines);
    if (!scanner.start(stream, size, width, 3)) return ABIC_ERROR_NO_MEMORY;
    Ring &ring = scanner.ring();
    // A line writes at most 12 bits a pixel (an LPS of Qe 1); more than the rest of the stream
    // ends the search, so the sink never needs more than either, plus the flush.
    std::vector<uint8_t> sink;
    sink.resize(std::min<size_t>(size, 2 * (width + LineScanner::kSkipPixels)) + 16);
    abic::PlaneEncoder encoder;
    abic::plane_encoder_init(&encoder, static_cast<int32_t>(width), sink.data(), static_cast<int32_t>(sink.size()));
    encoder.sink.quiet = 1;
    size_t matched = 0;  // stream bytes the encoder has written so far, all equal
    uint64_t checked = 0;
    for (uint64_t l = 0; l < run.last;) {
        if (l >= checked + 64) {
            if (stop.now()) return ABIC_ERROR_STOPPED;
            checked = l;
        }
        // (Lines narrower than 3 pixels have contexts of their own and are never skipped.)
        Skip skip = Skip::None;
        const uint64_t lines = scanner.next(l, run.last, &skip);
        int coded = abic::PlaneOk;
        if (skip != Skip::None) {
            // The lines as the one wide white line they code alike (see LineScanner), below white ones.
            const uint8_t *white = scanner.wide_white_line();
            const abic::EncoderSlot white_slot = encoder.slots[0];
            if (skip == Skip::Repeat) encoder.slots[0] = abic::encoder_slot(abic::kStates - 1, 0);
            encoder.width = static_cast<int32_t>(lines * width);
            coded = abic::abic_encode_line(&encoder, white, white, white);
            encoder.width = static_cast<int32_t>(width);
            encoder.slots[0] = skip == Skip::Repeat ? white_slot : encoder.slots[0];
        } else {
            const uint8_t *above = l > 0 ? ring.line(l - 1) : ring.blank();
            coded = abic::abic_encode_line(&encoder, ring.line(l), above, l > 1 ? ring.line(l - 2) : ring.blank());
        }
        if (coded == abic::PlaneNoMemory) return ABIC_ERROR_NO_MEMORY;
        if (coded != abic::PlaneOk) return ABIC_ERROR_STATE;
        if (scanner.ran_out()) return ABIC_OK;  // this line needed bytes past the end, and so do longer ones
        l += lines;
        const auto written = static_cast<size_t>(encoder.sink.length);
        if (encoder.sink.full != 0 || written > size - matched ||
            std::memcmp(sink.data(), stream + matched, written) != 0)
            return ABIC_OK;  // no longer count can match either
        matched += written;
        if (matched > stop.encodable) return ABIC_OK;  // the stream holds a byte no encoder writes
        encoder.sink.length = 0;                       // written bytes are final: the sink starts again
        // (An encoding that padding follows is at least the bytes matched so far.)
        if (l < run.first || !any_allowed(width, l, depth, stop.padding ? matched : size)) continue;
        // The flush on a copy of the coder, into the emptied sink.
        abic::ByteSink tail = encoder.sink;
        abic::QEncoder coder = encoder.coder;
        coder.sink = &tail;
        abic::qcoder_flush(&coder);
        const auto flushed = static_cast<size_t>(tail.length);
        if (tail.full != 0 || flushed > size - matched || (!stop.padding && flushed != size - matched) ||
            std::memcmp(sink.data(), stream + matched, flushed) != 0)
            continue;
        add_match(width, depth, l, matched + flushed, size, stop, found);
    }
    return ABIC_OK;
}

}  // namespace

bool image_allowed(uint32_t width, uint64_t lines, int depth, size_t size) {
    if (depth == 4 && lines % 4 != 0) return false;
    const uint64_t height = depth == 4 ? lines / 4 : lines;
    Image image{};
    if (height > UINT32_MAX ||
        abic_library::image_check(width, static_cast<uint32_t>(height), depth, &image) != ABIC_OK)
        return false;
    return size <= image.stream_limit;
}

uint64_t most_lines_at(uint32_t width, uint64_t max_pixels) {
    return std::min<uint64_t>(INT32_MAX / ((static_cast<uint64_t>(width) + 7) / 8), max_pixels / width);
}

int probe_one_width(const uint8_t *stream, size_t size, uint32_t width, int depth, uint64_t max_pixels,
                    const StopCheck &stop, std::vector<abic_candidate> *found, const LaneHandOver *from,
                    LaneHandOver *lanes, bool *moved) {
    // A stream is at least two bytes, and never longer than the planes (below 2^31 bytes).
    if (size < 2 || size > static_cast<size_t>(INT32_MAX)) return ABIC_OK;
    if (from != nullptr && from->ran_out) return ABIC_OK;        // no line count of it is a candidate
    if (!stop.padding && stop.encodable < size) return ABIC_OK;  // a byte no encoder writes
    CandidateRun run;
    if (stop.padding) {
        // Any line count before the decoder runs out may end an encoding that padding follows.
        run.first = 1;
        run.last = most_lines_at(width, max_pixels);
        try {
            if (stop.proving) return match_padded(stream, size, width, depth, run.last, stop, found);
            return match_run(stream, size, width, depth, run, stop, found);
        } catch (const std::bad_alloc &) {
            return ABIC_ERROR_NO_MEMORY;
        }
    }
    try {
        std::vector<uint64_t> exact;
        if (const int status = find_run(stream, size, width, max_pixels, stop, from, &run, &exact, lanes, moved);
            status != ABIC_OK || (moved != nullptr && *moved))
            return status;
        if (stop.proving) {
            for (const uint64_t lines : exact) add_match(width, depth, lines, size, size, stop, found);
            return ABIC_OK;
        }
    } catch (const std::bad_alloc &) {
        return ABIC_ERROR_NO_MEMORY;
    }
    // Few line counts of the run may be images: the planes must hold the stream.
    while (run.first <= run.last && !any_allowed(width, run.first, depth, size)) ++run.first;
    if (run.first > run.last) return ABIC_OK;
    try {
        return match_run(stream, size, width, depth, run, stop, found);
    } catch (const std::bad_alloc &) {
        return ABIC_ERROR_NO_MEMORY;
    }
}

}  // namespace abic_library::probe
