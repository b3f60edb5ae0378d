// libabic's line-by-line coders at both depths and with an unknown height give abic_encode's streams
// and abic_decode's pixels, byte for byte: on random images of odd sizes and on the corpus's pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "abic.h"
#include "corpus/corpus_image.h"
#include "tests/library_stream_support.h"

namespace {

using abic_library_test::append_bytes;
using abic_library_test::Bytes;
using abic_library_test::compare_with_stream;
using abic_library_test::decode_in_pieces;
using abic_library_test::Decoded;
using abic_library_test::encode_by_rows;
using abic_library_test::Encoded;
using abic_library_test::random_rows;
using abic_library_test::re_encode_row;
using abic_library_test::RowProof;

// Rows are packed with no gap between them, so this is both a row's size and the stride used
// throughout: 13 pixels take 2 bytes at depth 1, and 7 at depth 4, where a byte holds two pixels
// and the last nibble is padding.
size_t row_bytes(uint32_t width, int depth) { return depth == 1 ? (width + 7) / 8 : (width + 1) / 2; }

// abic_encode's stream of `height` rows, or its error as the status.
Encoded encode_whole(const uint8_t *rows, size_t stride, uint32_t width, uint32_t height, int depth) {
    // The buffer has the size abic_encode_bound gives, and the call's result lands in `status`: a
    // positive one is the stream's length, anything else an error.
    Encoded out{0, Bytes(abic_encode_bound(width, height, depth))};
    out.status = abic_encode(out.stream.data(), out.stream.size(), rows, stride, width, height, depth);
    // Cut to the bytes written, or to nothing after an error, so that the unused rest of the
    // buffer never takes part in a comparison of streams.
    out.stream.resize(out.status > 0 ? static_cast<size_t>(out.status) : 0);
    return out;
}

// Every row, as the line-by-line decoder hands them out: also those after the stream ran out.
Decoded decode_whole(const Bytes &stream, uint32_t width, uint32_t height, int depth) {
    Decoded out;
    // 0xEE marks bytes the decode has not written. A row left out would show up in the comparison
    // with the line-by-line decoder's pixels, where a fill of zeros could pass for white.
    out.pixels.assign(row_bytes(width, depth) * height, 0xEE);
    abic_options every_row;
    abic_options_init(&every_row);
    // By default the decode stops where the stream runs out. The line-by-line decoder still hands
    // out the rows after that, so the pixels of a cut stream agree only with this option set.
    every_row.whole_image = 1;
    out.status = abic_decode_ex(out.pixels.data(), out.pixels.size(), row_bytes(width, depth), stream.data(),
                                stream.size(), width, height, depth, &every_row);
    return out;
}

// Both encoders, told the height and not, give abic_encode's stream or its error; the decoder in
// pieces gives abic_decode's pixels and status, for the stream, the stream cut short, and the
// stream followed by bytes of something else.
void expect_coders_agree(const uint8_t *rows, size_t stride, uint32_t width, uint32_t height, int depth,
                         const std::vector<size_t> &pieces) {
    const Encoded whole = encode_whole(rows, stride, width, height, depth);
    // A told height of 0 stands for unknown. The true height still goes to encode_by_rows beside
    // it, so the same rows are fed both times.
    for (const uint32_t told : {height, 0u}) {
        SCOPED_TRACE(told == 0 ? "height unknown" : "height known");
        const Encoded by_rows = encode_by_rows(rows, stride, width, told, height, depth);
        // An ASSERT in this helper returns from the helper only. The calling test goes on to its
        // next image, and the trace lines say which size, depth or page failed.
        ASSERT_EQ(by_rows.status, whole.status) << abic_error_name(static_cast<int>(by_rows.status));
        if (whole.status > 0) {
            ASSERT_EQ(by_rows.stream, whole.stream);
        }
    }
    // Rows that abic_encode refuses leave an empty stream. Their errors have been compared above,
    // and there is nothing to decode.
    if (whole.status <= 0) return;
    const Bytes &stream = whole.stream;
    Bytes followed = stream;
    // These 300 bytes lie past the stream's end. Both decoders see them, and must still agree on
    // status and pixels.
    followed.insert(followed.end(), 300, 0xA7);
    const struct {
        const char *name;
        Bytes bytes;
    } streams[] = {{"the stream", stream},
                   {"cut short", Bytes(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(stream.size() / 2))},
                   {"followed by other bytes", followed}};
    for (const auto &s : streams) {
        SCOPED_TRACE(s.name);
        // Decoded once for each stream, outside the loop over the pieces: how the bytes are
        // divided between feeds must change neither the pixels nor the status.
        const Decoded expected = decode_whole(s.bytes, width, height, depth);
        abic_verify_result check{};
        abic_verify_result_init(&check);
        (void)abic_verify(s.bytes.data(), s.bytes.size(), expected.pixels.data(), row_bytes(width, depth), width,
                          height, depth, &check);
        for (const size_t piece : pieces) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            const Decoded decoded = decode_in_pieces(s.bytes, piece, width, height, depth);
            EXPECT_EQ(decoded.status, expected.status) << abic_error_name(decoded.status);
            EXPECT_EQ(decoded.pixels, expected.pixels);
            // The rows it trusts are the ones abic_verify trusts after a cut.
            if (expected.status == ABIC_ERROR_TRUNCATED) {
                // After a cut both decoders fill in all the rows, so equal pixels do not show
                // where the stream ended. The row at which the decoder says it ran out must
                // therefore equal the number of leading rows abic_verify trusts.
                EXPECT_EQ(decoded.ran_out_row, check.trusted_rows);
            } else {
                // A stream that did not run out reports the height, one past the last row's index.
                EXPECT_EQ(decoded.ran_out_row, height);
            }
        }
    }
}

// Random 16-level rows: each nibble a level, busy near the edges of a few blobs, with junk in
// the padding nibble of an odd width.
Bytes random_levels(std::mt19937 &rng, uint32_t width, uint32_t height) {
    // The bytes must start at zero, since the loop ORs the two nibbles of each byte in separately.
    Bytes rows(row_bytes(width, 4) * height);
    for (uint32_t y = 0; y < height; ++y) {
        // Runs over every nibble of the row's bytes, not just the width: a width of 5 has 3 bytes,
        // so x reaches 5 and the sixth nibble gets a level too.
        for (uint32_t x = 0; x < 2 * row_bytes(width, 4); ++x) {
            // Blocks of 5 pixels by 4 rows, one in three inside, moved 5 pixels to the left every
            // 4 rows: x 15 to 19 is inside in rows 0 to 3, x 10 to 14 in rows 4 to 7.
            const bool inside = ((x / 5 + y / 4) % 3) == 0;
            // Inside a block the levels are 3 to 5. Outside, the level is 12, except that about
            // one pixel in eight draws any of the 16.
            const uint32_t level = inside ? 3 + rng() % 3 : (rng() % 8 == 0 ? rng() % 16 : 12);
            // The left pixel of a pair is the high nibble: level 5 at x = 0 and level 12 at x = 1
            // make the byte 0x5C.
            rows[y * row_bytes(width, 4) + x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? level << 4 : level);
        }
    }
    return rows;
}

TEST(LibraryRows, BothDepthsAndAnUnknownHeightGiveTheWholeImageCallsStreamsAndPixels) {
    // One generator with a fixed seed serves all sizes and depths in turn, so a size added or
    // moved changes the random images of those after it.
    std::mt19937 rng(33);
    const struct {
        uint32_t width, height;
    } sizes[] = {{1, 1}, {1, 9}, {2, 3}, {3, 7}, {5, 1}, {8, 8}, {13, 20}, {31, 2}, {65, 3}, {200, 41}, {1001, 17}};
    for (const auto &size : sizes) {
        for (const int depth : {1, 4}) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + " depth " +
                         std::to_string(depth));
            const Bytes rows = depth == 1 ? random_rows(rng, row_bytes(size.width, 1), size.height, 0.1)
                                          : random_levels(rng, size.width, size.height);
            expect_coders_agree(rows.data(), row_bytes(size.width, depth), size.width, size.height, depth,
                                {1, 7, 4096});
        }
    }
}

TEST(LibraryRows, TheCorpusPagesGoLineByLineAsWholeImages) {
    const char *dir = std::getenv("ABIC_CORPUS");
    // Without the variable the test fails rather than being skipped.
    ASSERT_NE(dir, nullptr) << "ABIC_CORPUS names the corpus directory (scripts/make-corpus.sh makes it)";
    std::vector<corpus::Image> images;
    std::string error;
    ASSERT_TRUE(corpus::corpus_read(dir, &images, &error)) << error;
    // An empty corpus would leave the loop below with nothing to compare, and the test would pass.
    ASSERT_FALSE(images.empty());
    int sixteen_levels = 0;
    for (const corpus::Image &image : images) {
        SCOPED_TRACE(image.name);
        const int depth = image.bilevel ? 1 : 4;
        // Counted so that the check after the loop can tell that depth 4 was tried at all; a
        // corpus of bilevel pages alone would otherwise pass.
        sixteen_levels += depth == 4 ? 1 : 0;
        const auto width = static_cast<uint32_t>(image.width);
        const auto height = static_cast<uint32_t>(image.height);
        const Bytes rows = corpus::codec_pixels(image, 1);
        expect_coders_agree(rows.data(), row_bytes(width, depth), width, height, depth, {4096});
    }
    EXPECT_GT(sixteen_levels, 0) << "no 16-level page in the corpus";
}

TEST(LibraryRows, AnUnknownHeightKeepsTheBoundOfTheRowsGivenOnly) {
    // A row of noise outgrows the bound of one row, yet the page it starts, mostly white, is
    // within the bound of all its rows: only finish can tell.
    std::mt19937 rng(5);
    const uint32_t width = 640, height = 200;
    Bytes rows(row_bytes(width, 1) * height, 0);
    const Bytes noise = random_rows(rng, row_bytes(width, 1), 2, 0.5);
    std::copy(noise.begin(), noise.end(), rows.begin());
    // Shows that the first row really exceeds its own bound. Without this, the test could pass
    // without ever reaching the case it is about.
    ASSERT_EQ(encode_whole(rows.data(), row_bytes(width, 1), width, 1, 1).status, ABIC_ERROR_INCOMPRESSIBLE);
    const Encoded whole = encode_whole(rows.data(), row_bytes(width, 1), width, height, 1);
    ASSERT_GT(whole.status, 0);
    // The finished stream is longer than one row's bound, so an encoder that held the rows to a
    // bound too early would have refused this page.
    EXPECT_GT(whole.stream.size(), abic_encode_bound(width, 1, 1));
    const Encoded unknown = encode_by_rows(rows.data(), row_bytes(width, 1), width, 0, height, 1);
    EXPECT_EQ(unknown.status, whole.status);
    EXPECT_EQ(unknown.stream, whole.stream);
    // Those two rows alone are no stream: finish says so, as abic_encode does.
    for (const int depth : {1, 4}) {
        // Fresh noise for each depth, because a row of 640 pixels is 80 bytes at depth 1 and 320
        // at depth 4.
        const Bytes busy = random_rows(rng, row_bytes(width, depth), 2, 0.5);
        EXPECT_EQ(encode_whole(busy.data(), row_bytes(width, depth), width, 2, depth).status,
                  ABIC_ERROR_INCOMPRESSIBLE);
        EXPECT_EQ(encode_by_rows(busy.data(), row_bytes(width, depth), width, 0, 2, depth).status,
                  ABIC_ERROR_INCOMPRESSIBLE)
            << "depth " << depth;
    }
}

TEST(LibraryRows, AnUnknownHeightEndsWhenFinishIsCalledAndNotBefore) {
    std::mt19937 rng(12);
    const uint32_t width = 77;
    for (const int depth : {1, 4}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const size_t stride = row_bytes(width, depth);
        const Bytes rows = depth == 1 ? random_rows(rng, stride, 9, 0.2) : random_levels(rng, width, 9);
        Bytes stream;
        abic_encoder *encoder = abic_encoder_create_depth(width, 0, depth, append_bytes, &stream);
        ASSERT_NE(encoder, nullptr);
        // The refusal must leave the encoder usable: the same one takes all nine rows next, and
        // its stream must equal abic_encode's, so the early call may not have written any bytes
        // either.
        EXPECT_EQ(abic_encoder_finish(encoder), ABIC_ERROR_STATE) << "finish before any row";
        for (uint32_t y = 0; y < 9; ++y) ASSERT_EQ(abic_encoder_put_row(encoder, rows.data() + y * stride), ABIC_OK);
        const Encoded whole = encode_whole(rows.data(), stride, width, 9, depth);
        EXPECT_EQ(abic_encoder_finish(encoder), whole.status) << "the refused finish changed nothing";
        EXPECT_EQ(stream, whole.stream);
        EXPECT_EQ(abic_encoder_put_row(encoder, rows.data()), ABIC_ERROR_STATE) << "a row after finish";
        EXPECT_EQ(abic_encoder_finish(encoder), ABIC_ERROR_STATE) << "finish twice";
        abic_encoder_free(encoder);
    }
}

// Keeps only the total size, so that a page of about 2 GiB of pixels can be encoded without
// storing its stream. `user` must point to a uint64_t.
int count_bytes(void *user, const uint8_t *, size_t size) {
    *static_cast<uint64_t *>(user) += size;
    return 0;
}

TEST(LibraryRows, AnUnknownHeightRefusesARowPastTheFormatsSizesAndEndsThePageBeforeIt) {
    // 2^24 pixels a row: a plane of 1023 such rows is the most the format's 32-bit sizes hold.
    const uint32_t width = 1u << 24;
    // A row is 2^21 bytes, and INT32_MAX / 2^21 rounds down to 1023. One row more would make 2^31
    // bytes, one past INT32_MAX.
    const uint32_t most = static_cast<uint32_t>(INT32_MAX / ((width + 7) / 8));
    ASSERT_GT(abic_encode_bound(width, most, 1), 0u);
    ASSERT_EQ(abic_encode_bound(width, most + 1, 1), 0u) << "abic_encode refuses one row more";
    // One white row of 2 MiB is fed again and again, so the page itself never has to be in memory.
    const Bytes white(row_bytes(width, 1), 0);
    uint64_t written = 0;
    abic_encoder *encoder = abic_encoder_create(width, 0, count_bytes, &written);
    ASSERT_NE(encoder, nullptr);
    for (uint32_t y = 0; y < most; ++y) ASSERT_EQ(abic_encoder_put_row(encoder, white.data()), ABIC_OK) << "row " << y;
    // The refused row must not spoil the page: finish below still ends it with the rows accepted
    // so far, and returns the number of bytes handed to the callback.
    EXPECT_EQ(abic_encoder_put_row(encoder, white.data()), ABIC_ERROR_TOO_LARGE);
    const int64_t length = abic_encoder_finish(encoder);
    EXPECT_GT(length, 0) << abic_error_name(static_cast<int>(length));
    EXPECT_EQ(static_cast<uint64_t>(length), written);
    abic_encoder_free(encoder);
}

TEST(LibraryRows, ASixteenLevelProofLineByLineIsAbicVerifys) {
    std::mt19937 rng(40);
    const uint32_t width = 90, height = 30;
    const Bytes rows = random_levels(rng, width, height);
    const Encoded whole = encode_whole(rows.data(), row_bytes(width, 4), width, height, 4);
    ASSERT_GT(whole.status, 0);
    const Bytes &stream = whole.stream;
    Bytes trailing = stream;
    trailing.insert(trailing.end(), 11, 0x3C);
    const struct {
        const char *name;
        Bytes stream;
        uint32_t height;
        int verdict;
    } cases[] = {
        {"exact", stream, height, ABIC_EXACT},
        {"bytes after it", trailing, height, ABIC_EXACT_TRAILING},
        {"cut in plane 3", Bytes(stream.begin(), stream.end() - 3), height, ABIC_NOT_THIS_IMAGE},
        {"cut in plane 0", Bytes(stream.begin(), stream.begin() + 4), height, ABIC_NOT_THIS_IMAGE},
        {"another height", stream, height - 2, ABIC_NOT_THIS_IMAGE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The proof and the encoder need each other: the encoder is created with the proof's
        // address, and the proof gets the encoder only afterwards, before the first row is encoded
        // again. The proof points into the case, which outlives it.
        RowProof proof{&c.stream};
        abic_encoder *encoder = abic_encoder_create_depth(width, c.height, 4, compare_with_stream, &proof);
        std::vector<uint8_t> pixels;
        abic_library_test::RowSink sink{&pixels, row_bytes(width, 4), 0, true};
        abic_decoder *decoder = abic_decoder_create_depth(width, c.height, 4, abic_library_test::append_row, &sink);
        ASSERT_NE(encoder, nullptr);
        ASSERT_NE(decoder, nullptr);
        proof.encoder = encoder;
        int status = abic_decoder_feed(decoder, c.stream.data(), c.stream.size());
        if (status == ABIC_OK) status = abic_decoder_finish(decoder);
        EXPECT_TRUE(status == ABIC_OK || status == ABIC_ERROR_TRUNCATED) << abic_error_name(status);
        // The rows decoded, re-encoded, their encoding compared with the stream as it comes.
        for (uint32_t y = 0; y < c.height && proof.encoder != nullptr; ++y)
            (void)re_encode_row(&proof, y, pixels.data() + y * row_bytes(width, 4));
        // The loop above ends early once proof.encoder is null. Such an encoder is not finished,
        // and ABIC_ERROR_STOPPED takes the place of the encoded length.
        const int64_t encoded = proof.encoder != nullptr ? abic_encoder_finish(encoder) : int64_t{ABIC_ERROR_STOPPED};
        abic_verify_result by_rows{};
        abic_verify_result_init(&by_rows);
        // The decoder knows how its reading went, and the caller adds what the re-encoding showed:
        // its length, or ABIC_ERROR_STOPPED if it did not fit, and whether its bytes were the
        // same.
        status = abic_decoder_verdict(decoder, c.stream.size(), proof.fits ? encoded : int64_t{ABIC_ERROR_STOPPED},
                                      proof.same ? 1 : 0, &by_rows);
        abic_verify_result expected{};
        abic_verify_result_init(&expected);
        // Judges the very pixels the line-by-line decoder gave, so both verdicts are about the
        // same image.
        const int expected_status = abic_verify(c.stream.data(), c.stream.size(), pixels.data(), row_bytes(width, 4),
                                                width, c.height, 4, &expected);
        EXPECT_EQ(status, expected_status);
        // Checked against the table as well as against abic_verify, so that the two cannot pass by
        // sharing a wrong verdict.
        EXPECT_EQ(by_rows.verdict, c.verdict);
        EXPECT_EQ(by_rows.verdict, expected.verdict);
        EXPECT_EQ(by_rows.reason, expected.reason);
        // Lines are counted over all four planes: 30 rows make 120 lines, and the case with two
        // rows fewer makes 112.
        EXPECT_EQ(by_rows.lines, 4 * c.height);
        EXPECT_EQ(by_rows.lines, expected.lines);
        EXPECT_EQ(by_rows.ran_out_line, expected.ran_out_line);
        EXPECT_EQ(by_rows.trusted_rows, expected.trusted_rows);
        EXPECT_EQ(by_rows.unread, expected.unread);
        EXPECT_EQ(by_rows.trailing, expected.trailing);
        // Freed through the local pointer, as proof.encoder may be null by now.
        abic_encoder_free(encoder);
        abic_decoder_free(decoder);
    }
}

TEST(LibraryRows, SixteenLevelRowsComeOutInTheStreamsLastQuarter) {
    // Plane 3's lines are the stream's last; before them no row is whole.
    std::mt19937 rng(8);
    // The width is even, so random_levels puts no junk in a padding nibble and the decoded pixels
    // can be compared with the rows themselves at the end.
    const uint32_t width = 1200, height = 400;
    const Bytes rows = random_levels(rng, width, height);
    const Encoded whole = encode_whole(rows.data(), row_bytes(width, 4), width, height, 4);
    ASSERT_GT(whole.status, 0);
    const Bytes half(whole.stream.begin(), whole.stream.begin() + static_cast<ptrdiff_t>(whole.stream.size() / 2));
    abic_library_test::Bytes pixels;
    abic_library_test::RowSink sink{&pixels, row_bytes(width, 4), 0, true};
    abic_decoder *decoder = abic_decoder_create_depth(width, height, 4, abic_library_test::append_row, &sink);
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(abic_decoder_feed(decoder, half.data(), half.size()), ABIC_OK);
    // Half of the stream is in, and still no row may have come out.
    EXPECT_EQ(abic_decoder_rows(decoder), 0u);
    ASSERT_EQ(abic_decoder_feed(decoder, whole.stream.data() + half.size(), whole.stream.size() - half.size()),
              ABIC_OK);
    // Asked before finish, with the whole stream fed: more than 200 of the 400 rows must be out
    // already. Only the remaining ones may wait for finish, after which the pixels must be
    // complete.
    EXPECT_GT(abic_decoder_rows(decoder), height / 2) << "rows wait for finish that the stream already holds";
    EXPECT_EQ(abic_decoder_finish(decoder), ABIC_OK);
    EXPECT_EQ(pixels, rows);
    abic_decoder_free(decoder);
}

}  // namespace
