// The plane coder: known streams, capacity, padding, narrow widths and random round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "module/blank_lines.h"
#include "core/plane_coder.h"
#include "core/decide.h"
#include "core/fast.h"
#include "core/plain.h"
#include "tests/codec_support.h"

using namespace abic;
using abic_test::Bytes;
using abic_test::hex;

namespace {

// Runs the plane coder through two helpers, encode and decode, that check part of each call
// themselves, so the tests mostly compare bytes. The plain encoder and decoder serve as the
// reference: each fast build must give the same stream from the same pixels and the same pixels
// from the same stream. Known streams pin the format itself, while random, page-like and arbitrary
// input covers widths, paddings and coder states. Stdout and stderr are captured where the coder
// may print, and each capture is taken back before the next one starts, because googletest allows
// one at a time.
struct EncodeResult {
    int status;
    Bytes stream;
};

using abic_test::DecodeFn;
using abic_test::EncodeFn;
using abic_test::fast_builds;
using abic_test::FastBuild;

EncodeResult encode(const Bytes &plane, int32_t alignment, int32_t width, int32_t lines, int32_t capacity,
                    EncodeFn fn = abic_encode_lines) {
    Bytes out(static_cast<size_t>(capacity) + 1, 0xEE);
    int32_t size = capacity;
    const int status = fn(plane.data(), alignment, width, lines, out.data(), &size);
    EXPECT_EQ(out[static_cast<size_t>(capacity)], 0xEE) << "wrote past the capacity";
    if (status != PlaneOk) {
        EXPECT_EQ(size, capacity) << "the count stays as it was on failure";
        return {status, {}};
    }
    out.resize(static_cast<size_t>(size));
    return {status, out};
}

Bytes decode(const Bytes &stream, int32_t alignment, int32_t width, int32_t lines, DecodeFn fn = abic_decode_lines) {
    Bytes plane(static_cast<size_t>(plane_stride(alignment, width)) * static_cast<size_t>(lines),
                abic_test::kUnwritten);
    EXPECT_EQ(fn(stream.data(), static_cast<int32_t>(stream.size()), plane.data(), alignment, width, lines), 0);
    return plane;
}

class PlaneCoder : public abic_test::KernelChecked {};

// The plane is laid out at alignment 4, so widths 1 to 32 take four bytes a line. The stream is
// the text that hex() gives, bytes in capitals with spaces between them.
struct PlaneCase {
    int32_t width, lines;
    Bytes plane;
    const char *stream;
};

}  // namespace

TEST_F(PlaneCoder, KnownStreamsAtAlignment4) {
    // In the 3x3 case, 0x40 is 0100 0000 in the second row, which makes the centre pixel the only
    // black one. The last two cases have no pixels at all and still give two bytes, which come
    // from the flush.
    const PlaneCase cases[] = {
        {8, 1, {0x00, 0, 0, 0}, "FD 58 80"},
        {8, 1, {0xFF, 0, 0, 0}, "25 03 80"},
        {16, 2, Bytes(8, 0), "FF 7B 74 C0"},
        {8, 4, {0x18, 0, 0, 0, 0x3C, 0, 0, 0, 0x7E, 0, 0, 0, 0x3C, 0, 0, 0}, "EF 36 83 89 30 A0"},
        {3, 3, {0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0}, "F6 48 4C"},
        {32, 1, {0xCC, 0xCC, 0xCC, 0xCC}, "56 07 FF 43 D4"},
        {0, 5, {}, "00 00"},
        {8, 0, {}, "00 00"},
    };
    for (const PlaneCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.lines) + " " + c.stream);
        const EncodeResult e = encode(c.plane, 4, c.width, c.lines, 64);
        ASSERT_EQ(e.status, PlaneOk);
        EXPECT_EQ(hex(e.stream), c.stream);
        testing::internal::CaptureStdout();
        EXPECT_EQ(decode(e.stream, 4, c.width, c.lines), c.plane);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the decoder reads no byte beyond the stream";
    }
}

TEST_F(PlaneCoder, StreamLongerThanItsPlaneFailsAtTheFifthByte) {
    // At width 32 and alignment 4 a line is exactly four bytes with no padding, and its stream is
    // five. Capacity 4 must therefore fail and capacity 5 must succeed, which shows that the
    // encoder needs no spare room beyond the stream itself.
    const Bytes plane = {0xCC, 0xCC, 0xCC, 0xCC};
    testing::internal::CaptureStderr();
    const EncodeResult tight = encode(plane, 4, 32, 1, 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Buffer full!\n");
    EXPECT_EQ(tight.status, PlaneOverflow);
    EXPECT_EQ(hex(encode(plane, 4, 32, 1, 5).stream), "56 07 FF 43 D4");
    // Even the flush needs room: nothing fits in fewer than 2 bytes.
    testing::internal::CaptureStderr();
    EXPECT_EQ(encode({}, 4, 0, 0, 1).status, PlaneOverflow);
    testing::internal::GetCapturedStderr();
}

TEST_F(PlaneCoder, RowPaddingIsNeverRead) {
    // At width 8 only the first byte holds pixels, so AA 55 FF is padding and the stream equals
    // that of an all-zero line.
    EXPECT_EQ(hex(encode({0x00, 0xAA, 0x55, 0xFF}, 4, 8, 1, 16).stream), "FD 58 80");
    // Padding inside a pixel byte: 0x1F is 0001 1111, and at width 3 only the leading 000 counts,
    // so the stream must equal the one for 0x00 below.
    EXPECT_EQ(hex(encode({0x1F, 0, 0, 0}, 4, 3, 1, 16).stream), "EA 16");
    EXPECT_EQ(hex(encode({0x00, 0, 0, 0}, 4, 3, 1, 16).stream), "EA 16");
}

TEST_F(PlaneCoder, DecoderWritesEveryByteOfTheLines) {
    // Whatever the buffer held: the pixels, and zeros past the width and in the row padding.
    const Bytes stream = encode({0xFF, 0, 0, 0}, 4, 5, 1, 16).stream;
    for (const DecodeFn fn : {DecodeFn{abic_decode_lines}, DecodeFn{abic_decode_lines_plain}}) {
        // 0x07 is the exact opposite of the expected 0xF8: the five pixel bits start clear and
        // must be set, the three bits past the width start set and must be cleared. A decoder that
        // only ORs bits in would leave 0xFF.
        Bytes plane = {0x07, 0x0F, 0xFF, 0x0F};
        fn(stream.data(), static_cast<int32_t>(stream.size()), plane.data(), 4, 5, 1);
        EXPECT_EQ(hex(plane), "F8 00 00 00");
    }
}

TEST_F(PlaneCoder, NarrowWidthsUseThePreviousTwoPixelsAndRoundTrip) {
    // Lines of 1 or 2 pixels: both sides form contexts from the previous two
    // pixels of the raster sequence, so the streams decode exactly.
    std::mt19937 rng(7);
    for (int32_t width : {1, 2}) {
        for (int32_t alignment : {1, 4}) {
            const int32_t stride = plane_stride(alignment, width);
            for (double density : {0.05, 0.5}) {
                const Bytes plane = abic_test::random_plane(rng, stride, width, 300, density);
                const EncodeResult e = encode(plane, alignment, width, 300, 4096);
                ASSERT_EQ(e.status, PlaneOk);
                EXPECT_EQ(decode(e.stream, alignment, width, 300), abic_test::clear_padding(plane, stride, width, 300));
            }
        }
    }
}

TEST_F(PlaneCoder, RandomPlanesRoundTripAndIgnoreAlignment) {
    std::mt19937 rng(2024);
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 130; ++w) widths.push_back(w);
    for (int32_t width : widths) {
        for (double density : {0.002, 0.05, 0.3, 0.5, 0.95, 0.998}) {
            const int32_t lines = 1 + static_cast<int32_t>(rng() % 9);
            // The same pixels at every alignment, junk in each one's padding.
            const Bytes base = abic_test::random_plane(rng, plane_stride(1, width), width, lines, density);
            std::string first_stream;
            for (int32_t alignment : {1, 2, 4, 8}) {
                SCOPED_TRACE("width " + std::to_string(width) + " alignment " + std::to_string(alignment) +
                             " density " + std::to_string(density));
                const int32_t stride = plane_stride(alignment, width);
                Bytes plane = abic_test::random_plane(rng, stride, width, lines, 0.5);  // junk everywhere
                for (int32_t l = 0; l < lines; ++l)
                    for (int32_t x = 0; x < width; ++x) {
                        const bool bit =
                            (base[static_cast<size_t>(l * plane_stride(1, width) + x / 8)] >> (7 - x % 8)) & 1;
                        uint8_t &byte = plane[static_cast<size_t>(l * stride + x / 8)];
                        byte = static_cast<uint8_t>(bit ? byte | (0x80 >> (x % 8)) : byte & ~(0x80 >> (x % 8)));
                    }
                const EncodeResult e =
                    encode(plane, alignment, width, lines, 8 * stride * lines + 64, abic_encode_lines_plain);
                ASSERT_EQ(e.status, PlaneOk);
                const Bytes pixels = abic_test::clear_padding(plane, stride, width, lines);
                EXPECT_EQ(decode(e.stream, alignment, width, lines, abic_decode_lines_plain), pixels);
                for (const FastBuild &build : fast_builds()) {
                    SCOPED_TRACE(build.name);
                    const EncodeResult fast =
                        encode(plane, alignment, width, lines, 8 * stride * lines + 64, build.encode);
                    EXPECT_EQ(fast.stream, e.stream) << "the fast path gives the plain path's stream";
                    EXPECT_EQ(decode(e.stream, alignment, width, lines, build.decode), pixels);
                }
                if (first_stream.empty()) first_stream = hex(e.stream);
                else EXPECT_EQ(hex(e.stream), first_stream) << "the stream depends on the pixels alone";
            }
        }
    }
}

TEST_F(PlaneCoder, CoreReadsMissingLinesAsWhiteWithNoAllocation) {
    std::mt19937 rng(11);
    // 61 pixels take 8 bytes at alignment 4, which leaves three junk bits at the end of each line.
    const Bytes plane = abic_test::random_plane(rng, 8, 61, 5, 0.3);
    const Bytes expected = encode(plane, 4, 61, 5, 64, abic_encode_lines_plain).stream;
    // encode gives an empty stream on failure; without this check, two failures would compare as
    // equal below.
    ASSERT_FALSE(expected.empty());
    std::vector<std::pair<const char *, EncodeFn>> encoders = {{"dispatch", abic_encode_lines},
                                                               {"plain", abic_encode_lines_plain}};
    for (const FastBuild &build : fast_builds()) encoders.emplace_back(build.name, build.encode);
    for (const auto &[name, fn] : encoders) {
        SCOPED_TRACE(name);
        vxFaultSet(kVxFaultMemory, 1, 1);  // any allocation would fail
        // The helper allocates its own vectors while the fault is set, yet the count must stay 0:
        // it covers requests to the kernel, not the C++ heap of the test.
        EXPECT_EQ(encode(plane, 4, 61, 5, 64, fn).stream, expected);
        EXPECT_EQ(vxFaultCount(kVxFaultMemory), 0) << "the core asks the kernel for nothing";
        vxFaultClear();
    }
}

TEST_F(PlaneCoder, ModuleBlankLinesFailAsNoMemoryNotOverflow) {
    const Bytes plane(64, 0);
    const Bytes expected = encode(plane, 4, 32, 4, 64).stream;
    // Each of the three requests fails in turn, so every point where the encode can stop half way
    // must give the same status.
    for (int64_t nth = 1; nth <= 3; ++nth) {
        vxFaultSet(kVxFaultMemory, nth, 0);
        EXPECT_EQ(encode(plane, 4, 32, 4, 64, module_encode_lines).status, PlaneNoMemory) << "blank line " << nth;
    }
    // The fourth request never comes, so the encode succeeds with the fault still set, and the
    // count stops at 3 although the image has four lines.
    vxFaultSet(kVxFaultMemory, 4, 0);
    EXPECT_EQ(encode(plane, 4, 32, 4, 64, module_encode_lines).stream, expected);
    EXPECT_EQ(vxFaultCount(kVxFaultMemory), 3) << "lines 0 and 1 take three blank lines in all";
}

// The core refuses a line without its previous line and codes nothing; the module, whose
// behaviour it is, ends the process with its message.
TEST(PlaneCoderDeathTest, EncodingALineWithoutItsPreviousLineEndsTheModulesProcessAlone) {
    uint8_t out[16] = {};
    PlaneEncoder encoder;
    plane_encoder_init(&encoder, 8, out, sizeof out);
    const uint8_t line[4] = {0xFF};
    EXPECT_EQ(abic_encode_line(&encoder, line, nullptr, line), PlaneNoPrevious);
    EXPECT_EQ(abic_encode_line_generic(&encoder, line, nullptr, line), PlaneNoPrevious);
    EXPECT_EQ(encoder.sink.length, 0);
    uint8_t fresh_out[16] = {};
    PlaneEncoder fresh;
    plane_encoder_init(&fresh, 8, fresh_out, sizeof fresh_out);
    qcoder_flush(&encoder.coder);
    qcoder_flush(&fresh.coder);
    EXPECT_EQ(std::vector<uint8_t>(out, out + encoder.sink.length),
              std::vector<uint8_t>(fresh_out, fresh_out + fresh.sink.length))
        << "the refused line coded no decision";
    PlaneEncoder module_encoder;
    plane_encoder_init(&module_encoder, 8, out, sizeof out);
    EXPECT_EXIT((void)module_encode_line(&module_encoder, line, nullptr, line), testing::ExitedWithCode(1),
                "previous line undefined");
}

namespace {

// A page-like plane: white with black blocks and solid black bands, so that
// long stretches of context 0 and 127 meet edges at every bit offset.
Bytes page_like(std::mt19937 &rng, int32_t stride, int32_t width, int32_t lines) {
    // Starts at zero, and set is only called with x below width, so the padding stays clear.
    // Callers rely on this when they compare decoded planes with the result directly, without
    // clear_padding.
    Bytes plane(static_cast<size_t>(stride) * static_cast<size_t>(lines), 0);
    auto set = [&](int32_t x, int32_t l) {
        plane[static_cast<size_t>(l * stride + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    };
    for (int block = 0; block < 40; ++block) {
        const int32_t x0 = static_cast<int32_t>(rng() % static_cast<uint32_t>(width));
        const int32_t l0 = static_cast<int32_t>(rng() % static_cast<uint32_t>(lines));
        const int32_t w = 1 + static_cast<int32_t>(rng() % 300), h = 1 + static_cast<int32_t>(rng() % 20);
        // Blocks are cut at the right and bottom edges: at width 500, a block from x0 = 490 with w
        // = 300 covers 490 to 499.
        for (int32_t l = l0; l < std::min(lines, l0 + h); ++l)
            for (int32_t x = x0; x < std::min(width, x0 + w); ++x) set(x, l);
    }
    for (int32_t l = lines / 2; l < lines / 2 + 6 && l < lines; ++l)
        for (int32_t x = 0; x < width; ++x) set(x, l);
    // About one pixel in 500, so that long runs are also broken at isolated points. A speck on
    // black changes nothing.
    std::bernoulli_distribution speck(0.002);
    for (int32_t l = 0; l < lines; ++l)
        for (int32_t x = 0; x < width; ++x)
            if (speck(rng)) set(x, l);
    return plane;
}

}  // namespace

TEST_F(PlaneCoder, FastPathsMatchThePlainPathsOnPages) {
    std::mt19937 rng(4242);
    // The widths cluster around 64 and 128, where a row ends just before, at or just after such a
    // boundary; the smallest is 3, as widths 1 and 2 have a test of their own.
    for (int32_t width : {3, 4, 5, 63, 64, 65, 66, 67, 127, 128, 129, 500, 1728, 2000}) {
        for (int32_t alignment : {1, 4}) {
            SCOPED_TRACE("width " + std::to_string(width) + " alignment " + std::to_string(alignment));
            const int32_t lines = 40;
            const int32_t stride = plane_stride(alignment, width);
            const Bytes plane = page_like(rng, stride, width, lines);
            // Pages compress, so the plane's size plus 64 is enough here, unlike the eightfold
            // room for random planes.
            const int32_t capacity = stride * lines + 64;
            const EncodeResult plain = encode(plane, alignment, width, lines, capacity, abic_encode_lines_plain);
            ASSERT_EQ(plain.status, PlaneOk);
            for (const FastBuild &build : fast_builds()) {
                SCOPED_TRACE(build.name);
                const EncodeResult fast = encode(plane, alignment, width, lines, capacity, build.encode);
                // No status check is needed: an overflow would give an empty stream, which differs
                // from the plain one.
                EXPECT_EQ(fast.stream, plain.stream);
                EXPECT_EQ(decode(plain.stream, alignment, width, lines, build.decode), plane);
            }
        }
    }
}

// The fast encoder writes most bytes itself and leaves the rest to the sink;
// both must find the end of the output block at the same byte.
TEST_F(PlaneCoder, FastAndPlainEncodersRunOutOfRoomAtTheSameCapacity) {
    std::mt19937 rng(77);
    const int32_t width = 500;
    const int32_t lines = 80;
    const int32_t stride = plane_stride(4, width);
    const Bytes plane = page_like(rng, stride, width, lines);
    const EncodeResult full = encode(plane, 4, width, lines, stride * lines + 64, abic_encode_lines_plain);
    ASSERT_EQ(full.status, PlaneOk);
    const int32_t length = static_cast<int32_t>(full.stream.size());
    // Keeps the loop below meaningful: a very short stream would try too few capacities to reach
    // both ways of writing a byte.
    ASSERT_GT(length, 100);
    for (const FastBuild &build : fast_builds()) {
        SCOPED_TRACE(build.name);
        testing::internal::CaptureStderr();
        // Every capacity below the exact length must fail, and encode checks the guard byte each
        // time, so a build that notices the end late is caught at the capacity where it happens.
        // One capture spans the whole loop to keep the overflow messages out of the log.
        for (int32_t capacity = 0; capacity < length; ++capacity) {
            EXPECT_EQ(encode(plane, 4, width, lines, capacity, build.encode).status, PlaneOverflow)
                << "capacity " << capacity;
        }
        testing::internal::GetCapturedStderr();
        // The other side of the limit: exactly the stream's length must do.
        const EncodeResult exact = encode(plane, 4, width, lines, length, build.encode);
        ASSERT_EQ(exact.status, PlaneOk);
        EXPECT_EQ(exact.stream, full.stream);
    }
}

// Dither under and over short solid runs of either colour, at every offset
// of a 63-pixel window: pixels whose pixels above have one colour while their
// own context is not 0 or 127 (and the other way round), stretches of 1 to 12
// pixels that end inside a window, and a dense stream that needs bytes every
// few pixels. The bmi build decodes single pixels in its own block there and
// hands stretches back; every build must give the plain decoder's pixels.
TEST_F(PlaneCoder, FastDecodersMatchThePlainOneWhereDitherMeetsShortRuns) {
    std::mt19937 rng(9090);
    for (int32_t width : {3, 9, 62, 63, 64, 65, 126, 127, 190, 331}) {
        const int32_t lines = 48;
        const int32_t stride = plane_stride(1, width);
        Bytes plane(static_cast<size_t>(stride) * static_cast<size_t>(lines), 0);
        std::bernoulli_distribution coin(0.5);
        for (int32_t l = 0; l < lines; ++l) {
            int32_t x = static_cast<int32_t>(rng() % 7);
            while (x < width) {
                const int32_t run = 1 + static_cast<int32_t>(rng() % 12);
                const int kind = static_cast<int>(rng() % 3);  // white, black, dither
                for (int32_t k = 0; k < run && x < width; ++k, ++x)
                    if (kind == 1 || (kind == 2 && coin(rng)))
                        plane[static_cast<size_t>(l * stride + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
        SCOPED_TRACE("width " + std::to_string(width));
        const EncodeResult e = encode(plane, 1, width, lines, 2 * stride * lines + 64, abic_encode_lines_plain);
        ASSERT_EQ(e.status, PlaneOk);
        ASSERT_EQ(decode(e.stream, 1, width, lines, abic_decode_lines_plain), plane);
        for (const FastBuild &build : fast_builds()) {
            SCOPED_TRACE(build.name);
            EXPECT_EQ(decode(e.stream, 1, width, lines, build.decode), plane);
            // Cut short: the bytes past the end read as 0 where the block needs them.
            for (size_t cut : {e.stream.size() / 3, e.stream.size() / 2 + 1}) {
                const Bytes part(e.stream.begin(), e.stream.begin() + static_cast<std::ptrdiff_t>(cut));
                testing::internal::CaptureStderr();
                const Bytes plain = decode(part, 1, width, lines, abic_decode_lines_plain);
                EXPECT_EQ(decode(part, 1, width, lines, build.decode), plain) << "cut at " << cut;
                testing::internal::GetCapturedStderr();
            }
        }
    }
}

TEST_F(PlaneCoder, FastDecoderMatchesThePlainDecoderOnArbitraryBytes) {
    // Foreign bytes drive the decoder into states no encoder makes (C above A,
    // C wrapping); the fast path must still follow the plain one exactly.
    std::mt19937 rng(777);
    for (int round = 0; round < 200; ++round) {
        const int32_t width = 3 + static_cast<int32_t>(rng() % 300);
        const int32_t lines = 1 + static_cast<int32_t>(rng() % 30);
        Bytes stream(rng() % 200);
        const int kind = round % 4;  // random, mostly 0xFF, mostly 0x00, mixed runs
        for (auto &b : stream)
            b = kind == 0   ? static_cast<uint8_t>(rng())
                : kind == 1 ? (rng() % 8 ? 0xFF : static_cast<uint8_t>(rng()))
                : kind == 2 ? (rng() % 8 ? 0x00 : static_cast<uint8_t>(rng()))
                            : static_cast<uint8_t>(rng() % 2 ? 0xFF : 0x00);
        testing::internal::CaptureStdout();
        const Bytes plain = decode(stream, 4, width, lines, abic_decode_lines_plain);
        for (const FastBuild &build : fast_builds())
            ASSERT_EQ(decode(stream, 4, width, lines, build.decode), plain)
                << build.name << " round " << round << " width " << width << " lines " << lines;
        testing::internal::GetCapturedStdout();
    }
}

// Runs of 0xFF carry into C at almost every byte, and C climbs past 2^20,
// where no encoder takes it and a stretch's decisions are counted by a true
// division: the bmi build's block of single pixels hands such a stretch back
// to the C++ loop. Each stream here brings C that high in a stretch that
// renormalises inside a window, at its width.
TEST_F(PlaneCoder, FastDecodersMatchThePlainOneWhereCarriesTakeCPastTheQuotients) {
    struct Case {
        const char *name;
        int32_t width;
        uint8_t (*byte)(size_t index);
    };
    const Case cases[] = {
        {"0x80 and 0xFF in turn", 3000, [](size_t i) -> uint8_t { return i % 2 != 0 ? 0xFF : 0x80; }},
        {"four zeros, then 0xFF", 200, [](size_t i) -> uint8_t { return i < 4 ? 0x00 : 0xFF; }},
        {"two 0x7F, then 0xFF", 1000, [](size_t i) -> uint8_t { return i < 2 ? 0x7F : 0xFF; }},
        {"two 0x7F, then 0xFF, wide", 3000, [](size_t i) -> uint8_t { return i < 2 ? 0x7F : 0xFF; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream(600);
        for (size_t i = 0; i < stream.size(); ++i) stream[i] = c.byte(i);
        const int32_t lines = 40;
        testing::internal::CaptureStdout();
        const Bytes plain = decode(stream, 4, c.width, lines, abic_decode_lines_plain);
        for (const FastBuild &build : fast_builds())
            EXPECT_EQ(decode(stream, 4, c.width, lines, build.decode), plain) << build.name;
        testing::internal::GetCapturedStdout();
    }
}

// Stretches count their decisions with a multiplication in place of x / Qe;
// a quotient one short only costs time, one over would corrupt the pixels,
// so every x the coder can reach is checked for every state.
TEST(PlaneCoderArithmetic, QuotientsByQeAreExactForEveryState) {
    for (int state = 0; state < kStates; ++state) {
        const uint32_t q = kQe[state];
        uint32_t wrong = 0;
        // Mismatches are counted and checked once per state, since a million expectations for each
        // state would be slow.
        for (uint32_t x = 0; x < (1u << 20); ++x) wrong += divide_by_qe(x, state) != x / q ? 1u : 0u;
        EXPECT_EQ(wrong, 0u) << "state " << state << ", Qe " << q;
        // Samples past the full sweep: the first value after it, the largest with the top bit
        // clear, and the largest of all.
        for (const uint32_t x : {1u << 20, 0x7FFFFFFFu, 0xFFFFFFFFu}) EXPECT_EQ(divide_by_qe(x, state), x / q);
    }
}

// The selects of a decision, in whatever form this build has them (the
// conditional moves, in the dialect the compiler writes, or the masks): an
// LPS keeps the values given, an MPS takes the MPS values. Ties and the top
// bit are where a reversed comparison shows.
TEST(PlaneCoderArithmetic, DecisionSelectsGiveTheOutcomeAndItsValues) {
    struct Below {
        uint64_t probe, slot;
        uint32_t lps;
    } const below[] = {
        {1, 2, 1},
        {2, 1, 0},
        {5, 5, 0},
        {0, ~uint64_t{0}, 1},
        {~uint64_t{0}, 0, 0},
        {uint64_t{0x0AC1} << 32 | 0xFFFFFFFF, uint64_t{0x0AC1} << 32 | 0x3F, 0},
        {uint64_t{0x0AC0} << 32 | 0xFFFFFFFF, uint64_t{0x0AC1} << 32, 1},
    };
    for (const Below &b : below) {
        SCOPED_TRACE(::testing::Message() << std::hex << "probe " << b.probe << " slot " << b.slot);
        uint64_t c = 0x1111, a = 0x2222;
        EXPECT_EQ(decide_below(b.probe, b.slot, MpsChoice<uint64_t>{0x3333, 0x4444}, &c, &a), b.lps);
        EXPECT_EQ(c, b.lps != 0 ? 0x1111u : 0x3333u);
        EXPECT_EQ(a, b.lps != 0 ? 0x2222u : 0x4444u);
    }
    // The encoder's outcome word, for every state, mps and pixel: bit 0 says LPS, the selects follow
    // it, and the word it indexes is the one the decoder's table gives for that decision.
    for (int state = 0; state < kStates; ++state) {
        for (uint32_t mps = 0; mps < 2; ++mps) {
            for (uint32_t pixel = 0; pixel < 2; ++pixel) {
                SCOPED_TRACE(::testing::Message() << "state " << state << " mps " << mps << " pixel " << pixel);
                const EncoderSlot word = encoder_slot(state, static_cast<int>(mps));
                const uint32_t lps = pixel != mps ? 1u : 0u;
                const uint32_t outcome = fast::encoder_outcome(word, pixel);
                EXPECT_EQ(outcome & 1u, lps);
                uint32_t c = 0x1111, a = 0x2222;
                decide_outcome(outcome, MpsChoice<uint32_t>{0x3333, 0x4444}, &c, &a);
                EXPECT_EQ(c, lps != 0 ? 0x1111u : 0x3333u);
                EXPECT_EQ(a, lps != 0 ? 0x2222u : 0x4444u);
                const EncoderSlot next = fast::encoder_slot_next(outcome);
                const Slot expected = fast::slot_next(step_slot(state, static_cast<int>(mps)), lps);
                EXPECT_EQ(fast::encoder_slot_qe(next), fast::slot_qe(expected));
                EXPECT_EQ(fast::encoder_slot_state(next), fast::slot_state(expected));
                EXPECT_EQ(fast::encoder_slot_mps(next), fast::slot_mps(expected));
                EXPECT_EQ(fast::encoder_slot_qe_at(&word), fast::encoder_slot_qe(word));
            }
        }
    }
}

// The line decoder gives the whole-image decoder's pixels one line at a time,
// takes every byte of an exact stream and makes none up; cut short, it counts
// the bytes it had to make up and stays silent.
TEST_F(PlaneCoder, LineDecoderMatchesTheWholeImageAndCountsWhatItInvents) {
    std::mt19937 rng(99);
    for (int32_t width : {1, 2, 3, 7, 64, 65, 300, 1728}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const int32_t lines = 30;
        const int32_t stride = plane_stride(1, width);
        const Bytes plane = page_like(rng, stride, width, lines);
        const EncodeResult coded = encode(plane, 1, width, lines, stride * lines + 64, abic_encode_lines_plain);
        ASSERT_EQ(coded.status, PlaneOk);
        // Once with the whole stream and once with its first half, which forces the decoder to
        // make up bytes.
        for (const size_t cut : {coded.stream.size(), coded.stream.size() / 2}) {
            const Bytes stream(coded.stream.begin(), coded.stream.begin() + static_cast<std::ptrdiff_t>(cut));
            testing::internal::CaptureStdout();
            // The plain decoder runs out at the same byte, so it gives the reference even for the
            // cut stream, where the pixels no longer match the plane.
            const Bytes whole = decode(stream, 1, width, lines, abic_decode_lines_plain);
            testing::internal::GetCapturedStdout();
            LineDecoder decoder;
            line_decoder_init(&decoder, stream.data(), static_cast<int32_t>(stream.size()), width, true);
            Bytes lines_out(plane.size(), abic_test::kUnwritten);
            testing::internal::CaptureStdout();
            for (int32_t l = 0; l < lines; ++l) {
                uint8_t *line = lines_out.data() + static_cast<size_t>(l) * static_cast<size_t>(stride);
                line_decoder_decode(&decoder, line, l > 0 ? line - stride : nullptr);
            }
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a quiet decoder printed";
            EXPECT_EQ(lines_out, whole);
            // Holds for both lengths: the position stops at the end of the stream, and bytes made
            // up after it are counted in invented instead.
            EXPECT_EQ(decoder.source.position, static_cast<int32_t>(stream.size()));
            if (cut == coded.stream.size()) {
                EXPECT_EQ(lines_out, plane);
                EXPECT_EQ(decoder.source.invented, 0);
            } else {
                EXPECT_GT(decoder.source.invented, 0);
            }
        }
    }
}
