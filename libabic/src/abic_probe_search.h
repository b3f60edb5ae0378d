// The probe's search over many widths: threads take the widths in order, each with its own sixteen lanes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "abic.h"

namespace abic_library::probe {

struct WidthOrder;

// The exact matches at every width of `order` (with options.first, at the first width in the order
// that has any) into *found, on options.threads threads of its own or on the calling thread alone,
// which reports progress to options.progress. ABIC_OK or the first error; *stopped is true when
// the progress callback stopped the search (*found then holds the matches found until then).
[[nodiscard]] int search_widths(const uint8_t *stream, size_t size, const abic_probe_options &options,
                                uint64_t max_pixels, const WidthOrder &order, std::vector<abic_candidate> *found,
                                bool *stopped);

}  // namespace abic_library::probe
