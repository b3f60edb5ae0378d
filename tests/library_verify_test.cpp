// abic_verify tells an exact stream from any other reading of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "abic.h"
#include "tests/library_picture_support.h"

namespace {

using namespace abic_library_test;  // the pages and calls of library_picture_support.h

TEST(LibraryVerify, TellsTheExactReadingFromEveryOther) {
    const Picture page = text_page(203, 96, 7);  // 96 lines: also a 16-level reading of 24 rows
    const Picture gray = gray_picture(61, 40);
    Bytes zeros = page.stream, junk = page.stream;
    zeros.insert(zeros.end(), 9, 0x00);
    for (uint8_t b : {0x5A, 0xFF, 0x13, 0xC0, 0x00, 0x77}) junk.push_back(b);
    const Bytes cut(page.stream.begin(), page.stream.begin() + static_cast<std::ptrdiff_t>(page.stream.size() / 2));

    struct Case {
        const char *name;
        const Bytes *stream;
        uint32_t width, height;
        int depth;
        int verdict;
        int reason;  // -1: any reason but ABIC_REASON_NONE
        uint64_t trailing;
    };
    const Case cases[] = {
        {"the right size", &page.stream, 203, 96, 1, ABIC_EXACT, ABIC_REASON_NONE, 0},
        {"a 16-level image, right size", &gray.stream, 61, 40, 4, ABIC_EXACT, ABIC_REASON_NONE, 0},
        {"the planes of the same stream read as 16-level", &page.stream, 203, 24, 4, ABIC_EXACT, ABIC_REASON_NONE, 0},
        {"a line more", &page.stream, 203, 97, 1, ABIC_NOT_THIS_IMAGE, ABIC_REASON_RAN_OUT, 0},
        {"a line fewer", &page.stream, 203, 95, 1, ABIC_NOT_THIS_IMAGE, ABIC_REASON_MORE_LINES, 0},
        {"width + 1", &page.stream, 204, 96, 1, ABIC_NOT_THIS_IMAGE, -1, 0},
        {"width - 1", &page.stream, 202, 96, 1, ABIC_NOT_THIS_IMAGE, -1, 0},
        {"bilevel read as 16-level of its height", &page.stream, 203, 96, 4, ABIC_NOT_THIS_IMAGE, ABIC_REASON_RAN_OUT,
         0},
        {"16-level read as bilevel of its height", &gray.stream, 61, 40, 1, ABIC_NOT_THIS_IMAGE, ABIC_REASON_MORE_LINES,
         0},
        {"cut to half", &cut, 203, 96, 1, ABIC_NOT_THIS_IMAGE, ABIC_REASON_RAN_OUT, 0},
        {"padded with zeros", &zeros, 203, 96, 1, ABIC_EXACT_TRAILING, ABIC_REASON_NONE, 9},
        {"padded with junk", &junk, 203, 96, 1, ABIC_EXACT_TRAILING, ABIC_REASON_NONE, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded decoded = decode(*c.stream, c.width, c.height, c.depth);
        int status = 0;
        const abic_verify_result r = verify(*c.stream, decoded.pixels, c.width, c.height, c.depth, &status);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(status, c.verdict == ABIC_NOT_THIS_IMAGE ? ABIC_ERROR_MISMATCH : ABIC_OK);
        if (c.reason >= 0) {
            EXPECT_EQ(r.reason, c.reason);
        } else {
            EXPECT_NE(r.reason, ABIC_REASON_NONE);
        }
        EXPECT_EQ(r.trailing, c.trailing);
        EXPECT_EQ(r.lines, c.depth == 4 ? 4 * c.height : c.height);
        // A decode that ran out is never exact, and says so itself.
        EXPECT_EQ(decoded.status == ABIC_ERROR_TRUNCATED, r.reason == ABIC_REASON_RAN_OUT);
        if (r.verdict != ABIC_NOT_THIS_IMAGE) {
            EXPECT_EQ(r.encoded_size + r.trailing, c.stream->size());
            EXPECT_EQ(r.trusted_rows, c.height);
            EXPECT_EQ(r.ran_out_line, r.lines);
        }
        if (r.reason == ABIC_REASON_RAN_OUT) {
            EXPECT_LT(r.ran_out_line, r.lines);
        }
        if (r.reason == ABIC_REASON_MORE_LINES) {
            EXPECT_GT(r.unread, 0u);
        }
    }
}

TEST(LibraryVerify, NotThisImageWhenThePixelsAreOthers) {
    const Picture page = text_page(120, 50, 3);
    Bytes other = page.pixels;
    other[other.size() / 2] ^= 0x10;
    int status = 0;
    const abic_verify_result r = verify(page.stream, other, 120, 50, 1, &status);
    EXPECT_EQ(status, ABIC_ERROR_MISMATCH);
    EXPECT_EQ(r.verdict, ABIC_NOT_THIS_IMAGE);
    EXPECT_EQ(r.reason, ABIC_REASON_DIFFERS);  // the stream itself is of this size
    EXPECT_EQ(r.unread, 0u);
}

// For a stream cut short, the rows decoded before the decoder first had to invent a byte are the
// writer's rows, at every cut.
TEST(LibraryVerify, TrustedRowsOfACutStreamAreTheWritersAtEveryCut) {
    for (const Picture &picture : {text_page(150, 90, 11), gray_picture(45, 30)}) {
        SCOPED_TRACE("depth " + std::to_string(picture.depth));
        const size_t row = row_bytes(picture.width, picture.depth);
        uint32_t previous = 0;
        for (size_t cut = 0; cut < picture.stream.size(); cut += 1 + cut / 40) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            const Bytes stream(picture.stream.begin(), picture.stream.begin() + static_cast<std::ptrdiff_t>(cut));
            const Decoded decoded = decode(stream, picture.width, picture.height, picture.depth);
            EXPECT_EQ(decoded.status, ABIC_ERROR_TRUNCATED);
            int status = 0;
            const abic_verify_result r =
                verify(stream, decoded.pixels, picture.width, picture.height, picture.depth, &status);
            ASSERT_EQ(r.verdict, ABIC_NOT_THIS_IMAGE);
            ASSERT_EQ(r.reason, ABIC_REASON_RAN_OUT);
            ASSERT_LT(r.trusted_rows, picture.height);  // a cut stream always runs out before the end
            EXPECT_TRUE(std::equal(decoded.pixels.begin(),
                                   decoded.pixels.begin() + static_cast<std::ptrdiff_t>(r.trusted_rows * row),
                                   picture.pixels.begin()));
            EXPECT_GE(r.trusted_rows, previous);  // a longer cut is never trusted less
            previous = r.trusted_rows;
        }
        EXPECT_GT(previous, picture.height / 2);  // the bound is not vacuous
    }
}

TEST(LibraryVerify, RefusesBadArguments) {
    const Picture page = text_page(40, 20, 1);
    abic_verify_result r{};
    const size_t stride = row_bytes(40, 1);
    EXPECT_EQ(abic_verify(page.stream.data(), page.stream.size(), page.pixels.data(), stride, 40, 20, 1, nullptr),
              ABIC_ERROR_ARGUMENT);
    EXPECT_EQ(abic_verify(page.stream.data(), page.stream.size(), nullptr, stride, 40, 20, 1, &r), ABIC_ERROR_ARGUMENT);
    EXPECT_EQ(abic_verify(nullptr, 4, page.pixels.data(), stride, 40, 20, 1, &r), ABIC_ERROR_ARGUMENT);
    EXPECT_EQ(abic_verify(page.stream.data(), page.stream.size(), page.pixels.data(), stride - 1, 40, 20, 1, &r),
              ABIC_ERROR_ARGUMENT);
    EXPECT_EQ(abic_verify(page.stream.data(), page.stream.size(), page.pixels.data(), stride, 40, 20, 2, &r),
              ABIC_ERROR_ARGUMENT);
    // An empty stream is no image's encoding.
    EXPECT_EQ(abic_verify(nullptr, 0, page.pixels.data(), stride, 40, 20, 1, &r), ABIC_ERROR_MISMATCH);
    EXPECT_EQ(r.reason, ABIC_REASON_RAN_OUT);
    EXPECT_EQ(r.trusted_rows, 0u);
}

}  // namespace
