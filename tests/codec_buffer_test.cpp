// The buffer entry points: known streams, statuses, hand-over, fault walks and round trips.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "module/entry_points.h"
#include "core/plane_coder.h"
#include "core/planes.h"
#include "module/status.h"
#include "tests/codec_support.h"

using namespace abic;
using abic_test::Bytes;
using abic_test::hex;

namespace {

// Exercises V_EncodeABIC and V_DecodeABIC through their raw output pointers, with fixed streams,
// refused arguments, injected memory failures and random round trips. The encode and decode
// helpers make one call, copy the output into a Handed and then release the block as a caller
// would. Tests that inspect the block or the reported size call the entry points directly and
// settle the block themselves. Fault settings outlast the call they are meant for, so a test that
// goes on to make ordinary calls has to clear them first. kHere is the location the helpers pass
// to the tracking calls.
constexpr const wchar_t *kHere = L"tests\\codec_buffer_test";

// What a call handed over: adopted and copied out, then freed.
struct Handed {
    int32_t status;
    Bytes bytes;              // the block (decode) or the stream (encode) after StatusOk
    bool left_block;          // a failed call left a block in *out_block
    int64_t block_size = -1;  // the size the kernel tracks for the block handed over, -1 for none
};

// Finds the block by address among the kernel's live blocks, so it has to run before the block is
// freed. The extra entry keeps the vector from being empty when nothing is live.
int64_t tracked_size(const uint8_t *block) {
    std::vector<VxBlockInfo> live(static_cast<size_t>(vxTrackLiveCount()) + 1);
    const int32_t count = vxTrackLiveBlocks(live.data(), static_cast<int32_t>(live.size()));
    for (int32_t i = 0; i < count && i < static_cast<int32_t>(live.size()); ++i)
        if (live[static_cast<size_t>(i)].block == block) return static_cast<int64_t>(live[static_cast<size_t>(i)].size);
    return -1;
}

// After StatusOk the caller adopts and frees the block; after a failure it
// frees whatever the call left, without adopting it.
void settle(int32_t status, uint8_t *block) {
    if (block == nullptr) return;
    if (status == StatusOk) vxTrackAdopt(1, block, __LINE__, kHere);
    vxFreeOutput(block, __LINE__, kHere);
}

// The result owns a copy of the stream, so tests can go on using it after the block is gone.
Handed encode(const Bytes &pixels, int32_t alignment, int32_t width, int32_t height, int32_t bilevel) {
    uint8_t *block = reinterpret_cast<uint8_t *>(0x1);  // not read: overwritten at once
    uint64_t size = 12345;
    const int32_t status = V_EncodeABIC(pixels.data(), alignment, width, height, &block, &size, bilevel);
    // The pointer started out non-null, so a failed call reads as having left no block only if it
    // wrote null itself.
    Handed h{status, {}, status != StatusOk && block != nullptr};
    // Copied before settle, which frees the block.
    if (status == StatusOk) h.bytes.assign(block, block + size);
    settle(status, block);
    return h;
}

// V_DecodeABIC reports no output size, so the caller gives it in result_size: row stride times
// height. A larger value would read past the block.
Handed decode(const Bytes &stream, int32_t alignment, int32_t width, int32_t height, int32_t bilevel,
              size_t result_size) {
    uint8_t *block = reinterpret_cast<uint8_t *>(0x1);
    const int32_t status =
        V_DecodeABIC(stream.data(), static_cast<int32_t>(stream.size()), &block, alignment, width, height, bilevel);
    Handed h{status, {}, status != StatusOk && block != nullptr};
    if (status == StatusOk) {
        h.bytes.assign(block, block + result_size);
        // Looked up while the block is still live; after settle there would be nothing to find.
        h.block_size = tracked_size(block);
    }
    settle(status, block);
    return h;
}

// Adds nothing to KernelChecked but a suite name for the tests below.
class BufferCodec : public abic_test::KernelChecked {};

}  // namespace

// Pins exact bytes in both directions. Rows are padded to 4 bytes, so the 4x2 image uses two bytes
// of each row and its second row starts at byte 4. In the 3x1 image the low nibble of the second
// byte is already padding.
TEST_F(BufferCodec, KnownImagesEncodeAndDecode) {
    struct Case {
        const char *name;
        int32_t width, height, bilevel;
        Bytes pixels;
        const char *stream;
        const char *decoded;  // the result block (a 16-level result's row padding is cleared)
    } const cases[] = {
        {"bilevel 8x1 white", 8, 1, 1, {0, 0, 0, 0}, "FD 58 80", "00 00 00 00"},
        {"bilevel flag 2 acts as 1", 8, 1, 2, {0, 0, 0, 0}, "FD 58 80", "00 00 00 00"},
        {"16-level 3x1", 3, 1, 0, {0x5A, 0xF0, 0, 0}, "AF 20 C9 00", "5A F0 00 00"},
        {"16-level 4x2", 4, 2, 0, {0x01, 0x23, 0, 0, 0x45, 0x67, 0, 0}, "FF 06 74 51 46 00", "01 23 00 00 45 67 00 00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Handed e = encode(c.pixels, 4, c.width, c.height, c.bilevel);
        ASSERT_EQ(e.status, StatusOk);
        EXPECT_EQ(hex(e.bytes), c.stream);
        // The same alignment and dimensions give a result of the input's size, so pixels.size() is
        // the right length to copy.
        const Handed d = decode(e.bytes, 4, c.width, c.height, c.bilevel, c.pixels.size());
        ASSERT_EQ(d.status, StatusOk);
        EXPECT_EQ(hex(d.bytes), c.decoded);
    }
}

// Two rows of 16 bilevel pixels, padded to 4 bytes each, make a block of 8 bytes, while the stream
// takes only 4. The reported size must be the stream's, and the tracked size the block's.
TEST_F(BufferCodec, EncodeReportsCapacityThenStreamLength) {
    const Bytes pixels = {0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t *block = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(V_EncodeABIC(pixels.data(), 4, 16, 2, &block, &size, 1), StatusOk);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(hex(block, 4), "FF 7B 74 C0");
    const auto live = std::make_unique<VxBlockInfo[]>(8);
    // Inspected before settle, which adopts and frees the block. Exactly one live block also shows
    // that the encoder released its working memory.
    ASSERT_EQ(vxTrackLiveBlocks(live.get(), 8), 1);
    EXPECT_EQ(live[0].size, 8u) << "the output block keeps the capacity's size";
    EXPECT_EQ(live[0].state, kVxReleased) << "handed over before the return";
    EXPECT_EQ(std::wstring(live[0].file), L"Common\\Abic_Codec");
    settle(StatusOk, block);
}

// A 32x1 bilevel image occupies 4 bytes, and these busy patterns need a longer stream than that.
TEST_F(BufferCodec, ImagesWhoseStreamDoesNotFitFail) {
    for (const Bytes &pixels : {Bytes{0xCC, 0xCC, 0xCC, 0xCC}, Bytes{0x3C, 0x97, 0x8B, 0x21}}) {
        testing::internal::CaptureStderr();
        const Handed e = encode(pixels, 4, 32, 1, 1);
        // The whole captured text is compared, so the message has to appear exactly once and
        // alone.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Buffer full!\n");
        EXPECT_EQ(e.status, StatusEncodeFailed);
        EXPECT_FALSE(e.left_block) << "*out_block is null after StatusEncodeFailed";
    }
}

TEST_F(BufferCodec, EmptyStreamDecodesFromZeroBytes) {
    // The message is expected once for two decodes, so it is printed once per process. Another
    // test may have triggered it already, hence the fresh process.
    EXPECT_IN_FRESH_PROCESS([] {
        testing::internal::CaptureStdout();
        decode({}, 4, 8, 1, 1, 4);
        decode({}, 4, 16, 2, 1, 8);
        return testing::internal::GetCapturedStdout() == "bytestring_get: buffer exhausted, assuming 0\n";
    });
    // Here only the pixels count. Eight pixels give the single byte EB and three bytes of padding;
    // the 16x2 image gives two bytes and two of padding in each row.
    const Handed a = decode({}, 4, 8, 1, 1, 4);
    const Handed b = decode({}, 4, 16, 2, 1, 8);
    EXPECT_EQ(hex(a.bytes), "EB 00 00 00");
    EXPECT_EQ(hex(b.bytes), "E8 EB 00 00 FF 6F 00 00");

    // A negative size is a stream of no bytes: none is read from the pointer.
    const uint8_t junk[4] = {0x12, 0x34, 0x56, 0x78};
    uint8_t *block = nullptr;
    ASSERT_EQ(V_DecodeABIC(junk, -5, &block, 4, 8, 1, 1), StatusOk);
    // The same result as for the empty stream above, although the pointer now leads to other
    // bytes.
    EXPECT_EQ(hex(block, 4), "EB 00 00 00");
    settle(StatusOk, block);
}

// Encoding and decoding differ here: an image of no pixels cannot be encoded, yet decoding to one
// succeeds.
TEST_F(BufferCodec, ZeroWidthOrHeight) {
    for (int32_t bilevel : {1, 0}) {
        for (auto [width, height] : {std::pair{0, 5}, std::pair{5, 0}}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " bilevel " + std::to_string(bilevel));
            testing::internal::CaptureStderr();
            EXPECT_EQ(encode({}, 4, width, height, bilevel).status, StatusEncodeFailed)
                << "a 0-byte capacity cannot hold the 2-byte flush";
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "Buffer full!\n");
            const Bytes stream = {0x00, 0x00};
            const Handed d = decode(stream, 4, width, height, bilevel, 0);
            EXPECT_EQ(d.status, StatusOk);
            // 0 is not the helper's -1: a block of size 0 must exist and be tracked.
            EXPECT_EQ(d.block_size, 0) << "an image of no pixels is a block of no bytes";
        }
    }
}

// Each case goes just past one limit. INT32_MAX / 4 + 1 is 2^29, which times 4 is 2^31. A bilevel
// width of 256 is 32 bytes a row, and 32 * 2^26 is 2^31 as well. A 16-level row of 65536 pixels
// takes 2^15 bytes, and 65536 such rows again make 2^31.
TEST_F(BufferCodec, ArgumentsOutsideTheLimitsAreRefusedBeforeAnyAllocation) {
    struct Case {
        const char *name;
        int32_t alignment, width, height, bilevel;
    } const cases[] = {
        {"alignment 0", 0, 8, 8, 1},
        {"negative alignment", -4, 8, 8, 1},
        {"negative width", 4, -1, 8, 1},
        {"negative height", 4, 8, -1, 0},
        {"4 x height overflows", 4, 8, INT32_MAX / 4 + 1, 0},
        {"4 x width overflows", 4, INT32_MAX / 4 + 1, 1, 0},
        {"width + 8 x alignment overflows", 4, INT32_MAX - 8, 1, 1},
        {"8 x alignment overflows", INT32_MAX / 8 + 1, 8, 1, 1},
        {"plane data of 2^31 bytes", 4, 256, 1 << 26, 1},
        {"bilevel plane data of 2^31 bytes", 4, 262144, 65536, 1},
        {"16-level plane data of 2^31 bytes", 4, 65536, 65536, 0},
    };
    // Far smaller than most of the sizes claimed, which works only because a refused call reads no
    // pixels.
    const Bytes tiny(16, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vxFaultSet(kVxFaultMemory, 1, 1);  // any allocation would fail loudly
        uint8_t *block = reinterpret_cast<uint8_t *>(0x1);
        uint64_t size = 99;
        EXPECT_EQ(V_EncodeABIC(tiny.data(), c.alignment, c.width, c.height, &block, &size, c.bilevel),
                  StatusInvalidParameter);
        EXPECT_EQ(block, nullptr);
        // Set again because the encoder has just nulled it; otherwise the decoder's check would
        // pass without the decoder writing anything.
        block = reinterpret_cast<uint8_t *>(0x1);
        EXPECT_EQ(V_DecodeABIC(tiny.data(), 16, &block, c.alignment, c.width, c.height, c.bilevel),
                  StatusInvalidParameter);
        EXPECT_EQ(block, nullptr);
        // Read before vxFaultClear, which starts the count afresh.
        EXPECT_EQ(vxFaultCount(kVxFaultMemory), 0) << "nothing was allocated";
        vxFaultClear();
    }
}

TEST_F(BufferCodec, LargestSizesWithinTheLimitsAreAccepted) {
    // Plane data of exactly 2^31 - 4 bytes: valid, though the kernel may not
    // grant it. Either way, no overflow and a status from the table.
    vxFaultSet(kVxFaultMemory, 1, 1);
    // A row of 32 bilevel pixels is 4 bytes, and 4 * 536870911 is 2^31 - 4. With the first
    // allocation made to fail, StatusNoMemory shows that the size passed the argument checks,
    // without needing 2 GB.
    uint8_t *block = nullptr;
    EXPECT_EQ(V_DecodeABIC(nullptr, 0, &block, 4, 32, (INT32_MAX / 4), 1), StatusNoMemory);
    EXPECT_EQ(block, nullptr);
}

// Every memory operation of each call fails in turn, alone or with every later
// one: the status and *out_block are those of the failure table, and nothing
// leaks once the caller has released what it was left.
TEST_F(BufferCodec, FaultWalkOverEveryMemoryOperation) {
    // The seed is fixed and mt19937's sequence is standardised, so the operation counts in the
    // table below meet the same images on each run.
    std::mt19937 rng(5);
    Bytes bilevel_pixels(4 * 6), level_pixels(8 * 6);
    // Mostly zero, so that the stream fits its block. 0x18 also has its two low bits clear, and
    // these are the padding of a 30-pixel row, so the decoded rows must equal this input without
    // any masking.
    for (auto &b : bilevel_pixels) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0x18 : 0);
    for (auto &b : level_pixels) b = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 0);
    const Bytes bilevel_stream = encode(bilevel_pixels, 4, 30, 6, 1).bytes;
    const Bytes level_stream = encode(level_pixels, 4, 15, 6, 0).bytes;
    ASSERT_FALSE(bilevel_stream.empty());
    ASSERT_FALSE(level_stream.empty());

    // A 16-level row of width 15 ends in a padding nibble, which the decoder clears.
    Bytes level_decoded = level_pixels;
    // Pixel 14 sits in the high nibble of byte 7, which leaves the low nibble as padding.
    for (size_t row = 0; row < 6; ++row) level_decoded[row * 8 + 7] &= 0xF0;

    struct Walk {
        const char *name;
        std::function<Handed()> call;
        Bytes clean;  // what the call gives when nothing fails: the stream, or the pixels
        // Per failing operation (1-based): whether *out_block is left holding a block.
        std::vector<bool> leaves_block;
    };
    // The length of each list is also the number of memory operations the call must make. Both
    // encoders leave nothing when the first one fails and a block when a later one does. A change
    // in how a call allocates means updating its list.
    const Walk walks[] = {
        {"bilevel encode",
         [&] { return encode(bilevel_pixels, 4, 30, 6, 1); },
         bilevel_stream,
         {false, true, true, true}},
        {"16-level encode",
         [&] { return encode(level_pixels, 4, 15, 6, 0); },
         level_stream,
         {false, true, true, true, true}},
        {"bilevel decode", [&] { return decode(bilevel_stream, 4, 30, 6, 1, 24); }, bilevel_pixels, {false}},
        {"16-level decode", [&] { return decode(level_stream, 4, 15, 6, 0, 48); }, level_decoded, {false, true, true}},
    };
    int points = 0;
    for (const Walk &w : walks) {
        vxFaultClear();
        const Handed clean = w.call();
        ASSERT_EQ(clean.status, StatusOk) << w.name;
        EXPECT_EQ(hex(clean.bytes), hex(w.clean)) << w.name;
        // This clean run counts the operations. If the count differed from the list, the walk
        // below would miss some or inject faults that never happen.
        ASSERT_EQ(vxFaultCount(kVxFaultMemory), static_cast<int64_t>(w.leaves_block.size())) << w.name;
        for (int every_after : {0, 1}) {
            for (size_t n = 1; n <= w.leaves_block.size(); ++n) {
                SCOPED_TRACE(std::string(w.name) + " failing operation " + std::to_string(n) +
                             (every_after ? " and all after" : " alone"));
                vxFaultSet(kVxFaultMemory, static_cast<int64_t>(n), every_after);
                const Handed h = w.call();
                // Cleared before the checks, so that the fault cannot reach a later call.
                vxFaultClear();
                EXPECT_EQ(h.status, StatusNoMemory);
                EXPECT_EQ(h.left_block, w.leaves_block[n - 1]);
                // The helper has already freed any block left in *out_block, so whatever is still
                // live was leaked inside the call.
                EXPECT_EQ(vxTrackLiveCount(), 0);
                ++points;
            }
        }
    }
    // 13 operations, each failed in two ways, make 26 points.
    EXPECT_EQ(points, 2 * (4 + 5 + 1 + 3)) << "every operation of every call, alone and with all after it";
}

// The widths lie on and around byte and word boundaries, where padding and partial bytes change.
// The same pixel values are laid out anew for each alignment.
TEST_F(BufferCodec, RandomImagesRoundTripAtEveryAlignment) {
    std::mt19937 rng(31337);
    for (int32_t bilevel : {1, 0}) {
        for (int32_t width : {3, 4, 7, 8, 9, 31, 32, 33, 63, 64, 65, 100, 257}) {
            const int32_t height = 1 + static_cast<int32_t>(rng() % 12);
            // The pixels, as a 16-level value or a bit per pixel.
            std::vector<int> values(static_cast<size_t>(width * height));
            const int levels = bilevel ? 2 : 16;
            // About three quarters of the pixels are forced to 0, which keeps most streams small
            // enough to fit.
            for (auto &v : values) v = (rng() % 4 == 0) ? static_cast<int>(rng() % levels) : 0;
            // Holds the stream of the first alignment that encodes; later alignments are compared
            // with it.
            std::string first;
            for (int32_t alignment : {1, 2, 4, 8}) {
                SCOPED_TRACE("bilevel " + std::to_string(bilevel) + " width " + std::to_string(width) + " alignment " +
                             std::to_string(alignment));
                const int32_t stride = bilevel ? plane_stride(alignment, width) : nibble_stride(alignment, width);
                Bytes pixels(static_cast<size_t>(stride * height));
                for (auto &b : pixels) b = static_cast<uint8_t>(rng());  // junk in the padding
                for (int32_t y = 0; y < height; ++y)
                    for (int32_t x = 0; x < width; ++x) {
                        const int v = values[static_cast<size_t>(y * width + x)];
                        uint8_t &b = pixels[static_cast<size_t>(y * stride + (bilevel ? x / 8 : x / 2))];
                        if (bilevel) {
                            // The leftmost pixel is the most significant bit: x = 10 is byte 1
                            // with mask 0x20. Both set and clear are needed, as the byte starts
                            // out as junk.
                            const int mask = 0x80 >> (x % 8);
                            b = static_cast<uint8_t>(v ? (b | mask) : (b & ~mask));
                        } else if (x % 2 == 0) {
                            // An even x is the high nibble, an odd x the low one. Each write keeps
                            // the other nibble, so an odd width leaves junk in the last one.
                            b = static_cast<uint8_t>((b & 0x0F) | v << 4);
                        } else {
                            b = static_cast<uint8_t>((b & 0xF0) | v);
                        }
                    }
                // Captured only to keep the encoder's message out of the test output; the text is
                // dropped.
                testing::internal::CaptureStderr();
                const Handed e = encode(pixels, alignment, width, height, bilevel);
                testing::internal::GetCapturedStderr();
                if (e.status == StatusEncodeFailed) continue;  // too busy to fit its planes
                ASSERT_EQ(e.status, StatusOk);
                if (first.empty()) first = hex(e.bytes);
                EXPECT_EQ(hex(e.bytes), first) << "the stream does not depend on the alignment";

                const Handed d = decode(e.bytes, alignment, width, height, bilevel, pixels.size());
                ASSERT_EQ(d.status, StatusOk);
                for (int32_t y = 0; y < height; ++y) {
                    for (int32_t x = 0; x < width; ++x) {
                        const uint8_t b = d.bytes[static_cast<size_t>(y * stride + (bilevel ? x / 8 : x / 2))];
                        // Mirrors the packing above: x = 10 shifts byte 1 right by 5.
                        const int got = bilevel ? (b >> (7 - x % 8)) & 1 : (x % 2 == 0 ? b >> 4 : b & 15);
                        ASSERT_EQ(got, values[static_cast<size_t>(y * width + x)]) << "x " << x << " y " << y;
                    }
                    // Row padding of either result is cleared.
                    const int32_t used_bits = bilevel ? width : 4 * width;
                    // Checked bit by bit because padding can start inside a byte: a 16-level row
                    // of 9 pixels uses 36 bits, so it starts halfway through byte 4.
                    for (int32_t bit = used_bits; bit < stride * 8; ++bit)
                        ASSERT_EQ((d.bytes[static_cast<size_t>(y * stride + bit / 8)] >> (7 - bit % 8)) & 1, 0);
                }
            }
        }
    }
}
