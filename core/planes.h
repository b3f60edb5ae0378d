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

// v -> g and back; the two tables are inverse to each other.
inline constexpr uint8_t kGray[16] = {0x00, 0x01, 0x03, 0x02, 0x06, 0x07, 0x05, 0x04,
                                      0x0C, 0x0D, 0x0F, 0x0E, 0x0A, 0x0B, 0x09, 0x08};
inline constexpr uint8_t kInverseGray[16] = {0x00, 0x01, 0x03, 0x02, 0x07, 0x06, 0x04, 0x05,
                                             0x0F, 0x0E, 0x0C, 0x0D, 0x08, 0x09, 0x0B, 0x0A};

// Clears the four-plane area (4 * plane stride * height bytes) and sets the
// plane bits of every pixel. The source's row padding is never read.
void planes_from_nibbles(const uint8_t *nibbles, uint8_t *planes, int32_t alignment, int32_t width, int32_t height);

// Writes bytes 0 .. (width + 1) / 2 - 1 of every 16-level row (the low nibble
// after an odd width's last pixel as 0); the rest of each row is left as it was.
void nibbles_from_planes(const uint8_t *planes, uint8_t *nibbles, int32_t alignment, int32_t width, int32_t height);

}  // namespace abic
