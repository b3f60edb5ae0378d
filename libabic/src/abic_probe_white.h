// The probe's white start: a stream's first white pixels decoded once for every width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/plane_coder.h"

namespace abic_library::probe {

// While every pixel decoded is white, each is coded in context 0 at any width of 3 or more (the
// line above, the pixels before and the wrap at the line ends are all white), so the decoder's
// steps through the first P pixels, and the encoder's beside it, are those of one white line of P
// pixels, whatever the width. A page with a white top margin is decoded through it once here, the
// decoder kept every kStep pixels, and each width starts below its white lines from the nearest of
// those. The start stops at the first step that holds a black pixel, that makes a byte up or takes
// the stream to within 8 bytes of its end (so no line count within it can end the stream), or
// whose encoder writes a byte that is not the stream's.
class WhiteStart {
  public:
    static constexpr uint32_t kStep = 4096;
    static constexpr size_t kMostPoints = size_t{1} << 16;  // 2^28 pixels

    // Decodes the white start of a stream of 2 to INT32_MAX bytes; false when out of memory.
    [[nodiscard]] bool make(const uint8_t *stream, size_t size);

    // At `width` (3 or more), the most lines known white, fewer than `most_lines`, and the decoder
    // and the encoder beside it after them, with the running context and line above of white
    // lines. 0 (and nothing set) when not a whole line is known white.
    [[nodiscard]] uint64_t lines_at(uint32_t width, uint64_t most_lines, abic::LineDecoder *decoder,
                                    abic::LineProof *proof) const;

    [[nodiscard]] uint64_t white_pixels() const { return points_.empty() ? 0 : (points_.size() - 1) * kStep; }

  private:
    // The decoder every kStep pixels: only context 0 has moved from its first state.
    struct Point {
        int32_t position;
        int32_t bits;
        int32_t after_ff;
        uint64_t c;
        uint64_t a;
        abic::Slot slot;
        abic::LineProof proof;
    };
    const uint8_t *stream_ = nullptr;
    int32_t size_ = 0;
    std::vector<Point> points_;
};

}  // namespace abic_library::probe
