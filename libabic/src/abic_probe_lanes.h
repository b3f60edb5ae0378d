// The probe's sixteen lanes: sixteen widths of one stream decoded at once with AVX-512, while their lines are noise.
//
// Most wrong widths decode noise until the stream runs out, and a decoder of one width spends
// each decision waiting on the one before: the slot it reads depends on the pixel just decoded.
// Sixteen widths decoded side by side, one decision of each per step, wait once a step for all
// sixteen. Each lane makes exactly the decisions of the line decoder (every pixel singly, which
// the line decoder's stretches only count faster) and takes the stream's bytes as it does.
//
// A width starts in the probe's line scanner, which moves it into a lane at the start of a line
// once its lines have turned to noise, with the decoder as it stands there. The lane gives it back
// at the start of a line, exactly as the line decoder would have it there:
//   - when a line comes out white, the same as the one above, or settled (it took less than a
//     bit of the stream for every 16 pixels): the scanner computes such lines many at a time, or
//     eight pixels at a time, and takes that line again itself;
//   - after a line with the whole stream taken (and none made up), a line count the stream may end
//     at, from which the scanner goes on.
// A lane whose decoder has to make up a byte (it takes the stream's last bytes one at a time, as
// the line decoder does) gives its width up: the line decoder would have run out in that line too.
// So does a lane whose encoder (while proving) writes a byte that is not the stream's.
//   - one line before the most lines the search allows.
// Processors without AVX-512 (and other builds) have no lanes: every width stays in the scanner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/plane_coder.h"

namespace abic_library {

// A width's decode given back at the start of a line, as the line decoder has it there.
struct LaneHandOver {
    abic::LineDecoder decoder{};
    uint64_t line = 0;                   // lines decoded before it
    std::vector<uint8_t> above;          // line `line - 1`, (width + 7) / 8 bytes; empty before line 1
    abic::LineProof proof{0, 0, 0, -1};  // while proving: the encoder followed beside `decoder`
    unsigned moves = 0;                  // times the width went into a lane
    bool ran_out = false;                // the decoder had to make up a byte in line `line`: no line count
                                         // from there on is a candidate, and `decoder` and `above` are void
};

class ProbeLanes {
  public:
    static constexpr int kLanes = 16;
    static constexpr uint32_t kMinWidth = 64;        // narrower widths stay with the scanner
    static constexpr uint32_t kMaxWidth = 1u << 24;  // so are wider ones (a line's buffers are allocated per width)

    // Whether this processor has the lanes (AVX-512 F, BW and CD); a probe may still do without
    // them (ABIC_PROBE_NO_LANES: every width scanned from its first line).
    [[nodiscard]] static bool available();

    // Size 2 to INT32_MAX. `proving`: each lane follows the encoder of its decisions, its every byte
    // compared with the stream's, and gives its width up at the first that differs, after which no
    // line count of it is a candidate (as when the stream ran out).
    ProbeLanes(const uint8_t *stream, size_t size, bool proving = false);
    ProbeLanes(const ProbeLanes &) = delete;
    ProbeLanes &operator=(const ProbeLanes &) = delete;

    [[nodiscard]] int free_lane() const;  // -1 when all are busy
    [[nodiscard]] uint32_t busy() const { return busy_; }
    [[nodiscard]] bool idle() const { return busy_ == 0 && handed_ == 0; }  // no width in any lane
    [[nodiscard]] size_t tag(int lane) const { return lanes_[lane].tag; }

    // Goes on with a width (kMinWidth to kMaxWidth) in a free lane from the start of line
    // `from->line` (1 or more, the line above not white), to hand it back before line
    // `most_lines`; takes `from->above`. False when out of memory.
    [[nodiscard]] bool start(int lane, uint64_t most_lines, size_t tag, LaneHandOver *from);
    // Decodes in the busy lanes until one or more hand their widths back, and returns their mask
    // (0 when it stopped after a while with none, so that the caller can look at the time).
    [[nodiscard]] uint32_t run();
    // The width of a lane in the mask run() returned; frees the lane.
    void hand_over(int lane, LaneHandOver *out);
    // Frees a busy lane, its width given up.
    void drop(int lane);

  private:
    struct Lane {
        uint32_t width = 0;
        uint32_t line_bytes = 0;
        uint64_t most_lines = 0;
        size_t tag = 0;
        uint64_t line = 0;  // the line being decoded
        int32_t x = 0;      // its next pixel
        std::vector<uint8_t> current;
        std::vector<uint8_t> above;  // line - 1, when line > 0
        // At the start of the line: the registers and the contexts.
        uint32_t start_c = 0, start_w = 0, start_a = 0, start_context = 0;
        int32_t start_bits = 0, start_position = 0, start_after_ff = 0;
        uint32_t start_encoder_c = 0;
        int32_t start_encoder_ct = 0, start_written = 0;
        uint32_t start_slots[abic::kContexts] = {};
        unsigned moves = 0;
        LaneHandOver out;
    };

    void snapshot(int lane);
    void give_back_at_start(int lane);                       // from the start of the line being decoded
    void give_back_after_line(int lane);                     // the line just finished, before the next
    [[nodiscard]] bool refill_slow(int lane);                // bytes taken one at a time; true if one was made up
    void give_up(int lane);                                  // the stream ran out, or the proof failed
    [[nodiscard]] bool prove_slow(int lane, int32_t count);  // `count` doublings of the encoder; false on a difference
    void release(int lane, uint64_t line, bool ran_out);     // the lane's width out to hand over
    void next_word(int lane);                                // the next four bytes and whether they can be taken whole
    [[nodiscard]] uint32_t up_bits(const Lane &lane, int32_t n) const;
    void end_of_line(int lane);

    const uint8_t *stream_;
    int32_t size_;
    uint32_t busy_ = 0;
    uint32_t handed_ = 0;
    Lane lanes_[kLanes];

    // The lanes' registers, a word a lane: C as the line decoder's top half (the code register,
    // modulo 2^32), below it the waiting stream bits left-aligned, A, the waiting bits' count,
    // the position in the stream, the running context, the next four stream bytes in order and
    // whether they can be taken whole, and after an 0xFF.
    alignas(64) uint32_t c_[kLanes] = {};
    alignas(64) uint32_t w_[kLanes] = {};
    alignas(64) uint32_t a_[kLanes] = {};
    alignas(64) int32_t bits_[kLanes] = {};
    alignas(64) int32_t position_[kLanes] = {};
    alignas(64) uint32_t context_[kLanes] = {};
    alignas(64) uint32_t word_[kLanes] = {};
    uint32_t word_ok_ = 0;  // a bit a lane
    int32_t after_ff_[kLanes] = {};
    // While proving: the encoder of each lane's decisions (QEncoder's C and CT) and the bytes it wrote.
    [[maybe_unused]] bool proving_ = false;  // (builds without the lanes never read it)
    alignas(64) uint32_t encoder_c_[kLanes] = {};
    alignas(64) int32_t encoder_ct_[kLanes] = {};
    alignas(64) int32_t written_[kLanes] = {};
    // The contexts, 128 words a lane: Qe << 16 | state * 2 + mps.
    alignas(64) uint32_t slots_[kLanes * abic::kContexts] = {};
};

}  // namespace abic_library
