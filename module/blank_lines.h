// The module's plane encoding: the blank lines above a stream's first lines taken from the kernel, the core's encoder
// for the rest.
#pragma once

#include <cstdint>

#include "core/plane_coder.h"
#include "core/lines.h"
#include "module/kernel_guard.h"

namespace abic {

// The two lines above the current one; blank (zero) lines stand in for the
// lines before the first, taken from the kernel for the length of one line
// and given back when the line is coded.
struct LinesAbove {
    const uint8_t *previous = nullptr;
    const uint8_t *second_previous = nullptr;
    ScratchBlock blank_previous;
    ScratchBlock blank_second;
};

[[nodiscard]] inline int take_lines_above(LinesAbove *above, int32_t width, const uint8_t *previous,
                                          const uint8_t *second_previous) {
    const uint64_t blank_size = static_cast<uint64_t>((width + 7) / 8);
    if (second_previous == nullptr) {
        if (!above->blank_second.allocate_zeroed(blank_size)) return PlaneNoMemory;
        second_previous = above->blank_second.get();
        if (previous == nullptr) {
            if (!above->blank_previous.allocate_zeroed(blank_size)) return PlaneNoMemory;
            previous = above->blank_previous.get();
        }
    }
    above->previous = previous;
    above->second_previous = second_previous;
    return PlaneOk;
}

// One line: its blank lines, then the core's encoder. PlaneNoMemory when a
// blank line cannot be had.
[[nodiscard]] inline int module_encode_line(PlaneEncoder *encoder, const uint8_t *line, const uint8_t *previous,
                                            const uint8_t *second_previous) {
    LinesAbove above;
    if (take_lines_above(&above, encoder->width, previous, second_previous) != PlaneOk) return PlaneNoMemory;
    const int coded = abic_encode_line(encoder, line, above.previous, above.second_previous);
    if (coded == PlaneNoPrevious) abort_with_message(1, "previous line undefined");  // the module's own check
    return coded;
}

// As abic_encode_lines, with the module's blank lines: three scratch blocks
// in all (two for line 0, one for line 1), even for lines of no pixels.
[[nodiscard]] inline int module_encode_lines(const uint8_t *planes, int32_t alignment, int32_t width, int32_t lines,
                                             uint8_t *out, int32_t *out_size) {
    return encode_all_lines(module_encode_line, planes, alignment, width, lines, out, out_size);
}

}  // namespace abic
