// The probe's switches and its scanner's steps, for tests that hold its shortcuts to the plain decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace abic_library {

// Whether the probe computes settled lines (every pixel the MPS of its context at Qe 1) without
// the arithmetic decoder; on by default. The candidates are the same either way.
void probe_set_settled_lines(bool on);

// Whether the probe decodes sixteen widths at once in AVX-512 lanes where the processor has them;
// on by default. The candidates are the same either way.
void probe_set_lanes(bool on);

// Lines computed as settled lines so far, by every probe of the process.
[[nodiscard]] unsigned long long probe_settled_line_count();

// What the probe's line scanner sees of a stream at one width, step by step: the lines a step took
// (more than one for a skip), a digest of the last line's pixels, and the stream bytes taken and
// made up after it.
struct ProbeStep {
    uint64_t lines;
    uint64_t digest;
    int32_t position;
    int32_t invented;
};
// Scans up to `most_lines` lines, or until the decoder makes up a byte.
[[nodiscard]] std::vector<ProbeStep> probe_scan(const uint8_t *stream, size_t size, uint32_t width,
                                                uint64_t most_lines);

}  // namespace abic_library
