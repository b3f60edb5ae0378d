// The probe's line scanner step by step, for tests that hold its shortcuts to the plain decode.
#include "libabic/src/abic_probe_switches.h"

#include <climits>

#include "libabic/src/abic_probe_scanner.h"

namespace abic_library {

// Each pass of the loop is one scanner step and leaves one ProbeStep. The result is empty, and
// *settled_lines untouched, when the size does not fit a signed 32-bit position or the scanner
// does not start.
std::vector<ProbeStep> probe_scan(const uint8_t *stream, size_t size, uint32_t width, uint64_t most_lines, bool settled,
                                  uint64_t *settled_lines, bool proving) {
    std::vector<ProbeStep> steps;
    probe::LineScanner scanner(settled, nullptr, proving);
    if (size > static_cast<size_t>(INT32_MAX) || !scanner.start(stream, size, width, 2)) return steps;
    for (uint64_t l = 0; l < most_lines && !scanner.ran_out();) {
        probe::Skip skip = probe::Skip::None;
        const uint64_t lines = scanner.next(l, most_lines, &skip);
        l += lines;
        // l already counts this step's lines, so l - 1 is the last of them; after a skip the line
        // comes from wide_white_line, not from the ring.
        const uint8_t *line = skip != probe::Skip::None ? scanner.wide_white_line() : scanner.ring().line(l - 1);
        // A White skip hashes no bytes, so its digest stays at the FNV-1a starting value.
        const size_t bytes = skip == probe::Skip::White ? 0 : scanner.ring().line_bytes;
        uint64_t digest = 14695981039346656037ull;
        for (size_t i = 0; i < bytes; ++i) digest = (digest ^ line[i]) * 1099511628211ull;
        const abic::LineProof &proof = scanner.proof();
        steps.push_back(ProbeStep{lines, digest, scanner.source().position, scanner.source().invented, proof.c,
                                  proof.ct, proof.written, proof.first_difference});
    }
    if (settled_lines != nullptr) *settled_lines = scanner.settled_lines();
    return steps;
}

}  // namespace abic_library
