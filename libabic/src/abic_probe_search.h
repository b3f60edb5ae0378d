// The probe's search over many widths: threads take the widths in order, each with its own sixteen lanes.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "abic.h"

namespace abic_library::probe {

struct WidthOrder;
class WhiteStart;

// What one call of the probe sets for every width it searches.
struct Settings {
    bool lanes = true;              // the AVX-512 lanes where the processor has them
    bool settled = true;            // settled lines computed without the decoder
    bool proving = true;            // the encoder followed beside the decoder
    bool padding = false;           // also encodings that padding follows (never in the lanes)
    size_t encodable = SIZE_MAX;    // abic_check_bytes of the stream
    size_t nonzero_end = SIZE_MAX;  // the stream's bytes from here on are all zero
    std::atomic<uint64_t> *settled_lines = nullptr;
    const WhiteStart *white = nullptr;  // the stream's white start, decoded once for every width
};

// The matches at every width of `order` (with options.first, at the first width in the order that
// has one of a plausible shape, with those of degenerate shapes before it) into *found, on options.threads threads of
// its own or on the calling thread alone, which reports progress to options.progress. ABIC_OK or the first error;
// *stopped is true when the progress callback stopped the search (*found then holds the matches found until then).
[[nodiscard]] int search_widths(const uint8_t *stream, size_t size, const abic_probe_options &options,
                                uint64_t max_pixels, const WidthOrder &order, const Settings &settings,
                                std::vector<abic_candidate> *found, bool *stopped);

}  // namespace abic_library::probe
