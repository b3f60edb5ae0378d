// The probe's ranking: candidates scored by how much their lines look like the four planes of one image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abic.h"

namespace abic_library::probe {

// Scores the candidates and sorts them best first, as abic_probe_rank does: a 16-level one by how
// much its four planes look like those of one image, a bilevel one by how little; equal scores by
// depth (bilevel first), then by the width's place in the search's order, then by height.
[[nodiscard]] int rank(const uint8_t *stream, size_t size, abic_candidate *candidates, size_t count);

}  // namespace abic_library::probe
