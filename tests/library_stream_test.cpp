// libabic's line-by-line coders give the whole-image calls' streams and pixels, whatever the pieces.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "abic.h"
#include "tests/library_stream_support.h"

namespace {

using abic_library_test::Bytes;
using abic_library_test::compare_with_stream;
using abic_library_test::decode_in_pieces;
using abic_library_test::Decoded;
using abic_library_test::encode_by_rows;
using abic_library_test::Encoded;
using abic_library_test::random_rows;
using abic_library_test::re_encode_row;
using abic_library_test::RowProof;

// A piece of 1 byte puts a feed boundary between every two bytes of the stream, while 4096 lets a
// short stream go in with a single feed. decode_in_pieces trims the last piece, so 9000 bytes are
// fed as 4096, 4096 and 808.
constexpr size_t kPieces[] = {1, 2, 7, 4096};

// Rounds up to whole bytes, so widths 8 and 9 take 1 and 2 bytes. It has to agree with the row
// size decode_in_pieces works out for depth 1, or the pixel comparisons below would not line up.
size_t row_bytes(uint32_t width) { return (width + 7) / 8; }

// abic_decode's rows (row_bytes apart) and status for a stream, every row decoded as the
// line-by-line decoder hands them out (whole_image: it does not stop where the stream ran out).
Decoded decode_whole(const Bytes &stream, uint32_t width, uint32_t height) {
    // The 0xEE fill makes a row that abic_decode_ex leaves unwritten show up as a pixel mismatch
    // instead of passing for white. The third value sets rows_before_finish; ran_out_row and
    // unread stay 0 here and say nothing about the stream.
    Decoded out{0, Bytes(row_bytes(width) * height, 0xEE), height};
    abic_options options;
    abic_options_init(&options);
    options.whole_image = 1;
    out.status = abic_decode_ex(out.pixels.data(), out.pixels.size(), row_bytes(width), stream.data(), stream.size(),
                                width, height, 1, &options);
    return out;
}

// Random rows and their stream from the line-by-line encoder.
struct Coded {
    Bytes rows;
    // A positive status is the stream's length and a negative one an error, so tests check that it
    // is above 0 before they use the stream.
    Encoded good;
};
// A seed gives the same rows on each run with one standard library, but the standard does not fix
// what bernoulli_distribution yields across libraries. Tests should therefore compare coders with
// each other and not with stored bytes.
Coded random_coded(unsigned seed, uint32_t width, uint32_t height, double density) {
    std::mt19937 rng(seed);
    Bytes rows = random_rows(rng, row_bytes(width), height, density);
    Encoded good = encode_by_rows(rows.data(), row_bytes(width), width, height);
    return {std::move(rows), std::move(good)};
}

// The stream decoded in every piece size gives abic_decode's rows and status.
void expect_decodes_as_whole(const Bytes &stream, uint32_t width, uint32_t height) {
    // Decoded once as the reference, whether it succeeds or fails: a stream that abic_decode_ex
    // reports as truncated must give the same status and the same made-up pixels in pieces.
    const Decoded whole = decode_whole(stream, width, height);
    for (const size_t piece : kPieces) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const Decoded by_rows = decode_in_pieces(stream, piece, width, height);
        // Rows handed out in the wrong order also fail here, because decode_in_pieces then
        // replaces its status with 1.
        EXPECT_EQ(by_rows.status, whole.status) << abic_error_name(by_rows.status);
        EXPECT_EQ(by_rows.pixels, whole.pixels);
    }
}

TEST(LibraryStream, RowsInAndPiecesInGiveTheWholeImageStreamsAndPixels) {
    std::mt19937 rng(16);
    // The widths sit on both sides of byte edges: 8 and 64 leave no padding bits, 9 and 65 leave
    // seven.
    for (const uint32_t width : {1u, 2u, 3u, 5u, 8u, 9u, 31u, 64u, 65u, 200u, 1001u, 1728u}) {
        for (const double density : {0.0, 0.03, 0.3}) {
            // Gives 1 to 60 rows, never none. Height and pixels come from one generator, so adding
            // a width or a density changes the images that follow it.
            const uint32_t height = 1 + static_cast<uint32_t>(rng() % 60);
            SCOPED_TRACE("width " + std::to_string(width) + " height " + std::to_string(height) + " density " +
                         std::to_string(density));
            const size_t stride = row_bytes(width);
            const Bytes rows = random_rows(rng, stride, height, density);
            Bytes expected(abic_encode_bound(width, height, 1));
            const int64_t length = abic_encode(expected.data(), expected.size(), rows.data(), stride, width, height, 1);
            const Encoded by_rows = encode_by_rows(rows.data(), stride, width, height);
            // One comparison covers both outcomes, equal lengths or the same error. It is an
            // ASSERT because the stream checks below mean nothing once the two differ.
            ASSERT_EQ(by_rows.status, length) << abic_error_name(static_cast<int>(by_rows.status));
            // This must come before the resize, where a negative length cast to size_t would ask
            // for an enormous buffer.
            if (length < 0) continue;  // incompressible both ways
            // The buffer was sized by the bound, so it is cut to the real length before whole
            // vectors are compared.
            expected.resize(static_cast<size_t>(length));
            ASSERT_EQ(by_rows.stream, expected);

            expect_decodes_as_whole(expected, width, height);
            // Cut short anywhere: the pixels abic_decode makes up, and the same truncation.
            expect_decodes_as_whole(Bytes(expected.begin(), expected.begin() + length / 2), width, height);
            // Bytes after the stream are not the image's.
            Bytes longer = expected;
            // 5000 is more than the largest piece, so at each piece size at least one feed starts
            // inside these extra bytes and carries nothing of the image.
            longer.insert(longer.end(), 5000, 0xFF);
            expect_decodes_as_whole(longer, width, height);
        }
    }
}

TEST(LibraryStream, DamagedStreamsDecodeAsWholeInAnyPieces) {
    // Random bytes take more code bits per pixel than real streams do, and hold 0xFF bytes.
    std::mt19937 rng(1728);
    for (const uint32_t width : {1u, 4u, 17u, 300u, 2000u}) {
        // With size 0 the feeding loop never runs and finish alone has to produce the rows. 9000
        // bytes need three feeds even at the largest piece.
        for (const size_t size : {size_t{0}, size_t{1}, size_t{3}, size_t{40}, size_t{9000}}) {
            SCOPED_TRACE("width " + std::to_string(width) + " size " + std::to_string(size));
            Bytes stream(size);
            // The first draw forces 0xFF one time in three; otherwise a second draw supplies the
            // byte through its low 8 bits.
            for (auto &b : stream) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
            // No particular status is expected of such bytes, just the same one from both
            // decoders, along with the same pixels.
            expect_decodes_as_whole(stream, width, 1 + static_cast<uint32_t>(rng() % 30));
        }
    }
}

TEST(LibraryStream, RowsComeOutWhileTheStreamIsFed) {
    // A tall page in small pieces: rows come out as the stream goes in. Only the rows of the last
    // few kilobytes, which a row could need, wait for finish; bytes after the stream let them out.
    const uint32_t width = 1728, height = 3000;
    std::mt19937 rng(3);
    const Bytes rows = random_rows(rng, row_bytes(width), height, 0.01);
    const Encoded encoded = encode_by_rows(rows.data(), row_bytes(width), width, height);
    ASSERT_GT(encoded.status, 0);
    const Decoded decoded = decode_in_pieces(encoded.stream, 7, width, height);
    ASSERT_EQ(decoded.status, ABIC_OK);
    // The count is taken after the last feed and before finish. More than 1500 rows shows that the
    // decoder does not hoard the page, and fewer than 3000 that it holds back rows which more
    // input could still affect.
    EXPECT_GT(decoded.rows_before_finish, height / 2);
    EXPECT_LT(decoded.rows_before_finish, height);
    EXPECT_EQ(decoded.pixels, decode_whole(encoded.stream, width, height).pixels);

    Bytes longer = encoded.stream;
    // The added bytes are zeros. They give the decoder enough input beyond the image to release
    // the waiting rows, so the count before finish reaches the full height.
    longer.resize(longer.size() + 4096);
    const Decoded followed = decode_in_pieces(longer, 7, width, height);
    EXPECT_EQ(followed.rows_before_finish, height);
    EXPECT_EQ(followed.pixels, decoded.pixels);
}

TEST(LibraryStream, TheDecoderSaysWhereTheStreamRanOutAndWhatWasLeft) {
    const uint32_t width = 1728, height = 400;
    const Coded coded = random_coded(21, width, height, 0.02);
    ASSERT_GT(coded.good.status, 0);
    const Bytes &stream = coded.good.stream;
    const size_t row = row_bytes(width);
    for (const size_t piece : kPieces) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const Decoded exact = decode_in_pieces(stream, piece, width, height);
        // A ran_out_row equal to the height means that no row was decoded past the stream's end; a
        // smaller value is the index of the first such row.
        EXPECT_EQ(exact.ran_out_row, height);
        EXPECT_EQ(exact.unread, 0u);
        Bytes longer = stream;
        longer.insert(longer.end(), 37, 0xA5);
        const Decoded trailing = decode_in_pieces(longer, piece, width, height);
        EXPECT_EQ(trailing.ran_out_row, height);
        EXPECT_EQ(trailing.unread, 37u);
        // The first rows of a taller image leave the rest of its stream unread.
        EXPECT_GT(decode_in_pieces(stream, piece, width, height / 2).unread, stream.size() / 3);

        // Cut short: the rows before the one that ran out are the writer's, and the cut moves it
        // no earlier as it moves later.
        uint32_t before = 0;
        // The step gives at most 23 cuts: 2300 bytes make a step of 101 and cuts at 0, 101, up to
        // 2222. The added 1 keeps the step above zero for streams under 23 bytes, where the loop
        // would otherwise never end.
        for (size_t cut = 0; cut < stream.size(); cut += 1 + stream.size() / 23) {
            const Decoded cut_short =
                decode_in_pieces(Bytes(stream.begin(), stream.begin() + cut), piece, width, height);
            EXPECT_EQ(cut_short.status, ABIC_ERROR_TRUNCATED);
            EXPECT_LT(cut_short.ran_out_row, height);
            EXPECT_GE(cut_short.ran_out_row, before) << "cut at " << cut;
            // Rows handed out during feeding must rest on real stream bytes, so their count may
            // not go beyond the row that ran out. The made-up rows appear in finish.
            EXPECT_LE(cut_short.rows_before_finish, cut_short.ran_out_row);
            before = cut_short.ran_out_row;
            // The decoded bytes can be compared directly with the random input because 1728 is a
            // multiple of 8, which leaves no padding. With a width such as 13, junk padding in the
            // input could differ from the decoded rows.
            EXPECT_TRUE(std::equal(cut_short.pixels.begin(), cut_short.pixels.begin() + cut_short.ran_out_row * row,
                                   coded.rows.begin()))
                << "cut at " << cut;
            EXPECT_EQ(cut_short.unread, 0u);
        }
        // At the earliest cuts the comparison above may cover no rows at all and pass trivially.
        // This makes sure that the last cut got beyond row 200, so real rows were compared.
        EXPECT_GT(before, height / 2);
    }
}

TEST(LibraryStream, PaddingBitsAreNeverCoded) {
    std::mt19937 rng(9);
    const uint32_t width = 13, height = 20;
    Bytes rows = random_rows(rng, 2, height, 0.2);
    Bytes clean = rows;
    // At 13 pixels a row's second byte holds 5 pixels in its high bits; 0xF8 keeps those and
    // clears the 3 padding bits.
    for (uint32_t y = 0; y < height; ++y) clean[2 * y + 1] &= 0xF8;
    EXPECT_EQ(encode_by_rows(rows.data(), 2, width, height).stream,
              encode_by_rows(clean.data(), 2, width, height).stream);
}

TEST(LibraryStream, AnIncompressibleImageStopsAtTheBound) {
    std::mt19937 rng(11);
    const uint32_t width = 640, height = 100;
    // At density 0.5 each pixel is a coin toss, which leaves the coder no pattern to exploit.
    const Bytes noise = random_rows(rng, row_bytes(width), height, 0.5);
    Bytes stream;
    abic_encoder *encoder = abic_encoder_create(width, height, abic_library_test::append_bytes, &stream);
    ASSERT_NE(encoder, nullptr);
    int status = ABIC_OK;
    uint32_t y = 0;
    while (y < height && (status = abic_encoder_put_row(encoder, noise.data() + y * row_bytes(width))) == ABIC_OK) ++y;
    // The error may come from a row or not until the end, so finish is called just when the rows
    // were all accepted. Calling it after a failed row would replace the error under test with
    // ABIC_ERROR_STATE.
    if (status == ABIC_OK) status = static_cast<int>(abic_encoder_finish(encoder));
    EXPECT_EQ(status, ABIC_ERROR_INCOMPRESSIBLE);
    EXPECT_LE(stream.size(), abic_encode_bound(width, height, 1)) << "bytes past the bound went out";
    // A failed encoder refuses everything after.
    EXPECT_EQ(abic_encoder_put_row(encoder, noise.data()), ABIC_ERROR_STATE);
    EXPECT_EQ(abic_encoder_finish(encoder), ABIC_ERROR_STATE);
    abic_encoder_free(encoder);
}

// Callbacks that stop after a number of calls.
struct Stopper {
    int calls_left;
    int calls = 0;
};

int write_until(void *user, const uint8_t *, size_t) {
    auto *s = static_cast<Stopper *>(user);
    ++s->calls;
    return --s->calls_left < 0 ? 1 : 0;
}

int row_until(void *user, uint32_t, const uint8_t *) {
    auto *s = static_cast<Stopper *>(user);
    ++s->calls;
    return --s->calls_left < 0 ? 1 : 0;
}

TEST(LibraryStream, ACallbackThatStopsEndsTheStream) {
    const uint32_t width = 500, height = 200;
    const auto [rows, good] = random_coded(5, width, height, 0.05);
    ASSERT_GT(good.status, 0);

    for (const int allowed : {0, 3}) {
        SCOPED_TRACE("writes allowed " + std::to_string(allowed));
        Stopper stopper{allowed};
        abic_encoder *encoder = abic_encoder_create(width, height, write_until, &stopper);
        ASSERT_NE(encoder, nullptr);
        int status = ABIC_OK;
        // The stop has to happen inside put_row, since finish is not called before the check. An
        // image that codes to too few writes would leave the status at ABIC_OK and fail the test.
        for (uint32_t y = 0; y < height && status == ABIC_OK; ++y)
            status = abic_encoder_put_row(encoder, rows.data() + y * row_bytes(width));
        EXPECT_EQ(status, ABIC_ERROR_STOPPED);
        EXPECT_EQ(stopper.calls, allowed + 1);
        EXPECT_EQ(abic_encoder_put_row(encoder, rows.data()), ABIC_ERROR_STATE);
        EXPECT_EQ(abic_encoder_finish(encoder), ABIC_ERROR_STATE);
        EXPECT_EQ(stopper.calls, allowed + 1) << "written to after stopping";
        abic_encoder_free(encoder);

        // The decoder stops while fed in one piece, and while finishing a cut stream.
        for (const size_t fed : {good.stream.size(), size_t{0}}) {
            // Each decoder needs a new Stopper, as a used one has already counted below zero.
            Stopper rows_stopper{allowed};
            abic_decoder *decoder = abic_decoder_create(width, height, row_until, &rows_stopper);
            ASSERT_NE(decoder, nullptr);
            const int fed_status = abic_decoder_feed(decoder, good.stream.data(), fed);
            // The first error is kept, because finish after a stopped feed answers
            // ABIC_ERROR_STATE and would hide ABIC_ERROR_STOPPED.
            const int status_at_end = fed_status != ABIC_OK ? fed_status : abic_decoder_finish(decoder);
            EXPECT_EQ(status_at_end, ABIC_ERROR_STOPPED);
            // The row whose callback asked to stop counts as handed out, hence the extra one.
            EXPECT_EQ(abic_decoder_rows(decoder), static_cast<uint32_t>(allowed + 1));
            EXPECT_EQ(abic_decoder_feed(decoder, good.stream.data(), 1), ABIC_ERROR_STATE);
            EXPECT_EQ(abic_decoder_finish(decoder), ABIC_ERROR_STATE);
            EXPECT_EQ(rows_stopper.calls, allowed + 1) << "rows handed out after stopping";
            abic_decoder_free(decoder);
        }
    }
}

TEST(LibraryStream, CallsOutOfOrderAreRefusedAndChangeNothing) {
    const uint32_t width = 77, height = 6;
    const auto [rows, good] = random_coded(8, width, height, 0.1);
    ASSERT_GT(good.status, 0);

    Bytes stream;
    abic_encoder *encoder = abic_encoder_create(width, height, abic_library_test::append_bytes, &stream);
    ASSERT_NE(encoder, nullptr);
    // Unlike a coding failure or a stopped callback, this refusal must leave the encoder usable:
    // the rows below still have to be accepted and to give the same stream.
    EXPECT_EQ(abic_encoder_finish(encoder), ABIC_ERROR_STATE) << "finish before any row";
    for (uint32_t y = 0; y < height; ++y) {
        ASSERT_EQ(abic_encoder_put_row(encoder, rows.data() + y * row_bytes(width)), ABIC_OK);
        // Finish is not tried after the last row, where it would succeed and end the stream before
        // the extra row below is tested.
        if (y + 1 < height) {
            EXPECT_EQ(abic_encoder_finish(encoder), ABIC_ERROR_STATE) << "finish before the last row";
        }
    }
    EXPECT_EQ(abic_encoder_put_row(encoder, rows.data()), ABIC_ERROR_STATE) << "a row past the height";
    EXPECT_EQ(abic_encoder_finish(encoder), good.status);
    EXPECT_EQ(stream, good.stream) << "a refused call changed the stream";
    EXPECT_EQ(abic_encoder_finish(encoder), ABIC_ERROR_STATE) << "finish twice";
    EXPECT_EQ(abic_encoder_put_row(encoder, rows.data()), ABIC_ERROR_STATE) << "a row after finish";
    abic_encoder_free(encoder);

    Bytes pixels;
    abic_library_test::RowSink sink{&pixels, row_bytes(width), 0, true};
    abic_decoder *decoder = abic_decoder_create(width, height, abic_library_test::append_row, &sink);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(abic_decoder_feed(decoder, good.stream.data(), good.stream.size()), ABIC_OK);
    // The same bytes again lie past the image's end. They must be accepted without adding rows,
    // which the row count and the pixels below confirm.
    EXPECT_EQ(abic_decoder_feed(decoder, good.stream.data(), good.stream.size()), ABIC_OK) << "bytes past the image";
    EXPECT_EQ(abic_decoder_finish(decoder), ABIC_OK);
    EXPECT_EQ(abic_decoder_rows(decoder), height);
    EXPECT_EQ(pixels, decode_whole(good.stream, width, height).pixels);
    EXPECT_EQ(abic_decoder_finish(decoder), ABIC_ERROR_STATE) << "finish twice";
    EXPECT_EQ(abic_decoder_feed(decoder, good.stream.data(), 1), ABIC_ERROR_STATE) << "feed after finish";
    EXPECT_EQ(abic_decoder_rows(decoder), height);
    abic_decoder_free(decoder);
}

// A line-by-line proof of `stream` at this size, as a caller makes one: each decoded row re-encoded,
// the encoding compared with the stream as it comes, the verdict asked of abic_decoder_verdict.
// The decoded rows go to `pixels`.
int prove_by_rows(const Bytes &stream, uint32_t width, uint32_t height, Bytes &pixels, abic_verify_result &result) {
    // Both coders keep a pointer to this object for their callbacks, so it must stay in place
    // until they are freed. Decoded rows pass through re_encode_row into the encoder, whose output
    // compare_with_stream checks against the stream.
    RowProof proof{&stream};
    proof.pixels = &pixels;
    proof.row_bytes = row_bytes(width);
    abic_encoder *encoder = abic_encoder_create(width, height, compare_with_stream, &proof);
    abic_decoder *decoder = abic_decoder_create(width, height, re_encode_row, &proof);
    if (encoder == nullptr || decoder == nullptr) return ABIC_ERROR_NO_MEMORY;
    // Must be set before the first feed, because re_encode_row skips encoding while this is null.
    // It also sets the field to null when a row is refused, which is why the local pointer is kept
    // for freeing.
    proof.encoder = encoder;
    // With a height of 0 no rows are outstanding, so a verdict is already allowed.
    EXPECT_EQ(abic_decoder_verdict(decoder, stream.size(), 0, 1, &result), height > 0 ? ABIC_ERROR_STATE : ABIC_OK)
        << "a verdict before the rows are out";
    int status = abic_decoder_feed(decoder, stream.data(), stream.size());
    if (status == ABIC_OK) status = abic_decoder_finish(decoder);
    // A truncated stream is acceptable here, since finish still hands out the remaining rows and
    // the verdict can judge them.
    EXPECT_TRUE(status == ABIC_OK || status == ABIC_ERROR_TRUNCATED) << abic_error_name(status);
    // Finish can write the last bytes through compare_with_stream and so change fits and same. It
    // has to run before the verdict call reads them.
    const int64_t encoded = proof.encoder != nullptr ? abic_encoder_finish(encoder) : int64_t{ABIC_ERROR_STOPPED};
    status = abic_decoder_verdict(decoder, stream.size(), proof.fits ? encoded : int64_t{ABIC_ERROR_STOPPED},
                                  proof.same ? 1 : 0, &result);
    abic_encoder_free(encoder);
    abic_decoder_free(decoder);
    return status;
}

TEST(LibraryStream, TheLineByLineVerdictIsAbicVerifys) {
    const uint32_t width = 640, height = 120;
    const Coded coded = random_coded(33, width, height, 0.05);
    ASSERT_GT(coded.good.status, 0);
    const Bytes &stream = coded.good.stream;
    Bytes trailing = stream;
    trailing.insert(trailing.end(), 19, 0x5A);
    const struct {
        const char *name;
        Bytes stream;
        uint32_t width, height;
        // A reason of -1 means that this table fixes none; the reason must still equal the one
        // abic_verify gives.
        int verdict, reason;
    } cases[] = {
        {"exact", stream, width, height, ABIC_EXACT, ABIC_REASON_NONE},
        {"bytes after it", trailing, width, height, ABIC_EXACT_TRAILING, ABIC_REASON_NONE},
        {"cut short", Bytes(stream.begin(), stream.begin() + stream.size() / 2), width, height, ABIC_NOT_THIS_IMAGE,
         ABIC_REASON_RAN_OUT},
        {"the first rows of a taller image", stream, width, height / 2, ABIC_NOT_THIS_IMAGE, ABIC_REASON_MORE_LINES},
        {"another width", stream, width + 8, height, ABIC_NOT_THIS_IMAGE, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes pixels;
        abic_verify_result by_rows;
        abic_verify_result_init(&by_rows);
        // This also fills pixels, which abic_verify takes as input below, so it must run first.
        // Both verdicts then judge the same decoded rows.
        const int status = prove_by_rows(c.stream, c.width, c.height, pixels, by_rows);
        abic_verify_result whole;
        abic_verify_result_init(&whole);
        const int expected = abic_verify(c.stream.data(), c.stream.size(), pixels.data(), row_bytes(c.width), c.width,
                                         c.height, 1, &whole);
        EXPECT_EQ(status, expected) << abic_error_name(status);
        EXPECT_EQ(by_rows.verdict, c.verdict);
        if (c.reason >= 0) {
            EXPECT_EQ(by_rows.reason, c.reason);
        }
        EXPECT_EQ(by_rows.verdict, whole.verdict);
        EXPECT_EQ(by_rows.reason, whole.reason);
        EXPECT_EQ(by_rows.encoded_size, whole.encoded_size);
        EXPECT_EQ(by_rows.trailing, whole.trailing);
        EXPECT_EQ(by_rows.lines, whole.lines);
        EXPECT_EQ(by_rows.ran_out_line, whole.ran_out_line);
        EXPECT_EQ(by_rows.trusted_rows, whole.trusted_rows);
        EXPECT_EQ(by_rows.unread, whole.unread);
    }
}

TEST(LibraryStream, TheLineByLineVerdictRefusesBadArguments) {
    const uint32_t width = 40, height = 3;
    // The null user pointer is never used: nothing is fed or finished, so append_row, which would
    // dereference it, does not run.
    abic_decoder *decoder = abic_decoder_create(width, height, abic_library_test::append_row, nullptr);
    ASSERT_NE(decoder, nullptr);
    abic_verify_result result;
    abic_verify_result_init(&result);
    // Each call breaks one argument. No rows are out yet, a state that otherwise gives
    // ABIC_ERROR_STATE, so these also require the arguments to be checked before the decoder's
    // progress.
    EXPECT_EQ(abic_decoder_verdict(nullptr, 10, 10, 1, &result), ABIC_ERROR_ARGUMENT);
    EXPECT_EQ(abic_decoder_verdict(decoder, 10, 10, 1, nullptr), ABIC_ERROR_ARGUMENT);
    EXPECT_EQ(abic_decoder_verdict(decoder, 10, 11, 1, &result), ABIC_ERROR_ARGUMENT) << "an encoding past the stream";
    abic_decoder_free(decoder);
}

}  // namespace
