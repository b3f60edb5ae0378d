// Sizes at the 2^31-byte limit: each one just inside is accepted at its exact size, the next one out refused.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "module/entry_points.h"
#include "core/plane_coder.h"
#include "core/planes.h"
#include "module/status.h"
#include "tests/codec_support.h"

using namespace abic;

namespace {

constexpr const wchar_t *kHere = L"tests\\limits_test";

struct Dimensions {
    int32_t alignment, width, height, bilevel;
};

// A pair of images either side of one limit. The inner one is valid; its
// plane data size is what the encoder must report as its capacity.
struct Boundary {
    const char *name;
    Dimensions inside;
    int64_t capacity;
    Dimensions outside;
};

constexpr int32_t kMaxInt = INT32_MAX;

const Boundary kBoundaries[] = {
    {"bilevel plane data 2^31 - 1 bytes", {1, 8, kMaxInt, 1}, kMaxInt, {1, 9, kMaxInt / 2 + 1, 1}},
    {"bilevel plane data at alignment 4", {4, 32, kMaxInt / 4, 1}, kMaxInt - 3, {4, 32, kMaxInt / 4 + 1, 1}},
    {"bilevel plane data from the widest line",
     {4, kMaxInt - 31, 8, 1},
     8LL * 4 * ((kMaxInt - 31 + 31) / 32),
     {4, kMaxInt - 31, 9, 1}},
    {"16-level lines: 4 x height", {1, 8, kMaxInt / 4, 0}, 4LL * (kMaxInt / 4), {1, 8, kMaxInt / 4 + 1, 0}},
    {"16-level plane data at alignment 4", {4, 32, kMaxInt / 16, 0}, 16LL * (kMaxInt / 16), {4, 64, kMaxInt / 16, 0}},
    {"16-level: 4 x width + 8 x alignment - 1", {1, (kMaxInt - 7) / 4, 0, 0}, 0, {1, (kMaxInt - 6) / 4 + 1, 0, 0}},
    {"bilevel: width + 8 x alignment - 1", {1, kMaxInt - 7, 0, 1}, 0, {1, kMaxInt - 6, 0, 1}},
    {"8 x alignment", {kMaxInt / 8, 1, 0, 1}, 0, {kMaxInt / 8 + 1, 1, 0, 1}},
    {"alignment 1 and 0", {1, 8, 1, 1}, 1, {0, 8, 1, 1}},
    {"width 0 and -1", {4, 0, 8, 1}, 0, {4, -1, 8, 1}},
    {"height 0 and -1", {4, 8, 0, 0}, 0, {4, 8, -1, 0}},
    {"most negative values", {4, 0, 0, 1}, 0, {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}},
};

// The strides at the widest lines whose rounded-up width still fits: the sum
// must not overflow on its way to the result (a compile error if it does).
static_assert(plane_stride(1, kMaxInt - 7) == kMaxInt / 8);
static_assert(plane_stride(4, kMaxInt - 31) == 4 * (kMaxInt / 32));
static_assert(nibble_stride(1, (kMaxInt - 7) / 4) == kMaxInt / 8);
static_assert(plane_stride(kMaxInt / 8, 1) == kMaxInt / 8);

class Limits : public abic_test::KernelChecked {};

TEST_F(Limits, EachLimitAcceptsTheLastSizeInsideAndRefusesTheFirstOutside) {
    const uint8_t stream[2] = {0, 0};
    for (const Boundary &b : kBoundaries) {
        SCOPED_TRACE(b.name);
        const Dimensions &in = b.inside;
        const Dimensions &out = b.outside;

        // Every allocation fails: an accepted image stops at its output block,
        // having reported its full capacity first, without touching memory.
        vxFaultSet(kVxFaultMemory, 1, 1);
        uint8_t *block = nullptr;
        uint64_t size = 0;
        EXPECT_EQ(V_EncodeABIC(stream, in.alignment, in.width, in.height, &block, &size, in.bilevel), StatusNoMemory);
        EXPECT_EQ(size, static_cast<uint64_t>(b.capacity)) << "the capacity, computed without wrapping";
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(V_DecodeABIC(stream, 2, &block, in.alignment, in.width, in.height, in.bilevel), StatusNoMemory);
        EXPECT_EQ(block, nullptr);

        size = 99;
        block = reinterpret_cast<uint8_t *>(0x1);
        EXPECT_EQ(V_EncodeABIC(stream, out.alignment, out.width, out.height, &block, &size, out.bilevel),
                  StatusInvalidParameter);
        EXPECT_EQ(block, nullptr);
        block = reinterpret_cast<uint8_t *>(0x1);
        EXPECT_EQ(V_DecodeABIC(stream, 2, &block, out.alignment, out.width, out.height, out.bilevel),
                  StatusInvalidParameter);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(vxFaultCount(kVxFaultMemory), 2) << "only the two accepted calls asked for memory";
        vxFaultClear();
    }
}

// Images of no pixels at the largest widths and heights: decoded for real,
// to a block of the right (empty or tiny) size.
TEST_F(Limits, EmptyImagesAtExtremeDimensionsDecode) {
    const Dimensions cases[] = {
        {1, kMaxInt - 7, 0, 1},
        {1, (kMaxInt - 7) / 4, 0, 0},
        {kMaxInt / 8, 0, 1000, 1},
        {kMaxInt / 8, 1, 0, 0},
    };
    const uint8_t stream[2] = {0, 0};
    for (const Dimensions &d : cases) {
        SCOPED_TRACE(std::to_string(d.alignment) + " " + std::to_string(d.width) + "x" + std::to_string(d.height));
        uint8_t *block = nullptr;
        ASSERT_EQ(V_DecodeABIC(stream, 2, &block, d.alignment, d.width, d.height, d.bilevel), StatusOk);
        VxBlockInfo info{};
        ASSERT_EQ(vxTrackLiveBlocks(&info, 1), 1);
        EXPECT_EQ(info.size, 0u);
        vxTrackAdopt(1, block, __LINE__, kHere);
        vxFreeOutput(block, __LINE__, kHere);

        // Its capacity cannot hold the 2-byte flush.
        uint64_t size = 99;
        testing::internal::CaptureStderr();
        EXPECT_EQ(V_EncodeABIC(stream, d.alignment, d.width, d.height, &block, &size, d.bilevel), StatusEncodeFailed);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Buffer full!\n");
        EXPECT_EQ(block, nullptr);
    }
}

}  // namespace
