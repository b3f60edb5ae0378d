// The probe's ranking: candidates scored by how much their lines look like the four planes of one image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abic.h"

namespace abic_library::probe {

// A side longer than this many times the other is no page's.
constexpr uint64_t kMostAspect = 100;

// Whether an image of this size is a shape no page has: 1 or 2 pixels wide, or one side more than
// kMostAspect times the other. Streams match such sizes by coincidence (a narrow width decodes
// millions of lines, and any of them may end where the stream ends).
[[nodiscard]] bool degenerate_shape(uint32_t width, uint64_t height);

// Scores, flags and sorts the candidates best first, as abic_probe_rank does: plausible shapes
// before degenerate ones, exact streams before padded ones; then a 16-level one by what its planes
// hold (see rank()), a bilevel one by how little they look like one image's; equal scores by
// depth (bilevel first), then by the width's place in the search's order, then by height.
[[nodiscard]] int rank(const uint8_t *stream, size_t size, abic_candidate *candidates, size_t count);

}  // namespace abic_library::probe
