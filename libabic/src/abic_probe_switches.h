// The probe's line scanner step by step, for tests that hold its shortcuts to the plain decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace abic_library {

// What the probe's line scanner sees of a stream at one width, step by step: the lines a step took
// (more than one for a skip), a digest of the last line's pixels, and the stream bytes taken and
// made up after it.
struct ProbeStep {
    uint64_t lines;
    uint64_t digest;
    int32_t position;
    int32_t invented;
    // With `proving`: the encoder followed beside the decoder after the step (as abic::LineProof).
    uint32_t proof_c;
    int32_t proof_ct;
    int32_t proof_written;
    int32_t proof_first_difference;
};
// Scans up to `most_lines` lines, or until the decoder makes up a byte; with `settled`, computing
// settled lines without the decoder (see LineScanner), whose count goes to *settled_lines if not null;
// with `proving`, following the encoder of the decoded decisions.
[[nodiscard]] std::vector<ProbeStep> probe_scan(const uint8_t *stream, size_t size, uint32_t width, uint64_t most_lines,
                                                bool settled, uint64_t *settled_lines = nullptr, bool proving = false);

}  // namespace abic_library
