// libabic's options: the pixel limit, the stop where the stream ran out, the stop callback, the caller's allocator,
// struct_size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "abic.h"
#include "tests/library_picture_support.h"

namespace {

using namespace abic_library_test;  // the pages and calls of library_picture_support.h

// Counts the calls of a stop callback, and stops at call `stop_at` (0: never).
struct StopCount {
    int calls = 0;
    int stop_at = 0;
};
int count_stop(void *user) {
    auto *count = static_cast<StopCount *>(user);
    ++count->calls;
    return count->stop_at != 0 && count->calls >= count->stop_at ? 1 : 0;
}

abic_options options_with(StopCount *count, int whole_image = 0) {
    abic_options options;
    abic_options_init(&options);
    options.stop = count_stop;
    options.stop_user = count;
    options.whole_image = whole_image;
    return options;
}

TEST(LibraryOptions, InitSetsTheSizeAndTheDefaults) {
    abic_options options;
    std::memset(&options, 0x55, sizeof options);
    abic_options_init(&options);
    EXPECT_EQ(options.struct_size, sizeof options);
    EXPECT_EQ(options.max_pixels, ABIC_DEFAULT_MAX_PIXELS);
    EXPECT_EQ(options.whole_image, 0);
    EXPECT_EQ(options.stop, nullptr);
    EXPECT_EQ(options.alloc, nullptr);
    EXPECT_EQ(options.free, nullptr);
}

// A mistyped size costs what the stream's own bytes cost: the decode stops at the line that ran
// out, and the rows after it are cleared. The stop callback, asked every 2^20 pixels or so, counts
// the work: a whole-image decode of the same size is asked about every row band.
TEST(LibraryOptions, ADecodeStopsWhereTheStreamRanOut) {
    for (const int depth : {1, 4}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const Picture small = depth == 1 ? text_page(64, 8, 2) : gray_picture(16, 8);
        ASSERT_LT(small.stream.size(), 200u);
        const uint32_t width = 2048, height = depth == 1 ? 40000 : 8000;
        const size_t row = row_bytes(width, depth);
        Bytes stopped(row * height, 0xEE), whole(row * height, 0xEE);
        StopCount stop_count, whole_count;
        const abic_options stop_options = options_with(&stop_count);
        const abic_options whole_options = options_with(&whole_count, 1);
        EXPECT_EQ(abic_decode_ex(stopped.data(), stopped.size(), row, small.stream.data(), small.stream.size(), width,
                                 height, depth, &stop_options),
                  ABIC_ERROR_TRUNCATED);
        EXPECT_EQ(abic_decode_ex(whole.data(), whole.size(), row, small.stream.data(), small.stream.size(), width,
                                 height, depth, &whole_options),
                  ABIC_ERROR_TRUNCATED);
        const uint64_t plane_pixels = uint64_t{width} * height * static_cast<unsigned>(depth);
        EXPECT_GE(static_cast<uint64_t>(whole_count.calls), plane_pixels / (uint64_t{1} << 20) - 1);
        EXPECT_LE(stop_count.calls, 1) << "the decode went on after the stream ran out";
        // The lines before the one that ran out are the same either way; every row after is clear.
        abic_verify_result r;
        abic_verify_result_init(&r);
        EXPECT_EQ(abic_verify(small.stream.data(), small.stream.size(), whole.data(), row, width, height, depth, &r),
                  ABIC_ERROR_MISMATCH);
        ASSERT_EQ(r.reason, ABIC_REASON_RAN_OUT);
        const uint32_t ran_out_row = depth == 1 ? r.ran_out_line : r.ran_out_line % height;
        ASSERT_LT(ran_out_row + 1, height);
        if (depth == 1) {
            EXPECT_TRUE(std::equal(stopped.begin(), stopped.begin() + static_cast<ptrdiff_t>(ran_out_row * row),
                                   whole.begin()));
        }
        EXPECT_TRUE(std::all_of(stopped.begin() + static_cast<ptrdiff_t>((ran_out_row + 1) * row), stopped.end(),
                                [](uint8_t b) { return b == 0; }))
            << "rows after the line that ran out are not cleared";
        // abic_decode stops alike.
        Bytes plain(row * height, 0xEE);
        EXPECT_EQ(abic_decode(plain.data(), plain.size(), row, small.stream.data(), small.stream.size(), width, height,
                              depth),
                  ABIC_ERROR_TRUNCATED);
        EXPECT_EQ(plain, stopped);
        // And so does the proof's own decode: verifying the stopped pixels costs the stream's bytes.
        StopCount verify_count;
        const abic_options verify_options = options_with(&verify_count);
        abic_verify_result stopped_result;
        abic_verify_result_init(&stopped_result);
        EXPECT_EQ(abic_verify_ex(small.stream.data(), small.stream.size(), stopped.data(), row, width, height, depth,
                                 &verify_options, &stopped_result),
                  ABIC_ERROR_MISMATCH);
        EXPECT_EQ(stopped_result.ran_out_line, r.ran_out_line);
        EXPECT_LE(verify_count.calls, 2) << "the proof went on after the stream ran out";
    }
}

// A size past the limit is refused before any work or any byte is touched; the options move the limit.
TEST(LibraryOptions, ThePixelLimitRefusesAMistypedSize) {
    const Picture page = text_page(64, 16, 3);
    uint8_t one = 0x5A;
    abic_verify_result r;
    abic_verify_result_init(&r);
    // 32768 x 32769 is a row more than ABIC_DEFAULT_MAX_PIXELS.
    EXPECT_EQ(abic_decode(&one, 1, 4096, page.stream.data(), page.stream.size(), 32768, 32769, 1),
              ABIC_ERROR_TOO_LARGE);
    EXPECT_EQ(abic_verify(page.stream.data(), page.stream.size(), &one, 4096, 32768, 32769, 1, &r),
              ABIC_ERROR_TOO_LARGE);
    EXPECT_EQ(one, 0x5A);
    abic_options options;
    abic_options_init(&options);
    options.max_pixels = UINT64_MAX;  // the format's own limit: the capacity is then what refuses it
    EXPECT_EQ(abic_decode_ex(&one, 1, 4096, page.stream.data(), page.stream.size(), 32768, 32769, 1, &options),
              ABIC_ERROR_DST_TOO_SMALL);
    options.max_pixels = 64 * 16;
    Bytes out(row_bytes(64, 1) * 17);
    EXPECT_EQ(abic_decode_ex(out.data(), out.size(), 8, page.stream.data(), page.stream.size(), 64, 16, 1, &options),
              ABIC_OK);
    EXPECT_EQ(abic_decode_ex(out.data(), out.size(), 8, page.stream.data(), page.stream.size(), 64, 17, 1, &options),
              ABIC_ERROR_TOO_LARGE);
    EXPECT_EQ(abic_verify_ex(page.stream.data(), page.stream.size(), out.data(), 8, 64, 17, 1, &options, &r),
              ABIC_ERROR_TOO_LARGE);
}

// A caller's stop callback ends a long call within 2^20 pixels or so.
TEST(LibraryOptions, TheStopCallbackEndsEveryCall) {
    const Picture page = text_page(2048, 2048, 5);
    const size_t row = row_bytes(2048, 1);
    Bytes out(row * 2048), stream(abic_encode_bound(2048, 2048, 1));
    StopCount count{0, 1};
    const abic_options options = options_with(&count);
    EXPECT_EQ(
        abic_decode_ex(out.data(), out.size(), row, page.stream.data(), page.stream.size(), 2048, 2048, 1, &options),
        ABIC_ERROR_STOPPED);
    EXPECT_EQ(count.calls, 1);
    count.calls = 0;
    EXPECT_EQ(abic_encode_ex(stream.data(), stream.size(), page.pixels.data(), row, 2048, 2048, 1, &options),
              ABIC_ERROR_STOPPED);
    EXPECT_EQ(count.calls, 1);
    count.calls = 0;
    abic_verify_result r;
    abic_verify_result_init(&r);
    EXPECT_EQ(
        abic_verify_ex(page.stream.data(), page.stream.size(), page.pixels.data(), row, 2048, 2048, 1, &options, &r),
        ABIC_ERROR_STOPPED);
    EXPECT_EQ(count.calls, 1);
    // Never asking to stop changes nothing.
    StopCount never;
    const abic_options go_on = options_with(&never);
    EXPECT_EQ(
        abic_decode_ex(out.data(), out.size(), row, page.stream.data(), page.stream.size(), 2048, 2048, 1, &go_on),
        ABIC_OK);
    EXPECT_EQ(out, page.pixels);
    EXPECT_GE(never.calls, 3);
}

// Options that can grow: struct_size 0 is refused, fields past struct_size keep their defaults.
TEST(LibraryOptions, OnlyTheFieldsInsideStructSizeAreRead) {
    const Picture page = text_page(64, 16, 3);
    Bytes out(row_bytes(64, 1) * 16);
    abic_options options;
    abic_options_init(&options);
    options.struct_size = 0;
    EXPECT_EQ(abic_decode_ex(out.data(), out.size(), 8, page.stream.data(), page.stream.size(), 64, 16, 1, &options),
              ABIC_ERROR_ARGUMENT);
    abic_options_init(&options);
    options.alloc = [](void *, size_t size) { return std::malloc(size); };  // without its free
    EXPECT_EQ(abic_decode_ex(out.data(), out.size(), 8, page.stream.data(), page.stream.size(), 64, 16, 4, &options),
              ABIC_ERROR_ARGUMENT);
    // A caller built when the options ended at max_pixels: the rest is not read.
    StopCount count{0, 1};
    options = options_with(&count);
    options.max_pixels = 10;
    options.struct_size = offsetof(abic_options, whole_image);
    EXPECT_EQ(abic_decode_ex(out.data(), out.size(), 8, page.stream.data(), page.stream.size(), 64, 16, 1, &options),
              ABIC_ERROR_TOO_LARGE);
    options.max_pixels = UINT64_MAX;
    EXPECT_EQ(abic_decode_ex(out.data(), out.size(), 8, page.stream.data(), page.stream.size(), 64, 16, 1, &options),
              ABIC_OK);
    EXPECT_EQ(count.calls, 0) << "a stop callback past struct_size was called";
}

}  // namespace
