// The plane coder's plain per-pixel paths: the reference the fast paths are held to.
#pragma once

#include <cstdint>

namespace abic {

[[nodiscard]] int abic_encode_lines_plain(const uint8_t *planes, int32_t alignment, int32_t width, int32_t lines,
                                          uint8_t *out, int32_t *out_size);
int abic_decode_lines_plain(const uint8_t *stream, int32_t stream_size, uint8_t *planes, int32_t alignment,
                            int32_t width, int32_t lines);

}  // namespace abic
