// Shared helpers of the codec tests: byte vectors, hex text and a leak-checking fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/plane_coder.h"
#include "vxcore/vxcore.h"

namespace abic_test {

using Bytes = std::vector<uint8_t>;

inline std::string hex(const uint8_t *data, size_t size) {
    std::string text;
    char buffer[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(buffer, sizeof buffer, i == 0 ? "%02X" : " %02X", data[i]);
        text += buffer;
    }
    return text;
}
inline std::string hex(const Bytes &bytes) { return hex(bytes.data(), bytes.size()); }

// Every test ends with no live kernel block and no misuse of the tracker.
class KernelChecked : public ::testing::Test {
  protected:
    void SetUp() override {
        vxFaultClear();
        vxTrackResetMisuse();
        live_at_start_ = vxTrackLiveCount();
    }
    void TearDown() override {
        vxFaultClear();
        if (vxTrackLiveCount() != live_at_start_) vxTrackReport();
        EXPECT_EQ(vxTrackLiveCount(), live_at_start_) << "kernel blocks leaked";
        EXPECT_EQ(vxTrackMisuseCount(), 0) << vxTrackLastMisuse();
    }

  private:
    int32_t live_at_start_ = 0;
};

// A plane buffer of random pixels: `density` is the chance of a 1-pixel;
// the row padding holds junk that the coder must never look at.
inline Bytes random_plane(std::mt19937 &rng, int32_t stride, int32_t width, int32_t lines, double density) {
    Bytes plane(static_cast<size_t>(stride) * static_cast<size_t>(lines));
    std::bernoulli_distribution one(density);
    std::uniform_int_distribution<int> junk(0, 255);
    for (int32_t l = 0; l < lines; ++l)
        for (int32_t x = 0; x < stride * 8; ++x) {
            const bool bit = x < width ? one(rng) : junk(rng) < 128;
            if (bit) plane[static_cast<size_t>(l * stride + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    return plane;
}

using EncodeFn = int (*)(const uint8_t *, int32_t, int32_t, int32_t, uint8_t *, int32_t *);
using DecodeFn = int (*)(const uint8_t *, int32_t, uint8_t *, int32_t, int32_t, int32_t);

// The builds of the fast plane coder this processor can run; each must give
// the plain path's streams and pixels.
struct FastBuild {
    const char *name;
    EncodeFn encode;
    DecodeFn decode;
};

inline std::vector<FastBuild> fast_builds() {
    std::vector<FastBuild> builds{{"generic", abic::abic_encode_lines_generic, abic::abic_decode_lines_generic}};
    if (abic::cpu_has_bmi()) builds.push_back({"bmi", abic::abic_encode_lines_bmi, abic::abic_decode_lines_bmi});
    return builds;
}

// What a decoder's output holds before it decodes: not zeros, so that a byte
// it does not write (a white pixel, the row padding) shows.
inline constexpr uint8_t kUnwritten = 0xA5;

// The same pixels with the row padding cleared, as a decoder gives them back.
inline Bytes clear_padding(Bytes plane, int32_t stride, int32_t width, int32_t lines) {
    for (int32_t l = 0; l < lines; ++l)
        for (int32_t x = width; x < stride * 8; ++x)
            plane[static_cast<size_t>(l * stride + x / 8)] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
    return plane;
}

}  // namespace abic_test

namespace abic_test {

// Runs `check` in a fresh process (the binary re-executed for this test alone),
// for behaviour that happens once per process; the check passes when it
// returns true.
#define EXPECT_IN_FRESH_PROCESS(check)                                               \
    do {                                                                             \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                              \
        EXPECT_EXIT(std::exit((check)() ? 0 : 1), ::testing::ExitedWithCode(0), ""); \
    } while (0)

}  // namespace abic_test
