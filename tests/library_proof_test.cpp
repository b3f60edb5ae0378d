// abic_decode_verify and abic_decoder_prove, which prove a stream while decoding it, judge every stream as
// abic_verify (which encodes the decoded pixels again and compares) does: exact, padded, cut, damaged and misread.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "abic.h"
#include "tests/library_picture_support.h"

namespace {

using namespace abic_library_test;  // the pages and calls of library_picture_support.h

// The row decoder's rows, one after the other.
int append_row(void *user, uint32_t, const uint8_t *pixels) {
    auto *rows = static_cast<std::pair<Bytes *, size_t> *>(user);
    rows->first->insert(rows->first->end(), pixels, pixels + rows->second);
    return 0;
}

// Every field of two verdicts, by name. A decode that stopped where the stream ran out keeps no
// pixels past that line: its proof and the re-encode of those pixels end at different places, so
// `stopped` compares the first difference only as a place inside the stream.
void expect_same(const abic_verify_result &got, const abic_verify_result &want, bool stopped = false) {
    EXPECT_EQ(got.verdict, want.verdict);
    EXPECT_EQ(got.reason, want.reason);
    EXPECT_EQ(got.encoded_size, want.encoded_size);
    EXPECT_EQ(got.trailing, want.trailing);
    EXPECT_EQ(got.lines, want.lines);
    EXPECT_EQ(got.ran_out_line, want.ran_out_line);
    EXPECT_EQ(got.trusted_rows, want.trusted_rows);
    EXPECT_EQ(got.unread, want.unread);
    EXPECT_EQ(got.trust, want.trust);
    if (!stopped || got.reason != ABIC_REASON_RAN_OUT) {
        EXPECT_EQ(got.first_difference, want.first_difference);
    } else {
        EXPECT_LE(got.first_difference, want.first_difference + 8);
        EXPECT_LE(want.first_difference, got.first_difference + 8);
    }
}

struct Reading {
    std::string name;
    Bytes stream;
    uint32_t width, height;
    int depth;
};

// The readings a proof must judge: the stream as it is, padded, cut short, damaged, and at other sizes.
std::vector<Reading> readings(const Picture &p, uint32_t width, uint32_t height, int depth, std::mt19937 &rng) {
    std::vector<Reading> out{{"exact", p.stream, width, height, depth}};
    for (const Bytes &tail :
         {Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0}, Bytes{0x5A, 0xFF, 0x13, 0xC0, 0x00, 0x77}, Bytes{0xFF}}) {
        Bytes padded = p.stream;
        padded.insert(padded.end(), tail.begin(), tail.end());
        out.push_back({"padded by " + std::to_string(tail.size()), padded, width, height, depth});
    }
    for (const size_t keep : {p.stream.size() - 1, p.stream.size() - 3, p.stream.size() / 2, size_t{1}, size_t{0}})
        out.push_back({"cut to " + std::to_string(keep),
                       Bytes(p.stream.begin(), p.stream.begin() + static_cast<std::ptrdiff_t>(keep)), width, height,
                       depth});
    std::uniform_int_distribution<size_t> at(0, p.stream.size() - 1);
    for (int i = 0; i < 6; ++i) {
        Bytes damaged = p.stream;
        const size_t where = i == 0 ? p.stream.size() - 1 : i == 1 ? 0 : at(rng);
        damaged[where] = static_cast<uint8_t>(damaged[where] ^ (i == 2 ? 0xFF : 1u << i));
        out.push_back({"damaged at " + std::to_string(where), damaged, width, height, depth});
    }
    out.push_back({"a line more", p.stream, width, height + 1, depth});
    out.push_back({"a line fewer", p.stream, width, height - 1, depth});
    out.push_back({"width + 1", p.stream, width + 1, height, depth});
    out.push_back({"width - 1", p.stream, width - 1, height, depth});
    out.push_back({"the other depth", p.stream, width, depth == 1 ? height / 4 : height * 4, depth == 1 ? 4 : 1});
    return out;
}

TEST(LibraryProof, DecodeVerifyJudgesAsTheReEncode) {
    std::mt19937 rng(36);
    const Picture page = text_page(203, 96, 7);
    const Picture gray = gray_picture(61, 40);
    const Picture stripes = striped_page(64, 40);
    std::vector<Reading> all = readings(page, 203, 96, 1, rng);
    for (const Reading &r : readings(gray, 61, 40, 4, rng)) all.push_back(r);
    for (const Reading &r : readings(stripes, 64, 40, 1, rng)) all.push_back(r);
    for (const Reading &r : all) {
        SCOPED_TRACE(r.name + " at " + std::to_string(r.width) + " x " + std::to_string(r.height) + " depth " +
                     std::to_string(r.depth));
        const abic_options whole = whole_image_options();
        // Every row decoded, and (the default) the decode stopped where the stream ran out.
        for (const abic_options *options : {&whole, static_cast<const abic_options *>(nullptr)}) {
            SCOPED_TRACE(options != nullptr ? "whole image" : "stopped where it ran out");
            const Decoded decoded = decode(r.stream, r.width, r.height, r.depth, options);
            int want_status = 0;
            const abic_verify_result want = verify(r.stream, decoded.pixels, r.width, r.height, r.depth, &want_status);
            const size_t stride = row_bytes(r.width, r.depth) + 3;  // rows with bytes between them
            Bytes pixels(stride * r.height, 0xA5);
            abic_verify_result got{};
            abic_verify_result_init(&got);
            const int status = abic_decode_verify(pixels.data(), pixels.size(), stride, r.stream.data(),
                                                  r.stream.size(), r.width, r.height, r.depth, options, &got);
            EXPECT_EQ(status, want_status);
            expect_same(got, want, options == nullptr);
            for (uint32_t y = 0; y < r.height; ++y)
                ASSERT_TRUE(std::equal(decoded.pixels.begin() + y * row_bytes(r.width, r.depth),
                                       decoded.pixels.begin() + (y + 1) * row_bytes(r.width, r.depth),
                                       pixels.begin() + y * stride))
                    << "row " << y;
        }
    }
}

TEST(LibraryProof, DecodeVerifyRefusesRowsThatDoNotFit) {
    const Picture page = text_page(40, 20, 1);
    Bytes pixels(5 * 20);
    abic_verify_result r{};
    abic_verify_result_init(&r);
    EXPECT_EQ(abic_decode_verify(pixels.data(), pixels.size() - 1, 5, page.stream.data(), page.stream.size(), 40, 20, 1,
                                 nullptr, &r),
              ABIC_ERROR_DST_TOO_SMALL);
    EXPECT_EQ(abic_decode_verify(pixels.data(), pixels.size(), 5, page.stream.data(), page.stream.size(), 40, 20, 1,
                                 nullptr, &r),
              ABIC_OK);
    EXPECT_EQ(r.verdict, ABIC_EXACT);
    EXPECT_EQ(abic_decode_verify(pixels.data(), pixels.size(), 5, page.stream.data(), page.stream.size(), 40, 20, 1,
                                 nullptr, nullptr),
              ABIC_ERROR_ARGUMENT);
    EXPECT_EQ(abic_decode_verify(pixels.data(), pixels.size(), 4, page.stream.data(), page.stream.size(), 40, 20, 1,
                                 nullptr, &r),
              ABIC_ERROR_ARGUMENT);
}

// The row decoder, fed in pieces of many sizes, proves its stream as abic_verify proves the whole image.
TEST(LibraryProof, TheRowDecoderProvesAsTheReEncode) {
    std::mt19937 rng(37);
    const Picture page = text_page(203, 96, 7);
    const Picture stripes = striped_page(64, 40);
    std::vector<Reading> all = readings(page, 203, 96, 1, rng);
    for (const Reading &r : readings(stripes, 64, 40, 1, rng)) all.push_back(r);
    for (const Reading &r : all) {
        if (r.depth != 1) continue;
        SCOPED_TRACE(r.name + " at " + std::to_string(r.width) + " x " + std::to_string(r.height));
        // The row decoder hands out every row, as a whole-image decode of every row does.
        const abic_options every_row = whole_image_options();
        const Decoded whole = decode(r.stream, r.width, r.height, 1, &every_row);
        int want_status = 0;
        const abic_verify_result want = verify(r.stream, whole.pixels, r.width, r.height, 1, &want_status);
        for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            Bytes rows;
            std::pair<Bytes *, size_t> sink{&rows, (r.width + 7) / 8};
            abic_decoder *decoder = abic_decoder_create(r.width, r.height, append_row, &sink);
            ASSERT_NE(decoder, nullptr);
            abic_verify_result got{};
            abic_verify_result_init(&got);
            EXPECT_EQ(abic_decoder_prove(decoder, r.stream.size(), &got), ABIC_ERROR_STATE);  // before finish
            for (size_t at = 0; at < r.stream.size(); at += piece)
                ASSERT_EQ(abic_decoder_feed(decoder, r.stream.data() + at, std::min(piece, r.stream.size() - at)),
                          ABIC_OK);
            const int finished = abic_decoder_finish(decoder);
            EXPECT_TRUE(finished == ABIC_OK || finished == ABIC_ERROR_TRUNCATED);
            EXPECT_EQ(abic_decoder_prove(decoder, r.stream.size(), &got), want_status);
            abic_decoder_free(decoder);
            expect_same(got, want);
            EXPECT_EQ(rows, whole.pixels);
        }
    }
}

}  // namespace
