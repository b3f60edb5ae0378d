// The probe's blank pages: whether a stream is exactly an all-white image, and of how many pixels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace abic_library::probe {

// The white run's length when the stream is exactly an all-white image, else 0.
[[nodiscard]] uint64_t blank_pixels(const uint8_t *stream, size_t size, uint64_t max_pixels);

}  // namespace abic_library::probe
