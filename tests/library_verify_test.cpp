// abic_verify tells an exact stream from any other reading of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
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
            EXPECT_EQ(r.trust, ABIC_TRUST_ALL);
            EXPECT_EQ(r.ran_out_line, r.lines);
        } else {
            EXPECT_EQ(r.encoded_size, 0u);
            EXPECT_NE(r.trust, ABIC_TRUST_ALL);
        }
        // Only a stream that ran out can have rows proved (if it was only cut short); one that
        // did not is damaged or of another size somewhere that nothing shows.
        if (r.reason == ABIC_REASON_MORE_LINES || r.reason == ABIC_REASON_DIFFERS) {
            EXPECT_EQ(r.trust, ABIC_TRUST_NONE);
            EXPECT_EQ(r.trusted_rows, 0u);
        }
        if (r.reason == ABIC_REASON_RAN_OUT) {
            EXPECT_LT(r.ran_out_line, r.lines);
        }
        if (r.reason == ABIC_REASON_MORE_LINES) {
            EXPECT_GT(r.unread, 0u);
        }
    }
}

// Here the size is right and one pixel is wrong, so the reason must be the difference in pixels
// and not the way the stream ends.
TEST(LibraryVerify, NotThisImageWhenThePixelsAreOthers) {
    const Picture page = text_page(120, 50, 3);
    Bytes other = page.pixels;
    // Rows are 15 bytes and there are 50 of them, so this is byte 375, the first of row 25, and
    // the flipped bit is pixel 3 of that row.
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
            EXPECT_EQ(r.trust, ABIC_TRUST_IF_CUT);
            EXPECT_TRUE(std::equal(decoded.pixels.begin(),
                                   decoded.pixels.begin() + static_cast<std::ptrdiff_t>(r.trusted_rows * row),
                                   picture.pixels.begin()));
            EXPECT_GE(r.trusted_rows, previous);  // a longer cut is never trusted less
            previous = r.trusted_rows;
        }
        EXPECT_GT(previous, picture.height / 2);  // the bound is not vacuous
    }
}

// A stream damaged inside, not cut: the decoder goes astray at the damage and may run the stream
// out far after it. Its rows are not the writer's, and no row is claimed to be (the rows decoded
// after the damage do not encode back to the damaged bytes).
TEST(LibraryVerify, ADamagedStreamThatRunsOutProvesNoRow) {
    const Picture page = text_page(864, 600, 21);
    const size_t row = row_bytes(page.width, 1);
    int ran_out = 0;
    for (const size_t at : {page.stream.size() / 5, page.stream.size() / 3, page.stream.size() / 2}) {
        SCOPED_TRACE("40 bytes changed at " + std::to_string(at));
        Bytes damaged = page.stream;
        for (size_t i = at; i < at + 40; ++i) damaged[i] ^= 0x5A;
        for (const bool whole : {false, true}) {
            Decoded decoded{0, Bytes(row * page.height)};
            abic_options options;
            abic_options_init(&options);
            options.whole_image = whole ? 1 : 0;
            decoded.status = abic_decode_ex(decoded.pixels.data(), decoded.pixels.size(), row, damaged.data(),
                                            damaged.size(), page.width, page.height, 1, &options);
            int status = 0;
            const abic_verify_result r = verify(damaged, decoded.pixels, page.width, page.height, 1, &status);
            ASSERT_EQ(r.verdict, ABIC_NOT_THIS_IMAGE);
            ran_out += r.reason == ABIC_REASON_RAN_OUT;
            // Whatever the case, the rows claimed are the writer's.
            EXPECT_TRUE(std::equal(decoded.pixels.begin(),
                                   decoded.pixels.begin() + static_cast<std::ptrdiff_t>(r.trusted_rows * row),
                                   page.pixels.begin()))
                << r.trusted_rows << " rows trusted";
            EXPECT_EQ(r.trust, ABIC_TRUST_NONE);
            EXPECT_EQ(r.trusted_rows, 0u);
        }
    }
    EXPECT_GT(ran_out, 0) << "no damage ran the stream out: the case is not shown";
}

// The trusted rows are those of the pixels given: pixels other than the decode's prove only the
// rows before the first that differs.
TEST(LibraryVerify, TrustedRowsAreTheRowsOfThePixelsGiven) {
    const Picture page = text_page(300, 120, 4);
    const Bytes cut(page.stream.begin(), page.stream.begin() + static_cast<std::ptrdiff_t>(page.stream.size() * 3 / 4));
    Decoded decoded = decode(cut, page.width, page.height, 1);
    int status = 0;
    const abic_verify_result as_decoded = verify(cut, decoded.pixels, page.width, page.height, 1, &status);
    ASSERT_EQ(as_decoded.trust, ABIC_TRUST_IF_CUT);
    ASSERT_GT(as_decoded.trusted_rows, 20u);
    decoded.pixels[10 * row_bytes(page.width, 1) + 5] ^= 0x81;  // row 10 changed
    const abic_verify_result changed = verify(cut, decoded.pixels, page.width, page.height, 1, &status);
    EXPECT_LE(changed.trusted_rows, 10u);
}

// A result that can grow: struct_size 0 is refused, and fields past a smaller struct_size are not
// written.
TEST(LibraryVerify, WritesOnlyTheResultFieldsThatFit) {
    const Picture page = text_page(40, 20, 1);
    const size_t stride = row_bytes(40, 1);
    abic_verify_result r;
    std::memset(&r, 0, sizeof r);
    EXPECT_EQ(abic_verify(page.stream.data(), page.stream.size(), page.pixels.data(), stride, 40, 20, 1, &r),
              ABIC_ERROR_ARGUMENT);
    std::memset(&r, 0x77, sizeof r);
    r.struct_size = offsetof(abic_verify_result, trust);  // a caller built before `trust`
    EXPECT_EQ(abic_verify(page.stream.data(), page.stream.size(), page.pixels.data(), stride, 40, 20, 1, &r), ABIC_OK);
    EXPECT_EQ(r.struct_size, offsetof(abic_verify_result, trust));
    EXPECT_EQ(r.verdict, ABIC_EXACT);
    EXPECT_EQ(r.trusted_rows, 20u);
    int untouched = 0;
    std::memset(&untouched, 0x77, sizeof untouched);
    EXPECT_EQ(r.trust, untouched);
}

TEST(LibraryVerify, RefusesBadArguments) {
    const Picture page = text_page(40, 20, 1);
    abic_verify_result r;
    abic_verify_result_init(&r);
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
