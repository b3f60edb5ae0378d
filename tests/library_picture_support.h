// Shared by the library's verify and probe tests: pages and pictures drawn and encoded, decoded and
// verified through the C API.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "abic.h"

namespace abic_library_test {

using Bytes = std::vector<uint8_t>;

struct Picture {
    uint32_t width;
    uint32_t height;
    int depth;
    Bytes pixels;  // packed rows
    Bytes stream;
};

inline size_t row_bytes(uint32_t width, int depth) { return depth == 1 ? (width + 7) / 8 : (width + 1) / 2; }

inline Bytes encode(const Bytes &pixels, uint32_t width, uint32_t height, int depth) {
    Bytes stream(abic_encode_bound(width, height, depth));
    const int64_t length =
        abic_encode(stream.data(), stream.size(), pixels.data(), row_bytes(width, depth), width, height, depth);
    EXPECT_GT(length, 0) << abic_error_name(static_cast<int>(length));
    stream.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return stream;
}

inline void set_pixel(Bytes *rows, uint32_t width, uint32_t x, uint32_t y) {
    (*rows)[y * row_bytes(width, 1) + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
}

// A page of text: margins, lines of words (blots of ink with ragged edges), and speckled last
// lines, so that a decoder asked for one line more must run the stream out.
inline Picture text_page(uint32_t width, uint32_t height, uint32_t seed, uint32_t line_pitch = 24) {
    Picture page{width, height, 1, Bytes(row_bytes(width, 1) * height, 0), {}};
    std::mt19937 rng(seed);
    const uint32_t margin = width / 10;
    for (uint32_t top = height / 12; top + 14 < height - 2; top += line_pitch) {
        for (uint32_t x = margin; x + 4 < width - margin;) {
            const uint32_t word = 8 + rng() % 40;
            for (uint32_t y = top; y < top + 12; ++y)
                for (uint32_t i = 0; i < word && x + i < width - margin; ++i)
                    if (rng() % 4 != 0) set_pixel(&page.pixels, width, x + i, y);
            x += word + 6 + rng() % 6;
        }
    }
    for (uint32_t y = height - 3; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (rng() % 2 != 0) set_pixel(&page.pixels, width, x, y);
    page.stream = encode(page.pixels, width, height, 1);
    return page;
}

// Vertical stripes repeated down the page, then speckled lines: once its contexts have learnt the
// stripes, each further line costs the decoder almost nothing.
inline Picture striped_page(uint32_t width, uint32_t height) {
    Picture page{width, height, 1, Bytes(row_bytes(width, 1) * height, 0), {}};
    std::mt19937 rng(height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (y + 3 >= height ? rng() % 2 != 0 : x % 11 < 4) set_pixel(&page.pixels, width, x, y);
    page.stream = encode(page.pixels, width, height, 1);
    return page;
}

// A 16-level picture: a light background with dark discs whose edges shade off over a few pixels,
// as scanned edges do, so that the edges show in all four Gray-coded planes at the same places.
inline Picture gray_picture(uint32_t width, uint32_t height) {
    Picture picture{width, height, 4, Bytes(row_bytes(width, 4) * height, 0), {}};
    const double radius = height / 5.0;
    const double centres[][2] = {{0.25, 0.3}, {0.7, 0.45}, {0.4, 0.75}};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            double v = 13.0;
            for (const auto &c : centres) {
                const double dx = x - c[0] * width, dy = y - c[1] * height;
                const double edge = std::sqrt(dx * dx + dy * dy) - radius;  // shades 2 .. 13 over 4 pixels
                v = std::min(v, std::clamp(2.0 + edge * 11.0 / 4.0, 2.0, 13.0));
            }
            const auto level = static_cast<uint32_t>(v + 0.5);
            picture.pixels[y * row_bytes(width, 4) + x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? level << 4 : level);
        }
    }
    picture.stream = encode(picture.pixels, width, height, 4);
    return picture;
}

struct Decoded {
    int status;
    Bytes pixels;
};

inline Decoded decode(const Bytes &stream, uint32_t width, uint32_t height, int depth,
                      const abic_options *options = nullptr) {
    Decoded out{0, Bytes(row_bytes(width, depth) * height)};
    out.status = abic_decode_ex(out.pixels.data(), out.pixels.size(), row_bytes(width, depth), stream.data(),
                                stream.size(), width, height, depth, options);
    return out;
}

// Options that decode every row, also past the line where the stream ran out.
inline abic_options whole_image_options() {
    abic_options options;
    abic_options_init(&options);
    options.whole_image = 1;
    return options;
}

inline abic_verify_result verify(const Bytes &stream, const Bytes &pixels, uint32_t width, uint32_t height, int depth,
                                 int *status) {
    abic_verify_result result;
    abic_verify_result_init(&result);
    *status = abic_verify(stream.data(), stream.size(), pixels.data(), row_bytes(width, depth), width, height, depth,
                          &result);
    return result;
}

}  // namespace abic_library_test
