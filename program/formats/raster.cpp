// Sizing, allocation and depth conversion of the program's in-memory images.
#include "program/formats/raster.h"

#include <cstring>
#include <new>

namespace abic_tool {
namespace {

// The codec sizes its plane data in signed 32-bit arithmetic.
constexpr uint64_t kMaxPlaneBytes = (uint64_t{1} << 31) - 1;

// Bytes of the planes the codec works on: one plane for a bilevel image,
// four stacked planes for a 16-level one.
constexpr uint64_t plane_data_bytes(uint64_t width, uint64_t height, int32_t depth) {
    // Each plane has 1-bit rows padded to 32 bits: a 33-pixel row takes 8 bytes a plane, 32 in all
    // at depth 4.
    return aligned_row_bytes(width, 1) * height * (depth == 1 ? 1 : 4);
}

// Level 0..15 of a sample on the scale 0..maxval: round(value x 15 / maxval).
constexpr uint32_t level_of(uint32_t value, uint32_t maxval) {
    // Numerator and denominator are doubled so that adding maxval rounds halves up. With maxval
    // 255, 127 gives 4065 / 510 = 7 and 128 gives 4095 / 510 = 8, so the black threshold falls
    // between them. `maxval` must not be 0, and `value` must not exceed it.
    return static_cast<uint32_t>((uint64_t{value} * 30 + maxval) / (uint64_t{maxval} * 2));
}

// A level below half is black.
constexpr bool level_is_black(uint32_t level) { return level < 8; }

// Only turns bits on, so the row has to start cleared. Pixel 10 is mask 0x20 of byte 1.
void set_bit(uint8_t *row, int32_t x) { row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7)); }

// Keeps the neighbouring pixel's nibble. `level` must be at most 15, or an even x loses its high
// bits and an odd x spills into its neighbour.
void set_nibble(uint8_t *row, int32_t x, uint32_t level) {
    uint8_t &b = row[x >> 1];
    b = (x & 1) ? static_cast<uint8_t>((b & 0xf0) | level) : static_cast<uint8_t>((b & 0x0f) | (level << 4));
}

}  // namespace

bool size_is_codable(uint64_t width, uint64_t height, int32_t depth, uint64_t max_pixels, std::string &why) {
    if (width == 0 || height == 0) {
        why = "the image has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        return false;
    }
    // Both below 2^31, so the product cannot overflow.
    if (width > INT32_MAX || height > INT32_MAX || width * height > max_pixels) {
        why = std::to_string(width) + " x " + std::to_string(height) + " is over the limit of " +
              std::to_string(max_pixels) + " pixels (--max-pixels N raises it)";
        return false;
    }
    // Row padding makes narrow images costly: 1 x 2^28 at depth 4 needs 4 x 2^28 x 4 = 2^32 bytes
    // and is refused, though it is within the default pixel limit.
    if (plane_data_bytes(width, height, depth) > kMaxPlaneBytes) {
        why = std::to_string(width) + " x " + std::to_string(height) + " at depth " + std::to_string(depth) +
              " is too large for ABIC (its bit planes must stay below 2 GiB)";
        return false;
    }
    return true;
}

// Expects dimensions that size_is_codable has accepted. The geometry is set before the allocation,
// so after a failure it describes an image whose `bits` is empty.
bool raster_allocate(Raster &image, int32_t width, int32_t height, int32_t depth, std::string &why) {
    image.width = width;
    image.height = height;
    image.depth = depth;
    image.bytes_per_line = static_cast<uint32_t>(aligned_row_bytes(static_cast<uint64_t>(width), depth));
    try {
        // The zero fill matters: put_luminance leaves white bilevel pixels untouched, and the
        // padding is expected to be 0.
        image.bits.assign(static_cast<size_t>(image.bytes_per_line) * static_cast<size_t>(height), 0);
    } catch (const std::bad_alloc &) {
        image.bits.clear();
        why = "out of memory for a " + std::to_string(width) + " x " + std::to_string(height) + " image";
        return false;
    }
    return true;
}

void row_at_depth(const Raster &source, int32_t y, int32_t depth, uint8_t *out) {
    const uint8_t *row = raster_row(source, y);
    const size_t length = aligned_row_bytes(static_cast<uint64_t>(source.width), depth);
    if (depth == source.depth) {
        std::memcpy(out, row, length);
        return;
    }
    // set_bit never clears a bit and set_nibble writes only its own half byte, so old contents of
    // `out` would otherwise survive in white pixels and padding.
    std::memset(out, 0, length);
    for (int32_t x = 0; x < source.width; ++x) {
        if (depth == 1) {
            if (level_is_black(nibble_at(row, x))) set_bit(out, x);
        } else {
            // The two depths have opposite polarity: a set bit is black, but level 0 is black.
            set_nibble(out, x, bit_at(row, x) ? 0 : 15);
        }
    }
}

void put_luminance(uint8_t *row, int32_t x, int32_t depth, uint32_t value, uint32_t maxval, LossySteps &lossy) {
    const uint32_t level = level_of(value, maxval);
    if (depth == 1) {
        // A white pixel writes nothing, and thresholding to bilevel is not reported as quantising.
        if (level_is_black(level)) set_bit(row, x);
        return;
    }
    set_nibble(row, x, level);
    // Cross-multiplying tests exactness without division: with maxval 255, 17 is exactly level 1
    // (255 = 255), but 18 is not (255 against 270). The flag is only ever raised, so it covers all
    // pixels stored with the same `lossy`.
    if (uint64_t{level} * maxval != uint64_t{value} * 15) lossy.quantised = true;
}

std::string lossy_words(const LossySteps &lossy) {
    std::string words;
    auto add = [&](bool step, const char *text) {
        if (step) words += (words.empty() ? "" : ", ") + std::string(text);
    };
    add(lossy.alpha_dropped, "alpha dropped");
    add(lossy.colour_to_gray, "colour to gray");
    add(lossy.quantised, "samples quantised to 16 levels");
    return words;
}

void raster_invert(Raster &image) {
    const uint32_t used_bytes = static_cast<uint32_t>((static_cast<uint64_t>(image.width) + 7) / 8);
    const int tail_bits = image.width % 8;
    // Keeps the pixels of a partly used last byte: width 10 leaves 2 tail bits and the mask 0xc0.
    const uint8_t last_mask = tail_bits == 0 ? 0xff : static_cast<uint8_t>(0xff << (8 - tail_bits));
    for (int32_t y = 0; y < image.height; ++y) {
        uint8_t *row = raster_row(image, y);
        // Stops at the last byte holding pixels, so whole padding bytes are not inverted. The mask
        // then clears the spare bits of that last byte.
        for (uint32_t i = 0; i < used_bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
        if (used_bytes > 0) row[used_bytes - 1] &= last_mask;
    }
}

}  // namespace abic_tool
