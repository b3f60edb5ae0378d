// Gray-coded split of 16-level rows into four planes and their merge.
#include <gtest/gtest.h>

#include <random>

#include "core/plane_coder.h"
#include "core/planes.h"
#include "tests/codec_support.h"

using namespace abic;
using abic_test::Bytes;
using abic_test::hex;

namespace {

// Checks the split of packed 4-bit pixels into four one-bit planes, and the merge back, against
// hand-worked bytes and random images. Two readers fetch one pixel or one plane bit by coordinate,
// so results are judged without the coder's own layout code. Buffers are filled with junk
// beforehand, which shows which padding bytes the split clears and which the merge leaves alone.
// In a packed row the left pixel of each pair sits in the high four bits.
int nibble_at(const Bytes &rows, int32_t stride, int32_t x, int32_t y) {
    const uint8_t b = rows[static_cast<size_t>(y * stride + x / 2)];
    return (x % 2 == 0) ? b >> 4 : b & 15;
}

// Planes lie one after another, each `height` rows of `stride` bytes, with the leftmost pixel in
// bit 7. With stride 4 and height 1, plane 2 at x = 1 is bit 6 of byte 8.
int plane_bit(const Bytes &area, int32_t stride, int32_t height, int k, int32_t x, int32_t y) {
    return (area[static_cast<size_t>((k * height + y) * stride + x / 8)] >> (7 - x % 8)) & 1;
}

}  // namespace

TEST(GrayPlanes, ThreePixelRowSplitsAndMerges) {
    const Bytes row = {0x5A, 0xF0, 0x00, 0x00};  // pixels 5, 10, 15
    Bytes area(16, 0xEE);
    planes_from_nibbles(row.data(), area.data(), 4, 3, 1);
    EXPECT_EQ(hex(area), "60 00 00 00 C0 00 00 00 C0 00 00 00 C0 00 00 00");

    Bytes merged = {0xEE, 0xEE, 0xEE, 0xEE};
    nibbles_from_planes(area.data(), merged.data(), 4, 3, 1);
    // The third pixel shares its byte with no other, so the merge writes that byte whole and its
    // low half becomes 0.
    EXPECT_EQ(hex(merged), "5A F0 EE EE") << "bytes after the pixels are left as they were";
}

TEST(GrayPlanes, EachValueSetsItsGrayBits) {
    struct Case {
        int value;
        // The planes hold value ^ (value >> 1): 5 is 0101 and gives 0111, 10 is 1010 and gives
        // 1111.
        int planes;  // plane 0 as value 8 .. plane 3 as value 1
    } const cases[] = {{0, 0x0}, {15, 0x8}, {8, 0xC}, {1, 0x1}, {2, 0x3}, {5, 0x7}, {10, 0xF}};
    for (const Case &c : cases) {
        const Bytes row = {static_cast<uint8_t>(c.value << 4), 0, 0, 0};
        Bytes area(16, 0xFF);
        planes_from_nibbles(row.data(), area.data(), 4, 1, 1);
        int got = 0;
        for (int k = 0; k < 4; ++k) got |= plane_bit(area, 4, 1, k, 0, 0) << (3 - k);
        EXPECT_EQ(got, c.planes) << "value " << c.value;
    }
}

TEST(GrayPlanes, StridesOfDifferentShapes) {
    // Width 33 needs 5 plane bytes, rounded up to 8, and 17 packed bytes, rounded up to 20.
    struct Case {
        int32_t alignment, width, plane, nibble;
    } const cases[] = {{4, 9, 4, 8}, {4, 33, 8, 20}, {1, 9, 2, 5}, {4, 1, 4, 4}, {4, 0, 0, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(plane_stride(c.alignment, c.width), c.plane);
        EXPECT_EQ(nibble_stride(c.alignment, c.width), c.nibble);
    }
}

TEST(GrayPlanes, RandomImagesRoundTripWithCleanPlanePadding) {
    std::mt19937 rng(99);
    for (int32_t alignment : {1, 2, 4, 8}) {
        for (int32_t width : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 64, 65, 100}) {
            const int32_t height = 1 + static_cast<int32_t>(rng() % 5);
            const int32_t ns = nibble_stride(alignment, width);
            const int32_t ps = plane_stride(alignment, width);
            Bytes rows(static_cast<size_t>(ns * height));
            for (auto &b : rows) b = static_cast<uint8_t>(rng());  // junk in the padding too
            Bytes area(static_cast<size_t>(4 * ps * height), 0xA5);
            planes_from_nibbles(rows.data(), area.data(), alignment, width, height);

            Bytes merged(rows.size(), 0x77);
            nibbles_from_planes(area.data(), merged.data(), alignment, width, height);
            for (int32_t y = 0; y < height; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    ASSERT_EQ(nibble_at(merged, ns, x, y), nibble_at(rows, ns, x, y))
                        << "alignment " << alignment << " width " << width << " x " << x << " y " << y;
                }
                // An odd width leaves half a byte after the last pixel, and the merge must zero it
                // although the source row held junk there.
                if (width % 2 == 1) {
                    EXPECT_EQ(nibble_at(merged, ns, width, y), 0);
                }
                // Whole bytes past the last pixel byte keep the 0x77 fill.
                for (int32_t i = (width + 1) / 2; i < ns; ++i) {
                    EXPECT_EQ(merged[static_cast<size_t>(y * ns + i)], 0x77);
                }
                for (int k = 0; k < 4; ++k) {
                    for (int32_t x = width; x < ps * 8; ++x) {
                        ASSERT_EQ(plane_bit(area, ps, height, k, x, y), 0) << "plane padding is clear";
                    }
                }
            }
        }
    }
}

// A zero width or height must return before the first write, which would change these one-byte
// buffers.
TEST(GrayPlanes, EmptyImagesTouchNothing) {
    Bytes area = {0x11};
    Bytes rows = {0x22};
    planes_from_nibbles(rows.data(), area.data(), 4, 0, 3);
    planes_from_nibbles(rows.data(), area.data(), 4, 5, 0);
    nibbles_from_planes(area.data(), rows.data(), 4, 5, 0);
    EXPECT_EQ(area[0], 0x11);
    EXPECT_EQ(rows[0], 0x22);
}
