// libabic's whole-image calls give the module's streams and pixels, at any stride.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "module/entry_points.h"
#include "module/status.h"
#include "abic.h"
#include "tests/library_stream_support.h"
#include "vxcore/vxcore.h"

namespace {

using abic_library_test::Bytes;
using abic_library_test::random_rows;
// Holds libabic to the module's own coder: V_EncodeABIC makes the reference stream, abic_encode
// must give the same bytes from the same pixels, and abic_decode must bring those pixels back.
// Rows are also laid out with extra bytes between them, filled with a marker, to show that those
// bytes are neither encoded nor overwritten. Further tests cover cut streams, short buffers,
// noise, and streams longer than the unpadded planes. The constant is the location handed to the
// block tracking calls.
constexpr const wchar_t *kHere = L"tests\\library_codec_test";

// The module's stream for rows padded to `alignment` bytes, or empty when it refuses.
Bytes module_stream(const Bytes &rows, int32_t alignment, uint32_t width, uint32_t height, int depth) {
    // Starts null so that the release below can tell whether the call handed out a block.
    uint8_t *block = nullptr;
    uint64_t size = 0;
    const int32_t status = V_EncodeABIC(rows.data(), alignment, static_cast<int32_t>(width),
                                        static_cast<int32_t>(height), &block, &size, depth == 1 ? 1 : 0);
    Bytes stream;
    if (status == abic::StatusOk) {
        // The block is adopted into the tracking before vxFreeOutput releases it, and its bytes
        // are copied out in between, so the caller never holds the module's memory.
        vxTrackAdopt(1, block, __LINE__, kHere);
        stream.assign(block, block + size);
    }
    if (block != nullptr) vxFreeOutput(block, __LINE__, kHere);
    return stream;
}

// Rounds up to whole bytes: 9 pixels take 2 bytes at depth 1 and 5 bytes at depth 4.
size_t row_bytes(uint32_t width, int depth) { return depth == 1 ? (width + 7) / 8 : (width + 1) / 2; }

// The rows with every bit after a row's last pixel cleared, as a decoder gives them.
Bytes without_padding(Bytes rows, size_t stride, uint32_t width, uint32_t height, int depth) {
    // Bits count from the top of each byte. A bilevel row of 9 pixels in 2 bytes keeps bit 0x80 of
    // its second byte and loses the seven below; 3 pixels at depth 4 are 12 bits, so the low half
    // of the second byte is cleared. When the pixels fill the stride the inner loop does nothing.
    const size_t bits = depth == 1 ? width : 4 * static_cast<size_t>(width);
    for (uint32_t y = 0; y < height; ++y)
        for (size_t bit = bits; bit < stride * 8; ++bit)
            rows[y * stride + bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
    return rows;
}

TEST(LibraryCodec, StreamsAndPixelsAreTheModulesAtAnyStride) {
    // A fixed seed gives the same images on each run, so a failure can be repeated.
    std::mt19937 rng(2026);
    for (const int depth : {1, 4}) {
        // 64 and 200 fill whole bytes at both depths, while 1, 3, 9 and 1001 leave a part-used
        // last byte at both.
        for (const uint32_t width : {1u, 2u, 3u, 9u, 64u, 200u, 1001u}) {
            for (const size_t extra : {size_t{0}, size_t{3}}) {
                const uint32_t height = 1 + static_cast<uint32_t>(rng() % 40);
                SCOPED_TRACE("depth " + std::to_string(depth) + " width " + std::to_string(width) + " extra " +
                             std::to_string(extra));
                // Alignment 1 rows are the library's packed rows; the module's stream is the reference.
                const size_t packed = row_bytes(width, depth);
                const Bytes rows = random_rows(rng, packed, height, 0.05);
                const Bytes expected = module_stream(rows, 1, width, height, depth);
                // An empty result means the module refused the image, which would leave nothing to
                // compare with.
                ASSERT_FALSE(expected.empty());

                const size_t stride = packed + extra;
                // The gaps hold 0xA5 and not zero, so an encoder that read past a row's pixels
                // would give a different stream.
                Bytes strided(stride * height, 0xA5);
                for (uint32_t y = 0; y < height; ++y)
                    std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(y * packed), packed,
                                strided.begin() + static_cast<std::ptrdiff_t>(y * stride));
                Bytes stream(abic_encode_bound(width, height, depth));
                const int64_t length =
                    abic_encode(stream.data(), stream.size(), strided.data(), stride, width, height, depth);
                // A positive result is the stream's length and a negative one an error code, which
                // is why the same value can be passed to abic_error_name.
                ASSERT_GT(length, 0) << abic_error_name(static_cast<int>(length));
                stream.resize(static_cast<size_t>(length));
                EXPECT_EQ(stream, expected);

                // A marker unlike the source's 0xA5: the bytes between packed and stride must
                // still hold it after decoding. With no extra bytes that check has nothing to
                // visit.
                Bytes back(stride * height, 0x5A);
                ASSERT_EQ(
                    abic_decode(back.data(), back.size(), stride, stream.data(), stream.size(), width, height, depth),
                    ABIC_OK);
                for (uint32_t y = 0; y < height; ++y) {
                    const Bytes got(back.begin() + static_cast<std::ptrdiff_t>(y * stride),
                                    back.begin() + static_cast<std::ptrdiff_t>(y * stride + packed));
                    // The source row may have bits set after its last pixel, which the decoder
                    // gives back as zero, so they are cleared before comparing. The row is cut out
                    // first and handled as an image of height 1.
                    const Bytes want =
                        without_padding(Bytes(rows.begin() + static_cast<std::ptrdiff_t>(y * packed),
                                              rows.begin() + static_cast<std::ptrdiff_t>((y + 1) * packed)),
                                        packed, width, 1, depth);
                    ASSERT_EQ(got, want) << "row " << y;
                    for (size_t k = packed; k < stride; ++k) ASSERT_EQ(back[y * stride + k], 0x5A) << "past the row";
                }
            }
        }
    }
}

TEST(LibraryCodec, ACutStreamIsTruncatedAndANoisyImageIncompressible) {
    std::mt19937 rng(7);
    const uint32_t width = 300, height = 50;
    // 300 pixels need 38 bytes a row, with 4 bits to spare.
    const Bytes rows = random_rows(rng, 38, height, 0.02);
    Bytes stream(abic_encode_bound(width, height, 1));
    const int64_t length = abic_encode(stream.data(), stream.size(), rows.data(), 38, width, height, 1);
    ASSERT_GT(length, 10);
    Bytes back(38 * height);
    // One byte less is reported as truncated and the full length decodes, so the stream's last
    // byte is needed and the encoder adds no spare one.
    EXPECT_EQ(
        abic_decode(back.data(), back.size(), 38, stream.data(), static_cast<size_t>(length) - 1, width, height, 1),
        ABIC_ERROR_TRUNCATED);
    EXPECT_EQ(abic_decode(back.data(), back.size(), 38, stream.data(), static_cast<size_t>(length), width, height, 1),
              ABIC_OK);
    // The same limit on the encoding side: a buffer one byte shorter than the stream is refused.
    EXPECT_EQ(abic_encode(stream.data(), static_cast<size_t>(length) - 1, rows.data(), 38, width, height, 1),
              ABIC_ERROR_DST_TOO_SMALL);

    // Noise 256 pixels wide, whose rows need no padding: longer than its planes.
    const Bytes noise = random_rows(rng, 32, height, 0.5);
    // The buffer has the full bound, here 32 * 50 = 1600 bytes, so the refusal is about the image
    // and not about the caller's room.
    Bytes room(abic_encode_bound(256, height, 1));
    EXPECT_EQ(abic_encode(room.data(), room.size(), noise.data(), 32, 256, height, 1), ABIC_ERROR_INCOMPRESSIBLE);
}

}  // namespace

namespace {

// The module's file filter stores rows padded to 4 bytes, and with them its streams may pass the
// unpadded planes: such a file (an 8-pixel black bar beside a white one, 9 bytes for 8 bytes of
// planes) is the library's stream too, and proves exact.
TEST(LibraryCodec, StreamsUpToTheFiltersPaddedPlanesAreTheModulesAndVerify) {
    const uint32_t width = 16, height = 4;
    // Two bytes of pixels and two of padding in each of the 4 rows, 16 bytes in all.
    Bytes padded(4 * height, 0);  // alignment 4: bytes 0xFF 0x00, then padding
    for (uint32_t y = 0; y < height; ++y) padded[4 * y] = 0xFF;
    const Bytes expected = module_stream(padded, 4, width, height, 1);
    // The unpadded planes are 2 * 4 = 8 bytes and the padded ones 16, so a stream of 9 falls
    // between the two limits. Any other size would no longer test this case, hence the ASSERT.
    ASSERT_EQ(expected.size(), 9u) << "the case needs a stream longer than the unpadded planes";
    EXPECT_EQ(abic_encode_bound(width, height, 1), 16u);

    Bytes stream(abic_encode_bound(width, height, 1));
    // The stride is 4 although a row has only 2 bytes of pixels, so the module's padded rows are
    // read in place.
    const int64_t length = abic_encode(stream.data(), stream.size(), padded.data(), 4, width, height, 1);
    ASSERT_EQ(length, 9);
    stream.resize(9);
    EXPECT_EQ(stream, expected);
    abic_verify_result result;
    abic_verify_result_init(&result);
    // The return value says that the check could be made; what it found is in the verdict, so both
    // are tested.
    EXPECT_EQ(abic_verify(stream.data(), stream.size(), padded.data(), 4, width, height, 1, &result), ABIC_OK);
    EXPECT_EQ(result.verdict, ABIC_EXACT);
}

}  // namespace
