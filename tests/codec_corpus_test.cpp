// The fast paths against the plain per-pixel path on every image of the
// benchmark corpus (scanned pages, dense pages, office pages at 300 and 600
// dpi, a white page, 16-level images): the same stream from each encoder,
// the same pixels from each decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/plane_coder.h"
#include "core/plain.h"
#include "core/planes.h"
#include "corpus/corpus_image.h"
#include "tests/codec_proof_support.h"
#include "tests/codec_support.h"

using namespace abic;

namespace {

constexpr int32_t kAlignment = 4;

using abic_test::DecodeFn;
using abic_test::EncodeFn;

// An image as the buffer codec hands it to the plane coder.
struct Planes {
    int32_t lines;
    std::vector<uint8_t> data;
};

Planes planes_of(const corpus::Image &image) {
    Planes p;
    if (image.bilevel) {
        p.lines = image.height;
        p.data = corpus::codec_pixels(image, kAlignment);
        return p;
    }
    p.lines = 4 * image.height;
    const std::vector<uint8_t> nibbles = corpus::codec_pixels(image, kAlignment);
    p.data.assign(static_cast<size_t>(plane_stride(kAlignment, image.width)) * static_cast<size_t>(p.lines), 0);
    planes_from_nibbles(nibbles.data(), p.data.data(), kAlignment, image.width, image.height);
    return p;
}

std::vector<uint8_t> encode(const Planes &p, int32_t width, EncodeFn fn) {
    std::vector<uint8_t> stream(2 * p.data.size() + 64);
    int32_t size = static_cast<int32_t>(stream.size());
    EXPECT_EQ(fn(p.data.data(), kAlignment, width, p.lines, stream.data(), &size), PlaneOk);
    stream.resize(static_cast<size_t>(size));
    return stream;
}

std::vector<uint8_t> decode(const std::vector<uint8_t> &stream, const Planes &p, int32_t width, DecodeFn fn) {
    std::vector<uint8_t> planes(p.data.size(), abic_test::kUnwritten);
    fn(stream.data(), static_cast<int32_t>(stream.size()), planes.data(), kAlignment, width, p.lines);
    return planes;
}

}  // namespace

TEST(Corpus, FastPathsGiveThePlainStreamsAndPixels) {
    const char *dir = std::getenv("ABIC_CORPUS");
    ASSERT_NE(dir, nullptr) << "ABIC_CORPUS names the corpus directory (scripts/make-corpus.sh makes it)";
    std::vector<corpus::Image> images;
    std::string error;
    ASSERT_TRUE(corpus::corpus_read(dir, &images, &error)) << error;
    // The pages each fast path must be held to: the charts, the office pages
    // (mostly white lines, blank rows) and a page of white alone.
    const struct {
        corpus::ImageSet set;
        int count;
    } k_sets[] = {{corpus::ImageSet::Charts, 8}, {corpus::ImageSet::Office, 6}, {corpus::ImageSet::White, 1}};
    for (const auto &expected : k_sets) {
        int count = 0;
        for (const corpus::Image &image : images) count += image.set == expected.set ? 1 : 0;
        EXPECT_EQ(count, expected.count) << corpus::image_set_title(expected.set);
    }

    for (const corpus::Image &image : images) {
        SCOPED_TRACE(image.name);
        const Planes p = planes_of(image);
        const std::vector<uint8_t> stream = encode(p, image.width, abic_encode_lines_plain);
        ASSERT_EQ(decode(stream, p, image.width, abic_decode_lines_plain), p.data);
        for (const abic_test::FastBuild &build : abic_test::fast_builds()) {
            SCOPED_TRACE(build.name);
            EXPECT_EQ(encode(p, image.width, build.encode), stream);
            EXPECT_EQ(decode(stream, p, image.width, build.decode), p.data);
        }
    }
}

// The proving decoder on every page, held to the re-encode of what it decodes: the exact stream, and the stream
// cut short, padded and damaged. Its verdict (where the encoding and the stream part, and the encoding's length)
// is the re-encode's, and the exact and padded streams end exactly at the last line.
TEST(Corpus, TheProvingDecoderJudgesAsTheReEncode) {
    const char *dir = std::getenv("ABIC_CORPUS");
    ASSERT_NE(dir, nullptr) << "ABIC_CORPUS names the corpus directory (scripts/make-corpus.sh makes it)";
    std::vector<corpus::Image> images;
    std::string error;
    ASSERT_TRUE(corpus::corpus_read(dir, &images, &error)) << error;
    for (const corpus::Image &image : images) {
        SCOPED_TRACE(image.name);
        const Planes p = planes_of(image);
        const std::vector<uint8_t> exact = encode(p, image.width, abic_encode_lines);
        std::vector<uint8_t> padded = exact;
        padded.insert(padded.end(), 16, 0);
        std::vector<uint8_t> damaged = exact;
        damaged[damaged.size() / 2] ^= 0x10;
        const struct {
            const char *name;
            std::vector<uint8_t> stream;
        } k_streams[] = {
            {"exact", exact},
            {"cut", std::vector<uint8_t>(exact.begin(), exact.begin() + static_cast<long>(exact.size() / 2))},
            {"padded", padded},
            {"damaged", damaged}};
        for (const auto &c : k_streams) {
            SCOPED_TRACE(c.name);
            for (const abic_test::ProvedFn fn : abic_test::proved_builds()) {
                const abic_test::ProvedDecode run = abic_test::prove_decode(c.stream, image.width, p.lines, fn);
                std::vector<uint8_t> encoding(2 * run.planes.size() + 64);
                int32_t size = static_cast<int32_t>(encoding.size());
                ASSERT_EQ(abic_encode_lines(run.planes.data(), 1, image.width, p.lines, encoding.data(), &size),
                          PlaneOk);
                encoding.resize(static_cast<size_t>(size));
                EXPECT_EQ(run.end.length, size);
                EXPECT_EQ(run.end.first_difference, abic_test::first_difference(encoding, c.stream));
                const bool whole = std::string(c.name) == "exact" || std::string(c.name) == "padded";
                EXPECT_EQ(run.ends_at.back(), whole ? static_cast<int32_t>(exact.size()) : -1);
                if (whole) {
                    EXPECT_EQ(run.end.first_difference, -1);
                    EXPECT_EQ(encoding, exact);
                }
            }
        }
    }
}
