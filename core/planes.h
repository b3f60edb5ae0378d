// Gray-coded bit planes: a 16-level image split into four bilevel planes and back.
//
// A pixel value v (0..15) travels as its Gray value g = v ^ (v >> 1), one bit
// per plane: plane 0 holds bit 3 of g (the most significant), plane 3 bit 0.
// The four planes lie one after another as one plane buffer of four times
// the height, plane 0 first, which fixes their order in the stream.
#pragma once

#include <cstdint>

#include "core/geometry.h"  // plane_stride, nibble_stride

namespace abic {

// Clears the four-plane area (4 * plane stride * height bytes) and sets the
// plane bits of every pixel. The source's row padding is never read.
void planes_from_nibbles(const uint8_t *nibbles, uint8_t *planes, int32_t alignment, int32_t width, int32_t height);

// Writes bytes 0 .. (width + 1) / 2 - 1 of every 16-level row (the low nibble
// after an odd width's last pixel as 0); the rest of each row is left as it was.
void nibbles_from_planes(const uint8_t *planes, uint8_t *nibbles, int32_t alignment, int32_t width, int32_t height);

}  // namespace abic
