// The proving decoder against the re-encode: on exact, cut, padded and damaged streams of many shapes it decodes
// the pixels the plain decoder does, its encoder writes the re-encode's bytes, and it parts from the stream where
// the re-encode does, at the end and at every line end.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/plane_coder.h"
#include "tests/codec_proof_support.h"
#include "tests/codec_support.h"

using namespace abic;
using abic_test::Bytes;

namespace {

// The streams a proof must judge as the re-encode does, made from an image's exact stream.
std::vector<std::pair<std::string, Bytes>> variants(const Bytes &exact, std::mt19937 &rng) {
    std::vector<std::pair<std::string, Bytes>> out{{"exact", exact}};
    for (const size_t keep : {exact.size() - 1, exact.size() / 2, size_t{1}})
        out.emplace_back("cut to " + std::to_string(keep),
                         Bytes(exact.begin(), exact.begin() + static_cast<long>(keep)));
    for (const Bytes &tail : {Bytes{0}, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0}, Bytes{0xFF}, Bytes{0xFF, 0x80, 0x12}}) {
        Bytes padded = exact;
        padded.insert(padded.end(), tail.begin(), tail.end());
        out.emplace_back("padded with " + abic_test::hex(tail), padded);
    }
    std::uniform_int_distribution<size_t> at(0, exact.size() - 1);
    for (int i = 0; i < 4; ++i) {
        Bytes damaged = exact;
        const size_t where = i == 0 ? exact.size() - 1 : at(rng);
        damaged[where] ^= static_cast<uint8_t>(1u << (i % 8));
        out.emplace_back("bit flipped at " + std::to_string(where), damaged);
    }
    Bytes ffs = exact;
    ffs[exact.size() / 3] = 0xFF;
    out.emplace_back("an 0xFF at a third", ffs);
    Bytes noise(exact.size());
    for (uint8_t &byte : noise) byte = static_cast<uint8_t>(rng());
    out.emplace_back("noise", noise);
    return out;
}

}  // namespace

TEST(Proof, PartsFromTheStreamWhereTheReEncodeDoes) {
    std::mt19937 rng(36);
    for (const int32_t width : {1, 2, 3, 7, 31, 64, 65, 300}) {
        for (const double density : {0.02, 0.3, 0.5}) {
            SCOPED_TRACE("width " + std::to_string(width) + ", density " + std::to_string(density));
            const int32_t lines = 24;
            const int32_t stride = plane_stride(1, width);
            Bytes plane = abic_test::random_plane(rng, stride, width, lines, density);
            const Bytes exact = abic_test::encode_plain(plane, width, lines);
            ASSERT_FALSE(exact.empty());
            for (const auto &[name, stream] : variants(exact, rng)) {
                SCOPED_TRACE(name);
                // The pixels of the plain decode of this stream.
                Bytes decoded(plane.size(), 0);
                LineDecoder plain;
                line_decoder_init(&plain, stream.data(), static_cast<int32_t>(stream.size()), width, true);
                for (int32_t l = 0; l < lines; ++l) {
                    uint8_t *line = decoded.data() + static_cast<size_t>(l) * static_cast<size_t>(stride);
                    line_decoder_decode(&plain, line, l > 0 ? line - stride : nullptr);
                }
                for (const abic_test::ProvedFn fn : abic_test::proved_builds()) {
                    const abic_test::ProvedDecode run = abic_test::prove_decode(stream, width, lines, fn);
                    ASSERT_EQ(run.planes, decoded);
                    const Bytes encoding = abic_test::encode_plain(decoded, width, lines);
                    EXPECT_EQ(run.end.length, static_cast<int32_t>(encoding.size()));
                    EXPECT_EQ(run.end.first_difference, abic_test::first_difference(encoding, stream));
                    for (int32_t l = 0; l < lines; ++l) {
                        const Bytes head = abic_test::encode_plain(decoded, width, l + 1);
                        const int32_t expected =
                            abic_test::first_difference(head, stream) < 0 ? static_cast<int32_t>(head.size()) : -1;
                        ASSERT_EQ(run.ends_at[static_cast<size_t>(l)], expected) << "after line " << l;
                    }
                }
            }
        }
    }
}
