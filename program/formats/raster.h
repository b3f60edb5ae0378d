// The program's in-memory image: rows of 1-bit or 4-bit pixels laid out as a host bitmap stores them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace abic_tool {

// Bilevel rows: 1 bit per pixel, the most significant bit leftmost, a set bit
// a black pixel (an ABIC 1-pixel). 16-level rows: 4 bits per pixel, the high
// nibble leftmost, the level running from 0 (black) to 15 (white). Every row
// is padded to a whole number of 32-bit words, as the module expects.
struct Raster {
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 1;            // 1 or 4 bits per pixel
    uint32_t bytes_per_line = 0;  // row pitch in bytes, a multiple of 4
    std::vector<uint8_t> bits;    // height rows, bytes_per_line apart
};

inline constexpr uint64_t kDefaultMaxPixels = uint64_t{1} << 30;

// Row length in bytes, padded to 32 bits.
[[nodiscard]] constexpr uint64_t aligned_row_bytes(uint64_t width, int32_t depth) {
    return (width * static_cast<uint64_t>(depth) + 31) / 32 * 4;
}

// Checks that an image of this size may be held and coded; on refusal fills
// `why` with the reason in words.
[[nodiscard]] bool size_is_codable(uint64_t width, uint64_t height, int32_t depth, uint64_t max_pixels,
                                   std::string &why);

// Sets the geometry and allocates cleared storage; false (with `why`) when
// memory cannot be had.
[[nodiscard]] bool raster_allocate(Raster &image, int32_t width, int32_t height, int32_t depth, std::string &why);

[[nodiscard]] inline uint8_t *raster_row(Raster &image, int32_t y) {
    return image.bits.data() + static_cast<size_t>(y) * image.bytes_per_line;
}
[[nodiscard]] inline const uint8_t *raster_row(const Raster &image, int32_t y) {
    return image.bits.data() + static_cast<size_t>(y) * image.bytes_per_line;
}

// The luminance of a colour, on the scale of its samples (ITU-R BT.601 weights).
[[nodiscard]] constexpr uint32_t luminance_of(uint64_t red, uint64_t green, uint64_t blue) {
    return static_cast<uint32_t>((299 * red + 587 * green + 114 * blue + 500) / 1000);
}

// What reading an image lost on its way to 1 or 4 bits a pixel (for -v).
struct LossySteps {
    bool alpha_dropped = false;
    bool colour_to_gray = false;  // some pixel was not gray
    bool quantised = false;       // some sample is not one of the 16 levels exactly
};

// Pixel access within a row.
[[nodiscard]] inline bool bit_at(const uint8_t *row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
[[nodiscard]] inline uint32_t nibble_at(const uint8_t *row, int32_t x) {
    return (x & 1) ? row[x >> 1] & 0x0f : row[x >> 1] >> 4;
}

// One row of `source` at another depth: 4 -> 1 thresholds at half, 1 -> 4
// gives black level 0 and white level 15. `out` holds a row at `depth`.
void row_at_depth(const Raster &source, int32_t y, int32_t depth, uint8_t *out);

// Stores the pixel at x of a row at `depth`: the level of `value` on the
// scale 0..maxval, or black for a level below half in a bilevel row.
void put_luminance(uint8_t *row, int32_t x, int32_t depth, uint32_t value, uint32_t maxval, LossySteps &lossy);

// The lossy steps in words ("alpha dropped, colour to gray"), empty for none.
[[nodiscard]] std::string lossy_words(const LossySteps &lossy);

// Swaps black and white of a bilevel image; the row padding stays 0.
void raster_invert(Raster &image);

}  // namespace abic_tool
