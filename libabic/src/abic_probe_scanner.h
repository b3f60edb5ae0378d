// The probe's line scanner: a stream's lines at one width in constant memory, easy runs of them many at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "core/plane_coder.h"
#include "core/qcoder.h"

namespace abic_library {
struct LaneHandOver;
}  // namespace abic_library

namespace abic_library::probe {

// A ring of zeroed lines for line-by-line coding.
struct Ring {
    std::vector<uint8_t> bytes;
    size_t line_bytes = 0;
    size_t count = 0;
    [[nodiscard]] bool make(uint32_t width, size_t lines) {
        line_bytes = (static_cast<size_t>(width) + 7) / 8;
        count = lines;
        try {
            bytes.assign(line_bytes * (lines + 1), 0);  // the last one stays blank
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }
    [[nodiscard]] uint8_t *line(uint64_t l) { return bytes.data() + (l % count) * line_bytes; }
    [[nodiscard]] const uint8_t *line(uint64_t l) const { return bytes.data() + (l % count) * line_bytes; }
    [[nodiscard]] const uint8_t *blank() const { return bytes.data() + count * line_bytes; }
};

// The stream's lines at one width, decoded one after another in constant memory.
//
// Most wrong widths soon decode noise that runs the stream out, but some settle into lines that
// cost the decoder almost no bits, and their decode would walk towards max_pixels line by line.
// Two such regimes are decoded many lines at a time, exactly:
//   - White lines below two white lines: every pixel is coded in context 0 for as long as it stays
//     white (its neighbours, the wrap at the line ends included, are all white), so k white lines
//     are exactly the decisions of one white line k times as wide. Only narrow lines gain from
//     this (a wide white line is one stretch already), so only they are skipped.
//   - A line that is not white repeated three times, whose every pixel is the more probable
//     symbol of its context, each context in the last state (Qe 1): a further copy codes each
//     pixel as such an MPS, which only takes 1 from C and A and leaves the state as it is. k
//     copies are then exactly the registers' steps of one white line k times as wide in context 0
//     at that state.
// Such a line is decoded on a copy of the decoder, and the copy's registers are kept when it came
// out white and the stream was not used up on the way (so none of the k line counts passed over
// can be a candidate); otherwise the lines are decoded one at a time. The lines skipped at once
// double from 1 while the skips succeed, so that a failed one (whose line decodes noise after its
// first black pixel) costs no more than the lines skipped before it. Passing no line above for a
// white one decodes the same decisions.
enum class Skip { None, White, Repeat };

class LineScanner {
  public:
    static constexpr uint64_t kSkipPixels = 1 << 16;  // the widest line decoded at once

    // `settled`: whether lines are computed as settled lines (the candidates are the same either
    // way); `counted`, if not null, receives how many were when the scanner is done. `proving`: the
    // encoder of the decoded decisions is followed beside the decoder (proof()), its every byte
    // compared with the stream's, whichever way a line is decoded.
    explicit LineScanner(bool settled = true, std::atomic<uint64_t> *counted = nullptr, bool proving = false)
        : settled_on_(settled), proving_(proving), counted_(counted) {}
    LineScanner(const LineScanner &) = delete;
    LineScanner &operator=(const LineScanner &) = delete;
    ~LineScanner();
    [[nodiscard]] uint64_t settled_lines() const { return settled_lines_; }

    // Starts at line 0 of a stream of 2 to INT32_MAX bytes, in `lines` lines of memory; false when
    // out of memory.
    [[nodiscard]] bool start(const uint8_t *stream, size_t size, uint32_t width, size_t lines);
    // Goes on from a width's lanes (see abic_probe_lanes.h): the decoder at the start of line
    // `from.line`, the line before it not white and not a copy of the one before that (and, while
    // proving, the encoder beside it).
    void resume(const LaneHandOver *from);
    // Goes on below `lines` white lines, with the decoder and the encoder beside it after them (see
    // WhiteStart).
    void start_below_white(uint64_t lines, const abic::LineDecoder &decoder, const abic::LineProof &proof);
    // Decodes line `l` and, when it can, the lines after it up to `most` lines in all. Returns how
    // many lines were decoded, and in *skip how (more than one only by a skip).
    uint64_t next(uint64_t l, uint64_t most, Skip *skip);

    // Lines in a row just decoded one at a time, none white, none the same as the one above, each
    // taking a bit of the stream for every 16 pixels or more.
    [[nodiscard]] uint64_t noise_run() const { return noise_run_; }

    // The decoder at the start of line l, for the lanes.
    void move_out(uint64_t l, LaneHandOver *to) const;

    [[nodiscard]] const abic::ByteSource &source() const { return decoder_.source; }
    // While proving: the encoder of the lines decoded so far (see core/plane_coder.h).
    [[nodiscard]] const abic::LineProof &proof() const { return proof_; }
    [[nodiscard]] bool used_up() const { return decoder_.source.position == length_; }
    [[nodiscard]] bool ran_out() const { return decoder_.source.invented != 0; }
    [[nodiscard]] Ring &ring() { return ring_; }
    // After a skip of n lines: a white line n lines wide.
    [[nodiscard]] const uint8_t *wide_white_line() const { return skip_.data(); }

  private:
    [[nodiscard]] bool settled_line(const uint8_t *above, uint8_t *line);  // every pixel the MPS of its context
    [[nodiscard]] bool build_table();              // settled pixels eight at a time, for the contexts as they are
    [[nodiscard]] bool settled(uint64_t l) const;  // line l - 1 repeats as a settled line at Qe 1
    bool skip_ahead(Skip kind, uint64_t l, uint64_t lines);  // `lines` lines at once, if they are one white line

    // One line by the decoder, proved when proving.
    void decode(abic::LineDecoder *decoder, abic::LineProof *proof, uint8_t *line, const uint8_t *above) const;

    bool settled_on_ = true;
    bool proving_ = false;
    std::atomic<uint64_t> *counted_ = nullptr;
    abic::LineDecoder decoder_{};
    abic::LineProof proof_{};
    Ring ring_;
    std::vector<uint8_t> skip_;
    uint32_t width_ = 0;
    int32_t length_ = 0;
    uint64_t most_skip_ = 0;   // the most lines skipped at once; 0: none (lines narrower than 3)
    uint64_t skip_lines_ = 1;  // lines the next skip takes
    uint64_t white_run_ = 0;   // white lines just decoded
    uint64_t repeats_ = 0;     // copies of the last line just decoded
    uint64_t noise_run_ = 0;   // lines of noise just decoded (see noise_run)
    uint64_t retry_at_ = 0;
    std::vector<uint32_t> table_;  // settled pixels, eight at a time (see build_table); empty until needed
    abic::Slot table_slots_[abic::kContexts] = {};  // the contexts that table_ was built for
    bool slots_moved_ = true;        // the decoder may have changed its contexts since the table was checked
    uint64_t settled_lines_ = 0;     // lines computed as settled
    uint64_t settled_retry_at_ = 0;  // the next line tried as a settled one
    uint64_t settled_wait_ = 1;      // lines to wait after the next failed try
    bool settled_tried_ = false;     // the last try read pixels one at a time
    bool settled_once_ = false;      // a line was settled pixel by pixel since the contexts last moved
    bool table_fits_ = false;        // table_ holds the contexts as they are
    std::vector<uint32_t> quarter_;  // build_table's steps of four pixels
    std::vector<uint8_t> ext_;       // the raster above a settled line
};

}  // namespace abic_library::probe
