// libabic's memory, allocations counted: the line-by-line coders hold the same few kilobytes for a bilevel page of
// any height and three planes for a 16-level one, and the whole-image calls allocate what abic.h says, through the
// caller's allocator when one is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <malloc.h>
#include <string>
#include <vector>

#include "abic.h"

// Every allocation of this program goes through these, which count the bytes live (as malloc
// sizes them) and their peak.
namespace {
std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};
}  // namespace

// GCC takes the malloc and free inside replacement operators for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(size_t size, const std::nothrow_t &) noexcept {
    void *p = std::malloc(size);
    if (p == nullptr) return nullptr;
    const size_t live = g_live += malloc_usable_size(p);
    size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {}
    return p;
}
void *operator new(size_t size) {
    void *p = operator new(size, std::nothrow);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void operator delete(void *p) noexcept {
    g_live -= malloc_usable_size(p);
    std::free(p);
}
void *operator new[](size_t size) { return operator new(size); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return operator new(size, std::nothrow); }
void operator delete(void *p, size_t) noexcept { operator delete(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { operator delete(p); }
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete[](void *p, size_t) noexcept { operator delete(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace {

constexpr uint32_t kWidth = 1728;
constexpr size_t kRowBytes = (kWidth + 7) / 8;
constexpr size_t kPiece = 4096;

// Row y of a white page with a few marks: short black runs whose places follow y.
void page_row(uint32_t y, uint8_t *row) {
    std::fill(row, row + kRowBytes, 0);
    uint32_t h = y * 2654435761u;
    for (int mark = 0; mark < 3; ++mark) {
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        const uint32_t x = h % (kWidth - 16);
        for (uint32_t k = 0; k < 1 + (h >> 28); ++k) row[(x + k) / 8] |= static_cast<uint8_t>(0x80u >> ((x + k) % 8));
    }
}

// The encoder's bytes go to the decoder in pieces of kPiece; each decoded row is checked.
struct Pipe {
    abic_decoder *decoder = nullptr;
    std::vector<uint8_t> piece;  // reserved once, never grows past kPiece
    uint64_t stream_bytes = 0;
    uint32_t rows_wrong = 0;
    std::vector<uint8_t> expected = std::vector<uint8_t>(kRowBytes);
    int status = ABIC_OK;
};

int to_decoder(void *user, const uint8_t *bytes, size_t size) {
    auto *pipe = static_cast<Pipe *>(user);
    pipe->stream_bytes += size;
    while (size > 0) {
        const size_t take = std::min(size, kPiece - pipe->piece.size());
        pipe->piece.insert(pipe->piece.end(), bytes, bytes + take);
        bytes += take;
        size -= take;
        if (pipe->piece.size() == kPiece) {
            if (pipe->status == ABIC_OK) pipe->status = abic_decoder_feed(pipe->decoder, pipe->piece.data(), kPiece);
            pipe->piece.clear();
        }
    }
    return 0;
}

int check_row(void *user, uint32_t row, const uint8_t *pixels) {
    auto *pipe = static_cast<Pipe *>(user);
    page_row(row, pipe->expected.data());
    if (!std::equal(pixels, pixels + kRowBytes, pipe->expected.begin())) ++pipe->rows_wrong;
    return 0;
}

// Codes a page of `height` rows through both coders at once; returns the peak bytes allocated
// from the coders' creation on.
size_t peak_bytes_of_page(uint32_t height, uint64_t *stream_bytes) {
    Pipe pipe;
    pipe.piece.reserve(kPiece);
    std::vector<uint8_t> row(kRowBytes);
    const size_t live_before = g_live.load();
    g_peak = live_before;
    pipe.decoder = abic_decoder_create(kWidth, height, check_row, &pipe);
    abic_encoder *encoder = abic_encoder_create(kWidth, height, to_decoder, &pipe);
    EXPECT_NE(pipe.decoder, nullptr);
    EXPECT_NE(encoder, nullptr);
    if (pipe.decoder == nullptr || encoder == nullptr) return SIZE_MAX;
    for (uint32_t y = 0; y < height; ++y) {
        page_row(y, row.data());
        EXPECT_EQ(abic_encoder_put_row(encoder, row.data()), ABIC_OK);
    }
    EXPECT_GT(abic_encoder_finish(encoder), 0);
    abic_encoder_free(encoder);
    EXPECT_EQ(pipe.status, ABIC_OK);
    EXPECT_EQ(abic_decoder_feed(pipe.decoder, pipe.piece.data(), pipe.piece.size()), ABIC_OK);
    EXPECT_EQ(abic_decoder_finish(pipe.decoder), ABIC_OK);
    EXPECT_EQ(abic_decoder_rows(pipe.decoder), height);
    EXPECT_EQ(pipe.rows_wrong, 0u);
    abic_decoder_free(pipe.decoder);
    EXPECT_EQ(g_live.load(), live_before) << "the coders leaked";
    *stream_bytes = pipe.stream_bytes;
    return g_peak.load() - live_before;
}

TEST(LibraryMemory, ATallPageCodesInTheSameFewKilobytesAsAShortOne) {
    uint64_t short_stream = 0, tall_stream = 0;
    const size_t short_peak = peak_bytes_of_page(1000, &short_stream);
    const size_t tall_peak = peak_bytes_of_page(400000, &tall_stream);
    std::printf("1728 x 400000 page: %llu stream bytes, %zu bytes allocated at the peak (1000 rows: %zu)\n",
                static_cast<unsigned long long>(tall_stream), tall_peak, short_peak);
    // The tall page's stream is far larger than what the coders hold, and its planes larger still.
    EXPECT_GT(tall_stream, 100 * tall_peak);
    EXPECT_EQ(tall_peak, short_peak);
    EXPECT_LT(tall_peak, size_t{32} << 10);
}

// A 16-level page's row y: gray ramps that move down the page.
void gray_row(uint32_t y, uint8_t *row) {
    for (uint32_t x = 0; x < kWidth; x += 2) {
        const auto left = static_cast<uint8_t>((x / 7 + y / 5) % 16),
                   right = static_cast<uint8_t>(((x + 1) / 7 + y / 5) % 16);
        row[x / 2] = static_cast<uint8_t>(left << 4 | right);
    }
}

int count_bytes(void *user, const uint8_t *, size_t size) {
    *static_cast<uint64_t *>(user) += size;
    return 0;
}

int ignore_row(void *, uint32_t, const uint8_t *) { return 0; }

// The peak bytes a 16-level encoder told `told` rows (0: unknown) allocates for a page of `height`.
size_t peak_of_gray_encoder(uint32_t told, uint32_t height) {
    std::vector<uint8_t> row((kWidth + 1) / 2);
    uint64_t stream_bytes = 0;
    const size_t live_before = g_live.load();
    g_peak = live_before;
    abic_encoder *encoder = abic_encoder_create_depth(kWidth, told, 4, count_bytes, &stream_bytes);
    EXPECT_NE(encoder, nullptr);
    if (encoder == nullptr) return SIZE_MAX;
    for (uint32_t y = 0; y < height; ++y) {
        gray_row(y, row.data());
        EXPECT_EQ(abic_encoder_put_row(encoder, row.data()), ABIC_OK);
    }
    const int64_t length = abic_encoder_finish(encoder);
    EXPECT_EQ(length, static_cast<int64_t>(stream_bytes));
    abic_encoder_free(encoder);
    EXPECT_EQ(g_live.load(), live_before) << "the encoder leaked";
    return g_peak.load() - live_before;
}

// The peak bytes a 16-level decoder allocates for a page of `height`.
size_t peak_of_gray_decoder(uint32_t height) {
    std::vector<uint8_t> pixels((kWidth + 1) / 2 * static_cast<size_t>(height));
    for (uint32_t y = 0; y < height; ++y) gray_row(y, pixels.data() + (kWidth + 1) / 2 * static_cast<size_t>(y));
    std::vector<uint8_t> stream(abic_encode_bound(kWidth, height, 4));
    const int64_t length =
        abic_encode(stream.data(), stream.size(), pixels.data(), (kWidth + 1) / 2, kWidth, height, 4);
    EXPECT_GT(length, 0);
    if (length <= 0) return SIZE_MAX;
    const size_t live_before = g_live.load();
    g_peak = live_before;
    abic_decoder *decoder = abic_decoder_create_depth(kWidth, height, 4, ignore_row, nullptr);
    EXPECT_NE(decoder, nullptr);
    if (decoder == nullptr) return SIZE_MAX;
    for (int64_t at = 0; at < length; at += static_cast<int64_t>(kPiece))
        EXPECT_EQ(
            abic_decoder_feed(decoder, stream.data() + at, std::min<size_t>(kPiece, static_cast<size_t>(length - at))),
            ABIC_OK);
    EXPECT_EQ(abic_decoder_finish(decoder), ABIC_OK);
    EXPECT_EQ(abic_decoder_rows(decoder), height);
    abic_decoder_free(decoder);
    EXPECT_EQ(g_live.load(), live_before) << "the decoder leaked";
    return g_peak.load() - live_before;
}

TEST(LibraryMemory, SixteenLevelCodersHoldThreePlanesAsTheHeaderSays) {
    for (const uint32_t height : {500u, 3000u}) {
        SCOPED_TRACE("height " + std::to_string(height));
        const size_t planes = 3 * kRowBytes * height;  // three planes of the page
        const size_t known = peak_of_gray_encoder(height, height);
        const size_t unknown = peak_of_gray_encoder(0, height);
        const size_t decoder = peak_of_gray_decoder(height);
        std::printf("1728 x %u 16-level page, three planes %zu bytes: encoder %zu (height unknown %zu), decoder %zu\n",
                    height, planes, known, unknown, decoder);
        // The planes, and beside them the few kilobytes of a bilevel coder; an unknown height
        // rounds the planes up to a block of 256 KiB.
        EXPECT_GE(known, planes);
        EXPECT_LT(known, planes + (size_t{32} << 10));
        EXPECT_GE(unknown, planes);
        EXPECT_LT(unknown, planes + (size_t{256} << 10) + (size_t{32} << 10));
        EXPECT_GE(decoder, planes);
        EXPECT_LT(decoder, planes + (size_t{32} << 10));
    }
}

// A caller's allocator that counts its blocks and bytes.
struct Arena {
    size_t blocks = 0;
    size_t live = 0;
    size_t peak = 0;
    bool fail = false;
};
void *arena_alloc(void *user, size_t size) {
    auto *arena = static_cast<Arena *>(user);
    if (arena->fail) return nullptr;
    auto *block = static_cast<size_t *>(std::malloc(size + sizeof(size_t)));
    if (block == nullptr) return nullptr;
    *block = size;
    ++arena->blocks;
    arena->live += size;
    arena->peak = std::max(arena->peak, arena->live);
    return block + 1;
}
void arena_free(void *user, void *pointer) {
    auto *arena = static_cast<Arena *>(user);
    size_t *block = static_cast<size_t *>(pointer) - 1;
    arena->live -= *block;
    std::free(block);
}

// The bytes the library allocates itself (operator new) during `call`, at the peak.
template <typename Call>
size_t library_peak(Call call) {
    const size_t live_before = g_live.load();
    g_peak = live_before;
    call();
    EXPECT_EQ(g_live.load(), live_before) << "a call leaked";
    return g_peak.load() - live_before;
}

// What abic.h says: bilevel abic_encode and abic_decode allocate nothing; the 16-level calls and
// abic_verify allocate planes or a copy of the stream; given an allocator, every byte comes from it.
TEST(LibraryMemory, TheWholeImageCallsAllocateWhatTheHeaderSaysAndOnlyThroughTheCallersAllocator) {
    constexpr uint32_t kHeight = 600;
    for (const int depth : {1, 4}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const size_t row = depth == 1 ? kRowBytes : (kWidth + 1) / 2;
        std::vector<uint8_t> pixels(row * kHeight, 0), back(row * kHeight);
        std::vector<uint8_t> one(kRowBytes);
        for (uint32_t y = 0; y < kHeight; ++y) {
            page_row(y, one.data());
            if (depth == 1) std::copy(one.begin(), one.end(), pixels.begin() + static_cast<ptrdiff_t>(y * row));
            else
                for (uint32_t x = 0; x < kWidth; ++x)
                    if ((one[x / 8] >> (7 - x % 8)) & 1) pixels[y * row + x / 2] |= x % 2 == 0 ? 0x90 : 0x09;
        }
        std::vector<uint8_t> stream(abic_encode_bound(kWidth, kHeight, depth));
        int64_t length = 0;
        const size_t encode_peak = library_peak(
            [&] { length = abic_encode(stream.data(), stream.size(), pixels.data(), row, kWidth, kHeight, depth); });
        ASSERT_GT(length, 0);
        const size_t size = static_cast<size_t>(length);
        const size_t decode_peak = library_peak([&] {
            EXPECT_EQ(abic_decode(back.data(), back.size(), row, stream.data(), size, kWidth, kHeight, depth), ABIC_OK);
        });
        EXPECT_EQ(back, pixels);
        const size_t planes = kRowBytes * kHeight * (depth == 4 ? 4 : 0);
        EXPECT_EQ(encode_peak == 0, depth == 1) << encode_peak;
        EXPECT_EQ(decode_peak == 0, depth == 1) << decode_peak;
        EXPECT_GE(encode_peak, planes);
        EXPECT_GE(decode_peak, planes);

        // With the caller's allocator the library takes nothing of its own, and gives every block back.
        Arena arena;
        abic_options options;
        abic_options_init(&options);
        options.alloc = arena_alloc;
        options.free = arena_free;
        options.alloc_user = &arena;
        abic_verify_result result;
        abic_verify_result_init(&result);
        const size_t own = library_peak([&] {
            EXPECT_EQ(
                abic_encode_ex(stream.data(), stream.size(), pixels.data(), row, kWidth, kHeight, depth, &options),
                length);
            EXPECT_EQ(
                abic_decode_ex(back.data(), back.size(), row, stream.data(), size, kWidth, kHeight, depth, &options),
                ABIC_OK);
            EXPECT_EQ(abic_verify_ex(stream.data(), size, back.data(), row, kWidth, kHeight, depth, &options, &result),
                      ABIC_OK);
            // A stream cut short takes the proof's decode too.
            EXPECT_EQ(
                abic_verify_ex(stream.data(), size / 2, back.data(), row, kWidth, kHeight, depth, &options, &result),
                ABIC_ERROR_MISMATCH);
        });
        EXPECT_EQ(own, 0u) << "allocated past the caller's allocator";
        EXPECT_GT(arena.blocks, 0u);
        EXPECT_EQ(arena.live, 0u) << "a block was not given back";
        EXPECT_GE(arena.peak, planes);
        std::printf(
            "1728 x %u, depth %d: encode %zu, decode %zu bytes of the library's own; %zu blocks, %zu bytes at "
            "the peak through the caller's allocator\n",
            kHeight, depth, encode_peak, decode_peak, arena.blocks, arena.peak);
        // An allocator that fails is ABIC_ERROR_NO_MEMORY, for every call that needs memory.
        arena.fail = true;
        EXPECT_EQ(abic_verify_ex(stream.data(), size, back.data(), row, kWidth, kHeight, depth, &options, &result),
                  ABIC_ERROR_NO_MEMORY);
        if (depth == 4) {
            EXPECT_EQ(
                abic_decode_ex(back.data(), back.size(), row, stream.data(), size, kWidth, kHeight, depth, &options),
                ABIC_ERROR_NO_MEMORY);
            EXPECT_EQ(
                abic_encode_ex(stream.data(), stream.size(), pixels.data(), row, kWidth, kHeight, depth, &options),
                ABIC_ERROR_NO_MEMORY);
        }
    }
}

// The line-by-line objects take their memory from the caller's allocator too, and give it back
// at _free.
TEST(LibraryMemory, TheLineByLineCodersTakeTheCallersAllocator) {
    Arena arena;
    abic_options options;
    abic_options_init(&options);
    options.alloc = arena_alloc;
    options.free = arena_free;
    options.alloc_user = &arena;
    std::vector<uint8_t> row(kRowBytes), stream;
    stream.reserve(size_t{1} << 16);  // the test's own memory, taken before the counts
    const size_t own = library_peak([&] {
        abic_encoder *encoder = abic_encoder_create_ex(
            kWidth, 100, 1,
            [](void *user, const uint8_t *bytes, size_t size) {
                auto *out = static_cast<std::vector<uint8_t> *>(user);
                out->insert(out->end(), bytes, bytes + size);
                return 0;
            },
            &stream, &options);
        ASSERT_NE(encoder, nullptr);
        for (uint32_t y = 0; y < 100; ++y) {
            page_row(y, row.data());
            EXPECT_EQ(abic_encoder_put_row(encoder, row.data()), ABIC_OK);
        }
        EXPECT_GT(abic_encoder_finish(encoder), 0);
        abic_encoder_free(encoder);
    });
    const size_t encoder_blocks = arena.blocks;
    EXPECT_GE(encoder_blocks, 3u);  // the object, its rows, its sink
    Pipe check;                     // its rows_wrong and its expected row, taken before the counts
    const size_t decoder_own = library_peak([&] {
        abic_decoder *decoder = abic_decoder_create_ex(kWidth, 100, 1, check_row, &check, &options);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(abic_decoder_feed(decoder, stream.data(), stream.size()), ABIC_OK);
        EXPECT_EQ(abic_decoder_finish(decoder), ABIC_OK);
        abic_decoder_free(decoder);
    });
    EXPECT_EQ(own + decoder_own, 0u) << "allocated past the caller's allocator";
    EXPECT_GT(arena.blocks, encoder_blocks);
    EXPECT_EQ(arena.live, 0u) << "a block was not given back";
    EXPECT_EQ(check.rows_wrong, 0u);
    // An allocator that fails makes no object; options without struct_size are refused.
    arena.fail = true;
    EXPECT_EQ(abic_decoder_create_ex(kWidth, 100, 1, check_row, nullptr, &options), nullptr);
    options.struct_size = 0;
    arena.fail = false;
    EXPECT_EQ(abic_decoder_create_ex(kWidth, 100, 1, check_row, nullptr, &options), nullptr);
}

}  // namespace
