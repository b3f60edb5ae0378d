// abic_probe finds a lost size: the sizes it finds, its settled lines and lanes against the decoder's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "abic.h"
#include "core/plane_coder.h"
#include "core/qcoder.h"
#include "libabic/src/abic_probe_switches.h"
#include "libabic/src/abic_probe_white.h"
#include "libabic/src/abic_probe_lanes.h"
#include "tests/library_picture_support.h"

namespace {

using namespace abic_library_test;  // the pages and calls of library_picture_support.h

std::vector<abic_candidate> probe(const Bytes &stream, const abic_probe_options &options, abic_probe_result *result,
                                  int *status) {
    std::vector<abic_candidate> found(16);
    *status = abic_probe(stream.data(), stream.size(), &options, found.data(), found.size(), result);
    found.resize(std::min(found.size(), result->count));
    return found;
}

bool same_size(const abic_candidate &c, uint32_t width, uint32_t height, int depth) {
    return c.width == width && c.height == height && c.depth == depth;
}

TEST(LibraryProbe, FindsPagesBackToTheirSize) {
    struct Case {
        uint32_t width, height;
        uint32_t min_width, max_width;
        int kind;  // 0: text, 1: text far apart (long white runs), 2: stripes repeated (settled lines)
    };
    // Every width from 1 up past the page's own, and pages at a common width among a few others.
    const Case cases[] = {{37, 45, 1, 64, 0},        {203, 91, 150, 260, 0}, {1728, 62, 1700, 1760, 0},
                          {827, 70, 800, 850, 0},    {50, 3000, 40, 60, 1},  {130, 2003, 125, 135, 2},
                          {1000, 1200, 995, 1005, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const Picture page = c.kind == 2 ? striped_page(c.width, c.height)
                                         : text_page(c.width, c.height, c.width, c.kind == 1 ? 1000 : 24);
        abic_probe_options options;
        abic_probe_options_init(&options);
        options.min_width = c.min_width;
        options.max_width = c.max_width;
        options.max_pixels = 1 << 22;
        abic_probe_result result;
        abic_probe_result_init(&result);
        int status = 0;
        const std::vector<abic_candidate> found = probe(page.stream, options, &result, &status);
        ASSERT_EQ(status, ABIC_OK);
        EXPECT_EQ(result.blank, 0);
        ASSERT_GE(found.size(), 1u);
        EXPECT_TRUE(same_size(found[0], c.width, c.height, 1));
        EXPECT_GT(found[0].score, 0.5);
        // Every candidate is exact, and nothing else is: the 16-level reading only where 4 divides L.
        EXPECT_EQ(result.count, c.height % 4 == 0 ? 2u : 1u);
        for (const abic_candidate &candidate : found) {
            const Decoded decoded = decode(page.stream, candidate.width, candidate.height, candidate.depth);
            int verified = 0;
            verify(page.stream, decoded.pixels, candidate.width, candidate.height, candidate.depth, &verified);
            EXPECT_EQ(verified, ABIC_OK);
        }
    }
}

TEST(LibraryProbe, OneWidthListsEveryExactLineCountAndDepth) {
    const Picture page = text_page(160, 48, 5);
    std::vector<abic_candidate> found(4);
    size_t count = 0;
    ASSERT_EQ(abic_probe_width(page.stream.data(), page.stream.size(), 160, 0, 0, found.data(), found.size(), &count),
              ABIC_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_TRUE(same_size(found[0], 160, 48, 1));
    EXPECT_TRUE(same_size(found[1], 160, 12, 4));
    for (const int depth : {1, 4}) {
        ASSERT_EQ(abic_probe_width(page.stream.data(), page.stream.size(), 160, depth, 0, found.data(), 4, &count),
                  ABIC_OK);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(found[0].depth, depth);
    }
    for (const uint32_t width : {159u, 161u, 80u, 320u}) {
        ASSERT_EQ(abic_probe_width(page.stream.data(), page.stream.size(), width, 0, 0, found.data(), 4, &count),
                  ABIC_OK);
        EXPECT_EQ(count, 0u) << width;
    }
    // A width given up before the stream is consumed (max_pixels) finds nothing either.
    ASSERT_EQ(abic_probe_width(page.stream.data(), page.stream.size(), 160, 0, 160 * 47, found.data(), 4, &count),
              ABIC_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(abic_probe_width(page.stream.data(), page.stream.size(), 0, 0, 0, found.data(), 4, &count),
              ABIC_ERROR_ARGUMENT);
    EXPECT_EQ(abic_probe_width(page.stream.data(), page.stream.size(), 160, 2, 0, found.data(), 4, &count),
              ABIC_ERROR_ARGUMENT);
}

TEST(LibraryProbe, RanksA16LevelImageAboveItsBilevelReading) {
    for (const auto &[width, height] : {std::pair{96u, 64u}, std::pair{150u, 100u}}) {
        const Picture gray = gray_picture(width, height);
        abic_probe_options options;
        abic_probe_options_init(&options);
        options.min_width = width - 10;
        options.max_width = width + 10;
        abic_probe_result result;
        abic_probe_result_init(&result);
        int status = 0;
        const std::vector<abic_candidate> found = probe(gray.stream, options, &result, &status);
        ASSERT_EQ(status, ABIC_OK);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_TRUE(same_size(found[0], width, height, 4)) << found[0].score;
        EXPECT_TRUE(same_size(found[1], width, 4 * height, 1)) << found[1].score;
        EXPECT_GT(found[0].score, found[1].score);
    }
    // And a bilevel page of 4n lines above its 16-level reading.
    const Picture page = text_page(300, 120, 9);
    std::vector<abic_candidate> found = {{300, 30, 4, 0, 0.0, 0}, {300, 120, 1, 0, 0.0, 0}};
    ASSERT_EQ(abic_probe_rank(page.stream.data(), page.stream.size(), found.data(), found.size()), ABIC_OK);
    EXPECT_TRUE(same_size(found[0], 300, 120, 1));
    EXPECT_GT(found[0].score, found[1].score);
}

// Diagonal stripes (each line the one above moved one pixel to the right), then speckled lines:
// once its contexts have learnt the stripes, every line is a settled one, and no line repeats.
// With `flaws`, a few lines far down have one pixel turned, an LPS amid a settled line.
Picture diagonal_page(uint32_t width, uint32_t height, bool flaws = false) {
    Picture page{width, height, 1, Bytes(row_bytes(width, 1) * height, 0), {}};
    std::mt19937 rng(width);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (y + 3 >= height ? rng() % 2 != 0 : (x + width - y % width) % 13 < 5)
                set_pixel(&page.pixels, width, x, y);
    for (uint32_t y = height / 2; flaws && y + 10 < height; y += height / 10)
        page.pixels[y * row_bytes(width, 1) + width / 16] ^= 0x10;
    page.stream = encode(page.pixels, width, height, 1);
    return page;
}

// Pages and widths at which settled lines come up: at the page's width (the diagonal and striped
// pages), and at wrong ones, whose noise falls into patterns that settle.
std::vector<Picture> settling_pages() {
    return {diagonal_page(200, 2500), diagonal_page(1000, 700), diagonal_page(300, 3000, true),
            striped_page(130, 2003),  text_page(1728, 400, 9),  text_page(300, 2000, 3, 1000)};
}

std::vector<uint32_t> settling_widths() {
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 420; ++w) widths.push_back(w);
    for (const uint32_t w : {499u, 700u, 999u, 1000u, 1001u, 1119u, 1727u, 1728u, 1729u, 2048u, 3001u, 7147u})
        widths.push_back(w);
    return widths;
}

// Settled lines are computed without the decoder: the lines, and the stream's bytes taken and made
// up after each, must be the decoder's own.
TEST(LibraryProbe, SettledLinesAreTheDecodersLines) {
    uint64_t settled_lines = 0;
    for (const Picture &page : settling_pages()) {
        SCOPED_TRACE(std::to_string(page.width) + " x " + std::to_string(page.height));
        for (const uint32_t width : settling_widths()) {
            const uint64_t lines = (uint64_t{1} << 22) / width;
            const auto plain = abic_library::probe_scan(page.stream.data(), page.stream.size(), width, lines, false);
            uint64_t here = 0;
            const auto settled =
                abic_library::probe_scan(page.stream.data(), page.stream.size(), width, lines, true, &here);
            settled_lines += here;
            ASSERT_EQ(settled.size(), plain.size()) << "width " << width;
            for (size_t i = 0; i < plain.size(); ++i) {
                ASSERT_EQ(settled[i].lines, plain[i].lines) << "width " << width << ", step " << i;
                ASSERT_EQ(settled[i].digest, plain[i].digest) << "width " << width << ", step " << i;
                ASSERT_EQ(settled[i].position, plain[i].position) << "width " << width << ", step " << i;
                ASSERT_EQ(settled[i].invented, plain[i].invented) << "width " << width << ", step " << i;
            }
        }
    }
    // Some 100,000 lines were settled ones, most at wrong widths.
    EXPECT_GT(settled_lines, 50000u);
}

// The encoder the probe follows beside its decoder sees every decision, also those of settled
// lines and of lines skipped many at a time: after each step it is the proving line decoder's,
// decoding the same lines one at a time.
TEST(LibraryProbe, SettledAndSkippedLinesAreProvedAsTheDecoderProvesThem) {
    uint64_t settled_lines = 0;
    size_t differing = 0, skips = 0;
    for (const Picture &page : settling_pages()) {
        SCOPED_TRACE(std::to_string(page.width) + " x " + std::to_string(page.height));
        for (const uint32_t width : settling_widths()) {
            const uint64_t lines = (uint64_t{1} << 22) / width;
            uint64_t here = 0;
            const auto steps =
                abic_library::probe_scan(page.stream.data(), page.stream.size(), width, lines, true, &here, true);
            settled_lines += here;
            abic::LineDecoder decoder;
            abic::line_decoder_init(&decoder, page.stream.data(), static_cast<int32_t>(page.stream.size()),
                                    static_cast<int32_t>(width), true);
            abic::LineProof proof;
            abic::line_proof_init(&proof);
            const size_t bytes = (width + 7) / 8;
            Bytes above(bytes), line(bytes);
            uint64_t decoded = 0;
            for (size_t i = 0; i < steps.size(); ++i) {
                skips += steps[i].lines > 1 ? 1 : 0;
                for (uint64_t k = 0; k < steps[i].lines; ++k, ++decoded) {
                    abic::line_decoder_decode_proved(&decoder, &proof, line.data(),
                                                     decoded > 0 ? above.data() : nullptr);
                    std::swap(line, above);
                }
                ASSERT_EQ(steps[i].position, decoder.source.position) << "width " << width << ", step " << i;
                ASSERT_EQ(steps[i].proof_c, proof.c) << "width " << width << ", step " << i;
                ASSERT_EQ(steps[i].proof_ct, proof.ct) << "width " << width << ", step " << i;
                ASSERT_EQ(steps[i].proof_written, proof.written) << "width " << width << ", step " << i;
                ASSERT_EQ(steps[i].proof_first_difference, proof.first_difference)
                    << "width " << width << ", step " << i;
            }
            differing += proof.first_difference >= 0 ? 1 : 0;
        }
    }
    // The settled lines, the skips and the widths that the proof rules out were all there.
    EXPECT_GT(settled_lines, 10000u);
    EXPECT_GT(skips, 100u);
    EXPECT_GT(differing, 100u);
}

// A white top margin is decoded once for every width: below its white lines each width starts with
// the decoder, and the encoder beside it, that decoding those lines one at a time leaves.
TEST(LibraryProbe, TheWhiteStartIsTheDecoderBelowTheWhiteLines) {
    const uint32_t width = 600, height = 400, margin = 250;
    Picture page{width, height, 1, Bytes(row_bytes(width, 1) * height, 0), {}};
    std::mt19937 rng(5);
    for (uint32_t y = margin; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (rng() % 3 == 0) set_pixel(&page.pixels, width, x, y);
    page.stream = encode(page.pixels, width, height, 1);
    abic_library::probe::WhiteStart white;
    ASSERT_TRUE(white.make(page.stream.data(), page.stream.size()));
    EXPECT_LE(white.white_pixels(), uint64_t{margin} * width);
    EXPECT_GT(white.white_pixels(), uint64_t{margin - 10} * width);
    for (const uint32_t w : {3u, 4u, 7u, 64u, 255u, 256u, 257u, 599u, 600u, 601u, 4095u, 4096u, 4097u, 8193u, 40000u}) {
        SCOPED_TRACE("width " + std::to_string(w));
        abic::LineDecoder got;
        abic::LineProof got_proof;
        const uint64_t lines = white.lines_at(w, 1u << 20, &got, &got_proof);
        EXPECT_EQ(lines, white.white_pixels() / w);
        if (lines == 0) continue;
        abic::LineDecoder expected;
        abic::line_decoder_init(&expected, page.stream.data(), static_cast<int32_t>(page.stream.size()),
                                static_cast<int32_t>(w), true);
        abic::LineProof proof;
        abic::line_proof_init(&proof);
        Bytes line((w + 7) / 8), above((w + 7) / 8);
        for (uint64_t l = 0; l < lines; ++l) {
            std::fill(line.begin(), line.end(), 0);
            abic::line_decoder_decode_proved(&expected, &proof, line.data(), l > 0 ? above.data() : nullptr);
            ASSERT_EQ(line, Bytes(line.size(), 0)) << "line " << l;
            std::swap(line, above);
        }
        EXPECT_EQ(got.source.position, expected.source.position);
        EXPECT_EQ(got.source.invented, 0);
        EXPECT_EQ(got.c, expected.c);
        EXPECT_EQ(got.a, expected.a);
        EXPECT_EQ(got.bits, expected.bits);
        EXPECT_EQ(got.after_ff, expected.after_ff);
        EXPECT_EQ(got.width, expected.width);
        EXPECT_EQ(got.context, expected.context);
        EXPECT_EQ(got.above_white, expected.above_white);
        EXPECT_TRUE(std::equal(std::begin(got.slots), std::end(got.slots), std::begin(expected.slots)));
        EXPECT_EQ(got_proof.c, proof.c);
        EXPECT_EQ(got_proof.ct, proof.ct);
        EXPECT_EQ(got_proof.written, proof.written);
        EXPECT_EQ(got_proof.first_difference, proof.first_difference);
    }
    // Widths of 1 and 2 have contexts of their own, and a page that starts black has no white start.
    abic::LineDecoder unused;
    abic::LineProof unused_proof;
    EXPECT_EQ(white.lines_at(2, 1u << 20, &unused, &unused_proof), 0u);
    Bytes dotted = page.pixels;
    set_pixel(&dotted, width, 5, 0);
    const Bytes black = encode(dotted, width, height, 1);
    ASSERT_TRUE(white.make(black.data(), black.size()));
    EXPECT_EQ(white.white_pixels(), 0u);
    EXPECT_EQ(white.lines_at(100, 1u << 20, &unused, &unused_proof), 0u);
}

// And so are the candidates: the page's own size, and nothing else, both ways.
TEST(LibraryProbe, SettledLinesGiveTheDecodersCandidates) {
    uint64_t settled_lines = 0;
    for (const Picture &page : settling_pages()) {
        SCOPED_TRACE(std::to_string(page.width) + " x " + std::to_string(page.height));
        size_t own = 0;
        for (const uint32_t width : settling_widths()) {
            abic_probe_options options;
            abic_probe_options_init(&options);
            options.min_width = options.max_width = width;
            options.max_pixels = 1 << 22;
            options.padding = 1;
            abic_probe_result with_result, without_result;
            abic_probe_result_init(&with_result);
            abic_probe_result_init(&without_result);
            int with_status = 0, without_status = 0;
            options.flags = ABIC_PROBE_NO_SETTLED;
            const std::vector<abic_candidate> without = probe(page.stream, options, &without_result, &without_status);
            options.flags = 0;
            const std::vector<abic_candidate> with = probe(page.stream, options, &with_result, &with_status);
            ASSERT_EQ(with_status, ABIC_OK);
            ASSERT_EQ(without_status, ABIC_OK);
            ASSERT_EQ(with_result.count, without_result.count) << "width " << width;
            EXPECT_EQ(without_result.settled_lines, 0u) << "width " << width;
            settled_lines += with_result.settled_lines;
            for (size_t i = 0; i < std::min(with.size(), without.size()); ++i) {
                EXPECT_TRUE(same_size(with[i], without[i].width, without[i].height, without[i].depth)) << width;
                own += same_size(with[i], page.width, page.height, 1) ? 1 : 0;
            }
        }
        EXPECT_EQ(own, 1u);
    }
    EXPECT_GT(settled_lines, 0u);  // the switch is the call's own, and it was on
}

// Widths decoded in the lanes, sixteen at a time, come back at the start of a line exactly as the
// line decoder has them there (its registers, position, contexts and the line above), or are given
// up in the line where the line decoder runs out.
TEST(LibraryProbe, LanesGiveBackTheLineDecodersState) {
    if (!abic_library::ProbeLanes::available()) GTEST_SKIP() << "no AVX-512 lanes on this processor";
    std::mt19937 rng(77);
    Bytes noise(5000);
    for (auto &b : noise) b = static_cast<uint8_t>(rng());
    noise[100] = noise[101] = 0xFF;  // bytes after an 0xFF carry 7 bits
    std::vector<Bytes> streams{text_page(1728, 400, 9).stream, diagonal_page(300, 3000, true).stream,
                               striped_page(130, 2003).stream, noise};
    for (const bool proving : {false, true})
        for (const Bytes &stream : streams) {
            SCOPED_TRACE("stream of " + std::to_string(stream.size()) + " bytes" + (proving ? ", proving" : ""));
            std::vector<uint32_t> widths;
            for (uint32_t w = 64; w < 400; w += 7) widths.push_back(w);
            for (const uint32_t w : {1000u, 1727u, 1728u, 1729u, 5003u, 16384u}) widths.push_back(w);
            size_t given_back = 0, next = 0;
            // A line by the line decoder, proved beside it in the lanes' way.
            auto decode = [&](abic::LineDecoder *decoder, abic::LineProof *proof, uint8_t *line, const uint8_t *above) {
                if (proving) abic::line_decoder_decode_proved(decoder, proof, line, above);
                else abic::line_decoder_decode(decoder, line, above);
            };
            abic_library::ProbeLanes lanes(stream.data(), stream.size(), proving);
            std::vector<uint32_t> width_of(abic_library::ProbeLanes::kLanes);
            // Each width goes into a lane after its first line that is not white, as the probe moves them.
            auto start = [&](int lane, uint32_t width) {
                abic_library::LaneHandOver from;
                abic::line_decoder_init(&from.decoder, stream.data(), static_cast<int32_t>(stream.size()),
                                        static_cast<int32_t>(width), true);
                const size_t line_bytes = (width + 7) / 8;
                from.above.assign(line_bytes, 0);
                do {
                    std::fill(from.above.begin(), from.above.end(), 0);
                    decode(&from.decoder, &from.proof, from.above.data(), nullptr);
                    ++from.line;
                } while (from.decoder.above_white != 0 && from.decoder.source.invented == 0 &&
                         from.proof.first_difference < 0);
                // No line of it goes to a lane.
                if (from.decoder.source.invented != 0 || from.proof.first_difference >= 0) return false;
                EXPECT_TRUE(lanes.start(lane, 1u << 20, 0, &from));
                return true;
            };
            size_t started = 0, ran_out = 0, spoiled = 0;
            while (next < widths.size() || !lanes.idle()) {
                for (int lane = lanes.free_lane(); lane >= 0 && next < widths.size(); lane = lanes.free_lane()) {
                    width_of[static_cast<size_t>(lane)] = widths[next];
                    started += start(lane, widths[next++]) ? 1 : 0;
                }
                for (uint32_t m = lanes.run(); m != 0; m &= m - 1) {
                    const int lane = __builtin_ctz(m);
                    const uint32_t width = width_of[static_cast<size_t>(lane)];
                    abic_library::LaneHandOver back;
                    lanes.hand_over(lane, &back);
                    ++given_back;
                    // The line decoder over the same lines.
                    abic::LineDecoder expected;
                    abic::line_decoder_init(&expected, stream.data(), static_cast<int32_t>(stream.size()),
                                            static_cast<int32_t>(width), true);
                    abic::LineProof proof;
                    abic::line_proof_init(&proof);
                    const size_t line_bytes = (width + 7) / 8;
                    Bytes ring(2 * line_bytes);
                    for (uint64_t l = 0; l < back.line; ++l) {
                        uint8_t *line = ring.data() + (l & 1) * line_bytes;
                        decode(&expected, &proof, line, l > 0 ? ring.data() + ((l - 1) & 1) * line_bytes : nullptr);
                    }
                    const std::string where = "width " + std::to_string(width) + ", line " + std::to_string(back.line);
                    if (back.ran_out) {
                        // Given up: the line decoder makes a byte up in that line, or its encoder writes one that
                        // is not the stream's, and not before.
                        ASSERT_EQ(expected.source.invented, 0) << where;
                        ASSERT_LT(proof.first_difference, 0) << where;
                        uint8_t *line = ring.data() + (back.line & 1) * line_bytes;
                        decode(&expected, &proof, line,
                               back.line > 0 ? ring.data() + ((back.line - 1) & 1) * line_bytes : nullptr);
                        ASSERT_TRUE(expected.source.invented > 0 || proof.first_difference >= 0) << where;
                        ++ran_out;
                        spoiled += expected.source.invented == 0 ? 1 : 0;
                        continue;
                    }
                    const abic::LineDecoder &got = back.decoder;
                    ASSERT_EQ(got.source.position, expected.source.position) << where;
                    ASSERT_EQ(got.source.invented, expected.source.invented) << where;
                    ASSERT_EQ(got.c, expected.c) << where;
                    ASSERT_EQ(got.a, expected.a) << where;
                    ASSERT_EQ(got.bits, expected.bits) << where;
                    ASSERT_EQ(got.after_ff, expected.after_ff) << where;
                    ASSERT_EQ(got.context, expected.context) << where;
                    ASSERT_EQ(got.above_white, expected.above_white) << where;
                    ASSERT_TRUE(std::equal(std::begin(got.slots), std::end(got.slots), std::begin(expected.slots)))
                        << where;
                    if (proving) {
                        ASSERT_EQ(back.proof.c, proof.c) << where;
                        ASSERT_EQ(back.proof.ct, proof.ct) << where;
                        ASSERT_EQ(back.proof.written, proof.written) << where;
                        ASSERT_EQ(back.proof.first_difference, -1) << where;
                        ASSERT_EQ(proof.first_difference, -1) << where;
                    }
                    if (back.line > 0) {
                        const uint8_t *above = ring.data() + ((back.line - 1) & 1) * line_bytes;
                        ASSERT_EQ(back.above, Bytes(above, above + line_bytes)) << where;
                    }
                }
            }
            EXPECT_EQ(given_back, started);
            EXPECT_GT(started, widths.size() / 2);
            EXPECT_GT(ran_out, 0u);  // most widths of these streams run out in the lanes
            if (proving) {
                EXPECT_GT(spoiled, 0u);  // and some are given up where their encoder differs
            }
        }
}

// Whole searches find the same sizes whether the encoder is followed beside the decoder (which ends
// most widths early), or every width is decoded to the stream's end with the lanes or without them.
TEST(LibraryProbe, TheProofAndTheLanesFindWhatTheScannerFinds) {
    std::vector<Picture> pages{text_page(700, 300, 5), text_page(1728, 120, 9), striped_page(130, 2003),
                               diagonal_page(300, 3000, true)};
    std::vector<unsigned> ways{ABIC_PROBE_NO_LANES};  // the proof in the scanner alone
    if (abic_library::ProbeLanes::available()) {
        ways.push_back(0);  // and in the lanes
        ways.push_back(ABIC_PROBE_NO_PROOF);
    }
    for (const Picture &page : pages) {
        SCOPED_TRACE(std::to_string(page.width) + " x " + std::to_string(page.height));
        abic_probe_options options;
        abic_probe_options_init(&options);
        options.max_width = 1800;
        options.max_pixels = 1 << 22;
        options.threads = 3;
        abic_probe_result scanner_result;
        abic_probe_result_init(&scanner_result);
        int scanner_status = 0;
        options.flags = ABIC_PROBE_NO_PROOF | ABIC_PROBE_NO_LANES;
        const std::vector<abic_candidate> scanner = probe(page.stream, options, &scanner_result, &scanner_status);
        ASSERT_EQ(scanner_status, ABIC_OK);
        ASSERT_GE(scanner_result.count, 1u);
        EXPECT_TRUE(same_size(scanner[0], page.width, page.height, 1));
        for (const unsigned flags : ways) {
            SCOPED_TRACE("flags " + std::to_string(flags));
            options.flags = flags;
            abic_probe_result result;
            abic_probe_result_init(&result);
            int status = 0;
            const std::vector<abic_candidate> found = probe(page.stream, options, &result, &status);
            ASSERT_EQ(status, ABIC_OK);
            ASSERT_EQ(result.count, scanner_result.count);
            for (size_t i = 0; i < std::min<size_t>(result.count, found.size()); ++i)
                EXPECT_TRUE(same_size(found[i], scanner[i].width, scanner[i].height, scanner[i].depth)) << i;
        }
    }
}

TEST(LibraryProbe, RandomBytesHaveNoSize) {
    std::mt19937 rng(14);
    for (const size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{50}, size_t{3000}}) {
        Bytes noise(size);
        for (auto &b : noise) b = static_cast<uint8_t>(rng());
        abic_probe_options options;
        abic_probe_options_init(&options);
        options.max_width = 300;
        options.max_pixels = 1 << 20;
        options.threads = 3;
        abic_probe_result result;
        abic_probe_result_init(&result);
        int status = 0;
        probe(noise, options, &result, &status);
        EXPECT_EQ(status, ABIC_OK);
        EXPECT_EQ(result.count, 0u) << size;
        EXPECT_EQ(result.blank, 0);
    }
}

TEST(LibraryProbe, ABlankPageIsReportedOnceWithItsPixelCount) {
    const uint32_t width = 1728, height = 40;
    const Bytes white(row_bytes(width, 1) * height, 0);
    const Bytes stream = encode(white, width, height, 1);
    uint64_t pixels = 0;
    EXPECT_EQ(abic_probe_blank(stream.data(), stream.size(), 0, &pixels), 1);
    EXPECT_EQ(pixels, uint64_t{width} * height);
    abic_probe_result result;
    abic_probe_result_init(&result);
    int status = 0;
    abic_probe_options defaults;
    abic_probe_options_init(&defaults);
    const std::vector<abic_candidate> found = probe(stream, defaults, &result, &status);
    ASSERT_EQ(status, ABIC_OK);
    EXPECT_EQ(result.blank, 1);
    EXPECT_EQ(result.blank_pixels, pixels);
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(same_size(found[0], width, height, 1));
    for (const abic_candidate &c : found) {
        EXPECT_EQ(uint64_t{c.width} * c.height * (c.depth == 4 ? 4 : 1), pixels);
        const Decoded decoded = decode(stream, c.width, c.height, c.depth);
        int verified = 0;
        verify(stream, decoded.pixels, c.width, c.height, c.depth, &verified);
        EXPECT_EQ(verified, ABIC_OK);
    }
    // Not blank: a page with one black pixel at the end, the same stream cut or padded, a limit.
    Bytes dot = white;
    dot.back() = 0x01;
    const Bytes dotted = encode(dot, width, height, 1);
    Bytes padded = stream;
    padded.push_back(0);
    for (const Bytes *other : {&dotted, static_cast<const Bytes *>(&padded)}) {
        EXPECT_EQ(abic_probe_blank(other->data(), other->size(), 0, &pixels), 0);
        EXPECT_EQ(pixels, 0u);
    }
    EXPECT_EQ(abic_probe_blank(stream.data(), stream.size() - 1, 0, &pixels), 0);
    EXPECT_EQ(abic_probe_blank(stream.data(), stream.size(), uint64_t{width} * height - 1, &pixels), 0);
}

TEST(LibraryProbe, ThreadsFirstAndProgressKeepTheResult) {
    const Picture page = text_page(70, 33, 4);
    abic_probe_options options;
    abic_probe_options_init(&options);
    options.max_width = 200;
    options.max_pixels = 1 << 20;
    abic_probe_result alone;
    abic_probe_result_init(&alone);
    int status = 0;
    const std::vector<abic_candidate> expected = probe(page.stream, options, &alone, &status);
    ASSERT_EQ(status, ABIC_OK);
    ASSERT_EQ(alone.count, 1u);
    for (const unsigned threads : {2u, 7u}) {
        options.threads = threads;
        abic_probe_result result;
        abic_probe_result_init(&result);
        const std::vector<abic_candidate> found = probe(page.stream, options, &result, &status);
        ASSERT_EQ(status, ABIC_OK);
        ASSERT_EQ(result.count, 1u);
        EXPECT_TRUE(same_size(found[0], 70, 33, 1));
    }
    options.first = 1;
    abic_probe_result first;
    abic_probe_result_init(&first);
    const std::vector<abic_candidate> found = probe(page.stream, options, &first, &status);
    ASSERT_EQ(status, ABIC_OK);
    ASSERT_EQ(first.count, 1u);
    EXPECT_TRUE(same_size(found[0], 70, 33, 1));

    // A progress callback sees the widths counted up to the total, and may stop the search.
    struct Seen {
        uint32_t done = 0, total = 0;
        int calls = 0;
        bool stop = false;
    };
    for (const unsigned threads : {1u, 4u}) {
        Seen seen;
        options.first = 0;
        options.threads = threads;
        options.user = &seen;
        options.progress = [](void *user, uint32_t done, uint32_t total) {
            auto *s = static_cast<Seen *>(user);
            EXPECT_GE(done, s->done);
            s->done = done;
            s->total = total;
            ++s->calls;
            return s->stop ? 1 : 0;
        };
        abic_probe_result result;
        abic_probe_result_init(&result);
        probe(page.stream, options, &result, &status);
        EXPECT_EQ(status, ABIC_OK);
        EXPECT_EQ(seen.total, 200u);
        EXPECT_EQ(seen.done, 200u);
        seen = Seen{};
        seen.stop = true;
        probe(page.stream, options, &result, &status);
        EXPECT_EQ(status, ABIC_ERROR_STOPPED);
        EXPECT_EQ(seen.calls, 1);
    }
}

TEST(LibraryProbe, OrderPutsCommonWidthsFirstThenEveryOtherOnce) {
    const size_t total = abic_probe_order(0, 0, nullptr, 0);
    ASSERT_EQ(total, 16384u);
    std::vector<uint32_t> order(total);
    ASSERT_EQ(abic_probe_order(0, 0, order.data(), order.size()), total);
    EXPECT_EQ(order[0], 1728u);
    EXPECT_EQ(order[1], 2048u);
    EXPECT_EQ(order[2], 2432u);
    for (const uint32_t w : {2550u, 2480u, 1700u, 1654u, 5100u, 4960u, 3400u, 3307u, 1275u, 1240u, 850u, 827u})
        EXPECT_LT(std::find(order.begin(), order.end(), w) - order.begin(), 20) << w;
    const auto rest = std::find(order.begin(), order.end(), 1u);
    EXPECT_TRUE(std::is_sorted(rest, order.end()));
    std::vector<uint32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i + 1);
    // A range without common widths is ascending; a short capacity takes the front.
    std::vector<uint32_t> few(3);
    EXPECT_EQ(abic_probe_order(10, 20, few.data(), few.size()), 11u);
    EXPECT_EQ(few, (std::vector<uint32_t>{10, 11, 12}));
    EXPECT_EQ(abic_probe_order(1720, 1730, few.data(), few.size()), 11u);
    EXPECT_EQ(few, (std::vector<uint32_t>{1728, 1720, 1721}));
    EXPECT_EQ(abic_probe_order(20, 10, few.data(), few.size()), 0u);
}

}  // namespace

namespace {

// The encoder's bytes for `count` random decisions in a few contexts, skewed as an image's are
// (some contexts nearly always the same decision, some noise), so that every state, long runs of
// 0xFF and carries into written bytes all happen.
Bytes random_decisions_encoded(uint32_t seed, size_t count) {
    std::mt19937 rng(seed);
    Bytes out(count / 2 + 64);
    abic::ByteSink sink{out.data(), static_cast<int32_t>(out.size()), 0, 0, 1};
    abic::QEncoder coder;
    abic::qcoder_init_encoder(&coder, &sink);
    abic::ContextState contexts[8] = {};
    const uint32_t skew[8] = {0, 1, 8, 64, 512, 4096, 32768, 1u << 31};  // in 2^32: how often a 1 comes
    for (size_t i = 0; i < count; ++i) {
        const size_t k = rng() % 8;
        abic::qcoder_encode(&coder, &contexts[k], rng() < skew[k] ? 1 : 0);
    }
    abic::qcoder_flush(&coder);
    out.resize(static_cast<size_t>(sink.length));
    return out;
}

}  // namespace

// After an 0xFF the encoder writes 0x00 to 0x8F only (the proof is in abic_probe_check.cpp):
// checked on long random decision sequences, each of whose streams abic_check_bytes passes whole,
// while it finds the first byte of 0x90 or more after an 0xFF in bytes that hold one.
TEST(LibraryProbe, TheEncoderNeverWritesWhatTheCheckRulesOut) {
    size_t ff = 0, ff_high = 0, carries = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const Bytes stream = random_decisions_encoded(seed, 400000);
        ASSERT_GT(stream.size(), 1000u);
        for (size_t i = 0; i + 1 < stream.size(); ++i) {
            if (stream[i] != 0xFF) continue;
            ++ff;
            ASSERT_LE(stream[i + 1], 0x8F) << "seed " << seed << ", offset " << i;
            ff_high += stream[i + 1] == 0x80 ? 1 : 0;
            carries += stream[i + 1] > 0x80 ? 1 : 0;
        }
        EXPECT_EQ(abic_check_bytes(stream.data(), stream.size()), static_cast<int64_t>(stream.size()));
    }
    EXPECT_GT(ff, 1000u);    // the rule was put to the test: many 0xFF bytes,
    EXPECT_GT(carries, 0u);  // among them 0xFF bytes written for a carry (then 0x81 to 0x8F follows)
    (void)ff_high;
    // Every real page passes whole too.
    for (const Picture &page : {text_page(1728, 300, 4), diagonal_page(300, 3000, true), striped_page(130, 2003)})
        EXPECT_EQ(abic_check_bytes(page.stream.data(), page.stream.size()), static_cast<int64_t>(page.stream.size()));
    // bytes | the offset abic_check_bytes gives
    const struct {
        Bytes bytes;
        int64_t offset;
    } cases[] = {
        {{}, 0},
        {{0xFF}, 1},
        {{0xFF, 0x8F}, 2},
        {{0xFF, 0x90}, 1},
        {{0x12, 0xFF, 0xFF, 0x00}, 2},
        {{0xFF, 0x80, 0xFF, 0x7F, 0x00, 0xFF, 0xC0}, 6},
    };
    for (const auto &c : cases) EXPECT_EQ(abic_check_bytes(c.bytes.data(), c.bytes.size()), c.offset);
    EXPECT_EQ(abic_check_bytes(nullptr, 3), ABIC_ERROR_ARGUMENT);
}

// A stream holding a byte no encoder writes has no exact size, at any width, found at once; with
// padding allowed its encodings end before that byte.
TEST(LibraryProbe, AByteNoEncoderWritesRulesOutEverySize) {
    const Picture page = text_page(700, 300, 5);
    Bytes bad = page.stream;
    bad.push_back(0xFF);
    bad.push_back(0xF0);
    abic_probe_options options;
    abic_probe_options_init(&options);
    options.max_width = 1000;
    options.padding = 1;
    abic_probe_result result;
    abic_probe_result_init(&result);
    int status = 0;
    probe(bad, options, &result, &status);
    EXPECT_EQ(status, ABIC_OK);
    EXPECT_EQ(result.count, 0u);
    EXPECT_EQ(result.checked_bytes, page.stream.size() + 1);
    size_t count = 9;
    abic_candidate found[4];
    ASSERT_EQ(abic_probe_width(bad.data(), bad.size(), 700, 1, 0, found, 4, &count), ABIC_OK);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(abic_probe_width_padded(bad.data(), bad.size(), 700, 1, 0, found, 4, &count), ABIC_OK);
    ASSERT_EQ(count, 1u);  // the page, with its two bytes of junk after it
    EXPECT_TRUE(same_size(found[0], 700, 300, 1));
    EXPECT_EQ(found[0].trailing, 2u);
}

// Padding after a stream (one junk byte, zeros, random bytes) leaves its size findable: abic_probe
// and abic_probe_width_padded find it with the bytes after it counted, as abic_verify counts them.
TEST(LibraryProbe, PaddedStreamsHaveTheirSize) {
    const Picture page = text_page(1728, 200, 11);
    std::mt19937 rng(3);
    Bytes junk(300);
    for (auto &b : junk) b = static_cast<uint8_t>(rng());
    const Bytes paddings[] = {Bytes{'x'}, Bytes(512, 0), junk, Bytes(5000, 0)};
    for (const Bytes &padding : paddings) {
        Bytes padded = page.stream;
        padded.insert(padded.end(), padding.begin(), padding.end());
        SCOPED_TRACE(std::to_string(padding.size()) + " bytes of padding");
        abic_probe_options options;
        abic_probe_options_init(&options);
        options.max_width = 2000;
        options.threads = 3;
        abic_probe_result result;
        abic_probe_result_init(&result);
        int status = 0;
        const std::vector<abic_candidate> found = probe(padded, options, &result, &status);
        ASSERT_EQ(status, ABIC_OK);
        ASSERT_FALSE(found.empty());
        EXPECT_TRUE(same_size(found[0], 1728, 200, 1));
        EXPECT_EQ(found[0].trailing, padding.size());
        // The same candidates, coincidences and all, when every width is encoded again in place of the proof.
        options.flags = ABIC_PROBE_NO_PROOF;
        abic_probe_result again_result;
        abic_probe_result_init(&again_result);
        const std::vector<abic_candidate> again = probe(padded, options, &again_result, &status);
        options.flags = 0;
        ASSERT_EQ(status, ABIC_OK);
        ASSERT_EQ(again_result.count, result.count);
        for (size_t i = 0; i < std::min(found.size(), again.size()); ++i) {
            EXPECT_TRUE(same_size(found[i], again[i].width, again[i].height, again[i].depth)) << i;
            EXPECT_EQ(found[i].trailing, again[i].trailing) << i;
        }
        abic_verify_result check{};
        abic_verify_result_init(&check);
        ASSERT_EQ(
            abic_verify(padded.data(), padded.size(), page.pixels.data(), row_bytes(1728, 1), 1728, 200, 1, &check),
            ABIC_OK);
        EXPECT_EQ(check.trailing, found[0].trailing);
        size_t count = 0;
        abic_candidate at_width[8];
        ASSERT_EQ(abic_probe_width_padded(padded.data(), padded.size(), 1728, 1, 0, at_width, 8, &count), ABIC_OK);
        ASSERT_GE(count, 1u);
        EXPECT_TRUE(same_size(at_width[0], 1728, 200, 1));
        EXPECT_EQ(at_width[0].trailing, padding.size());
        ASSERT_EQ(abic_probe_width(padded.data(), padded.size(), 1728, 1, 0, at_width, 8, &count), ABIC_OK);
        EXPECT_EQ(count, 0u);  // exact sizes only
        // Exact sizes only: none.
        options.padding = 1;
        probe(padded, options, &result, &status);
        EXPECT_EQ(result.count, 0u);
    }
}

// And an all-white page that zeros follow is still one, its padding counted.
TEST(LibraryProbe, ABlankPageThatZerosFollowIsOne) {
    const Bytes white(row_bytes(1728, 1) * 100, 0);
    Bytes stream = encode(white, 1728, 100, 1);
    stream.insert(stream.end(), 100, 0);
    abic_probe_options options;
    abic_probe_options_init(&options);
    abic_probe_result result;
    abic_probe_result_init(&result);
    int status = 0;
    const std::vector<abic_candidate> found = probe(stream, options, &result, &status);
    ASSERT_EQ(status, ABIC_OK);
    EXPECT_EQ(result.blank, 1);
    EXPECT_EQ(result.blank_pixels, 172800u);
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(same_size(found[0], 1728, 100, 1));
    EXPECT_EQ(found[0].trailing, 100u);
}

// Degenerate shapes rank after every plausible candidate, whatever their scores, and `first` does
// not stop on one: the stream of a black bar 640 x 10 is also exactly a 1 x 1983 image, and width 1
// comes before 640 in the order.
TEST(LibraryProbe, DegenerateShapesComeLastAndDoNotStopTheFirstMatch) {
    const Bytes black(row_bytes(640, 1) * 10, 0xFF);
    const Bytes stream = encode(black, 640, 10, 1);
    abic_probe_options options;
    abic_probe_options_init(&options);
    options.max_width = 700;
    abic_probe_result result;
    abic_probe_result_init(&result);
    int status = 0;
    std::vector<abic_candidate> found = probe(stream, options, &result, &status);
    ASSERT_EQ(status, ABIC_OK);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(same_size(found[0], 640, 10, 1));
    EXPECT_EQ(found[0].flags & ABIC_CANDIDATE_DEGENERATE, 0u);
    EXPECT_TRUE(same_size(found[1], 1, 1983, 1));
    EXPECT_NE(found[1].flags & ABIC_CANDIDATE_DEGENERATE, 0u);
    options.first = 1;
    found = probe(stream, options, &result, &status);
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(same_size(found[0], 640, 10, 1));
    // The ranking alone puts them so, for callers that rank what they found themselves.
    abic_candidate listed[] = {{1, 1983, 1, 0, 0.0, 0}, {640, 10, 1, 0, 0.0, 0}};
    ASSERT_EQ(abic_probe_rank(stream.data(), stream.size(), listed, 2), ABIC_OK);
    EXPECT_TRUE(same_size(listed[0], 640, 10, 1));
}

// Readings by what they hold: a bilevel page stored at 16 levels (planes 1 to 3 blank) and a flat
// shade are 16-level images, not bilevel pages four times as tall; a page with a few lines at the
// top of a blank page, whose 16-level reading is as plausible, is flagged ambiguous, both readings.
TEST(LibraryProbe, SixteenLevelsByWhatThePlanesHold) {
    const Picture page = text_page(400, 500, 6);
    const uint32_t w = page.width, h = page.height;
    // The page's bits as plane 0 of a 16-level image, planes 1 to 3 blank: W x 4H bilevel lines.
    Bytes planes(row_bytes(w, 1) * 4 * h, 0);
    std::copy(page.pixels.begin(), page.pixels.end(), planes.begin());
    // A flat shade: planes 0 and 2 set, 1 and 3 clear.
    Bytes flat(row_bytes(w, 1) * 4 * h, 0);
    std::fill(flat.begin(), flat.begin() + static_cast<std::ptrdiff_t>(row_bytes(w, 1) * h), 0xFF);
    std::fill(flat.begin() + static_cast<std::ptrdiff_t>(row_bytes(w, 1) * 2 * h),
              flat.begin() + static_cast<std::ptrdiff_t>(row_bytes(w, 1) * 3 * h), 0xFF);
    // A page 400 x 500 whose text fills its top 125 rows: W x H/4 16-level is as plausible.
    Bytes top(row_bytes(w, 1) * h, 0);
    std::copy(page.pixels.begin(), page.pixels.begin() + static_cast<std::ptrdiff_t>(row_bytes(w, 1) * (h / 4)),
              top.begin());
    const struct {
        const char *what;
        Bytes lines;
        uint32_t lines_count;
        int best_depth;
        bool ambiguous;
    } cases[] = {
        {"a bilevel page at 16 levels", planes, 4 * h, 4, false},
        {"a flat shade", flat, 4 * h, 4, false},
        {"text at the top of a page", top, h, 4, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes stream = encode(c.lines, w, c.lines_count, 1);
        abic_probe_options options;
        abic_probe_options_init(&options);
        options.min_width = options.max_width = w;
        abic_probe_result result;
        abic_probe_result_init(&result);
        int status = 0;
        const std::vector<abic_candidate> found = probe(stream, options, &result, &status);
        ASSERT_EQ(status, ABIC_OK);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].depth, c.best_depth);
        EXPECT_TRUE(same_size(found[0], w, c.lines_count / 4, 4));
        EXPECT_TRUE(same_size(found[1], w, c.lines_count, 1));
        EXPECT_EQ(result.ambiguous != 0, c.ambiguous);
        EXPECT_EQ((found[0].flags & ABIC_CANDIDATE_AMBIGUOUS) != 0, c.ambiguous);
        EXPECT_EQ((found[1].flags & ABIC_CANDIDATE_AMBIGUOUS) != 0, c.ambiguous);
    }
}

// The options and the result begin with their size: a zero is refused, a shorter struct (an older
// caller's) is read and written only as far as it goes.
TEST(LibraryProbe, OptionsAndResultCarryTheirSize) {
    const Picture page = text_page(333, 120, 2);
    abic_probe_options options;
    abic_probe_options_init(&options);
    EXPECT_EQ(options.struct_size, sizeof options);
    EXPECT_EQ(options.max_width, 0u);
    options.max_width = 400;
    abic_probe_result result;
    abic_probe_result_init(&result);
    EXPECT_EQ(result.struct_size, sizeof result);
    abic_candidate found[4];
    abic_probe_result zero_result{};
    EXPECT_EQ(abic_probe(page.stream.data(), page.stream.size(), &options, found, 4, &zero_result),
              ABIC_ERROR_ARGUMENT);
    abic_probe_options zero_options{};
    EXPECT_EQ(abic_probe(page.stream.data(), page.stream.size(), &zero_options, found, 4, &result),
              ABIC_ERROR_ARGUMENT);
    // A result that ends after blank_pixels: nothing past it is written.
    struct Short {
        abic_probe_result head;
        uint8_t guard[16];
    } short_result{};
    short_result.head.struct_size = offsetof(abic_probe_result, ambiguous);
    std::fill(std::begin(short_result.guard), std::end(short_result.guard), uint8_t{0xA5});
    const uint64_t marker = 0x5A5A5A5A5A5A5A5Aull;
    short_result.head.checked_bytes = marker;
    short_result.head.settled_lines = marker;
    ASSERT_EQ(abic_probe(page.stream.data(), page.stream.size(), &options, found, 4, &short_result.head), ABIC_OK);
    EXPECT_GE(short_result.head.count, 1u);
    EXPECT_EQ(short_result.head.checked_bytes, marker);
    EXPECT_EQ(short_result.head.settled_lines, marker);
    EXPECT_TRUE(same_size(found[0], 333, 120, 1));
    // Options that end before `padding`: the rest at its defaults.
    abic_probe_options short_options = options;
    short_options.struct_size = offsetof(abic_probe_options, padding);
    short_options.padding = 1;  // beyond the size: not read
    Bytes padded = page.stream;
    padded.push_back('x');
    ASSERT_EQ(abic_probe(padded.data(), padded.size(), &short_options, found, 4, &result), ABIC_OK);
    EXPECT_GE(result.count, 1u);  // padding was allowed, the default
}
