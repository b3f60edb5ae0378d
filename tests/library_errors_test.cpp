// libabic's errors as a table: every bad argument of every call, and nothing written past a buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "abic.h"
#include "tests/library_stream_support.h"

namespace {

using abic_library_test::Bytes;

// A buffer of `size` bytes followed by a guard region that no call may touch.
class Guarded {
  public:
    // The whole allocation is first filled with the guard byte, then the first `size` bytes get
    // the fill. A size of 0 is allowed: data() then points straight at the guard, so a single byte
    // written shows.
    explicit Guarded(size_t size, uint8_t fill = 0x00) : bytes_(size + kGuard, kGuardByte) {
        std::fill_n(bytes_.begin(), size, fill);
        size_ = size;
    }
    // The caller passes on the same size it gave the constructor; the guard begins right behind
    // it.
    uint8_t *data() { return bytes_.data(); }
    // Notices changed values in the 64 bytes after the buffer. A write further away is outside the
    // vector and is not looked for.
    [[nodiscard]] bool guard_intact() const {
        for (size_t i = size_; i < bytes_.size(); ++i)
            if (bytes_[i] != kGuardByte) return false;
        return true;
    }

  private:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kGuardByte = 0xA5;
    Bytes bytes_;
    // Where the guard starts, since bytes_.size() counts the guard too.
    size_t size_;
};

constexpr uint32_t kW = 100, kH = 20;
// For 100 pixels: 13 bytes with 4 bits spare, 16 bytes once padded, and 50 bytes at 16 levels.
constexpr size_t kRow = (kW + 7) / 8;                // a bilevel row
constexpr size_t kPaddedRow = 4 * ((kW + 31) / 32);  // the same padded to 4 bytes, as the filter stores it
constexpr size_t kRow4 = (kW + 1) / 2;               // a 16-level row
// 2147483648, one more than a signed 32-bit integer can hold.
constexpr uint32_t kHuge = 0x80000000u;              // past every 32-bit size of the format

// Drops the bytes and returns 0, which lets the encoder go on: finish still reports a positive
// length with this callback.
int write_nothing(void *, const uint8_t *, size_t) { return 0; }
// The decoder's counterpart: ignores the row, and its 0 lets decoding run to the end.
int take_row(void *, uint32_t, const uint8_t *) { return 0; }

// The call is stored and made later in the loop, so one table can hold functions of different
// types. int64_t has room for lengths, error codes and, for the create functions, a 0 or 1 telling
// whether an object was made.
struct Case {
    const char *what;
    std::function<int64_t()> call;
    int64_t expected;
};

TEST(LibraryErrors, EveryBadArgumentGetsItsError) {
    std::mt19937 rng(4);
    const Bytes pixels = abic_library_test::random_rows(rng, kRow4, kH, 0.1);  // enough for either depth
    Bytes stream(abic_encode_bound(kW, kH, 1));
    // A real stream, so that a decode case fails because of the argument it spoils and not because
    // of bad data. The rows are 50 bytes long but are read here with a stride of 13, which uses
    // the first 260 bytes.
    const int64_t length = abic_encode(stream.data(), stream.size(), pixels.data(), kRow, kW, kH, 1);
    ASSERT_GT(length, 2);
    stream.resize(static_cast<size_t>(length));
    // Room for 4 * 16 * 20 + 64 = 1344 bytes, well over the 260 of a decoded bilevel image, so its
    // size causes none of the refusals.
    Bytes out(abic_encode_bound(kW, kH, 4) + 64);
    uint8_t *dst = out.data();
    const uint8_t *src = pixels.data();

    // Some rows also fix the order of the checks. "encode too tall" passes a 13-byte stride where
    // 16 levels need 50, yet expects ABIC_ERROR_TOO_LARGE, so the size is judged before the
    // stride. A null source with 5 bytes is a bad argument, but with 0 bytes it is an empty stream
    // and so truncated. The 16-level bound is four planes of padded bilevel rows, 4 * 16 * 20 =
    // 1280.
    const Case cases[] = {
        // abic_encode_bound: 0 for what abic_encode refuses.
        {"bound of depth 2", [] { return int64_t(abic_encode_bound(kW, kH, 2)); }, 0},
        {"bound of width 0", [] { return int64_t(abic_encode_bound(0, kH, 1)); }, 0},
        {"bound of height 0", [] { return int64_t(abic_encode_bound(kW, 0, 1)); }, 0},
        {"bound too large", [] { return int64_t(abic_encode_bound(kHuge, 1, 1)); }, 0},
        {"bound, 16 levels", [] { return int64_t(abic_encode_bound(kW, kH, 4)); }, int64_t(4 * kPaddedRow * kH)},
        // abic_encode
        {"encode to null", [&] { return abic_encode(nullptr, 100, src, kRow, kW, kH, 1); }, ABIC_ERROR_ARGUMENT},
        {"encode of null", [&] { return abic_encode(dst, 100, nullptr, kRow, kW, kH, 1); }, ABIC_ERROR_ARGUMENT},
        {"encode depth 0", [&] { return abic_encode(dst, 100, src, kRow, kW, kH, 0); }, ABIC_ERROR_ARGUMENT},
        {"encode depth 8", [&] { return abic_encode(dst, 100, src, kRow, kW, kH, 8); }, ABIC_ERROR_ARGUMENT},
        {"encode width 0", [&] { return abic_encode(dst, 100, src, kRow, 0, kH, 1); }, ABIC_ERROR_ARGUMENT},
        {"encode height 0", [&] { return abic_encode(dst, 100, src, kRow, kW, 0, 1); }, ABIC_ERROR_ARGUMENT},
        {"encode short stride", [&] { return abic_encode(dst, 100, src, kRow - 1, kW, kH, 1); }, ABIC_ERROR_ARGUMENT},
        {"encode short 16-level stride", [&] { return abic_encode(dst, 100, src, kRow4 - 1, kW, kH, 4); },
         ABIC_ERROR_ARGUMENT},
        {"encode too wide", [&] { return abic_encode(dst, 100, src, SIZE_MAX, kHuge, 1, 1); }, ABIC_ERROR_TOO_LARGE},
        {"encode too tall", [&] { return abic_encode(dst, 100, src, kRow, kW, kHuge / 4, 4); }, ABIC_ERROR_TOO_LARGE},
        // abic_decode
        {"decode into null",
         [&] { return abic_decode(nullptr, out.size(), kRow, stream.data(), stream.size(), kW, kH, 1); },
         ABIC_ERROR_ARGUMENT},
        {"decode of null bytes", [&] { return abic_decode(dst, out.size(), kRow, nullptr, 5, kW, kH, 1); },
         ABIC_ERROR_ARGUMENT},
        {"decode of no bytes", [&] { return abic_decode(dst, out.size(), kRow, nullptr, 0, kW, kH, 1); },
         ABIC_ERROR_TRUNCATED},
        {"decode depth 3", [&] { return abic_decode(dst, out.size(), kRow, stream.data(), stream.size(), kW, kH, 3); },
         ABIC_ERROR_ARGUMENT},
        {"decode width 0", [&] { return abic_decode(dst, out.size(), kRow, stream.data(), stream.size(), 0, kH, 1); },
         ABIC_ERROR_ARGUMENT},
        {"decode height 0", [&] { return abic_decode(dst, out.size(), kRow, stream.data(), stream.size(), kW, 0, 1); },
         ABIC_ERROR_ARGUMENT},
        {"decode short stride",
         [&] { return abic_decode(dst, out.size(), kRow - 1, stream.data(), stream.size(), kW, kH, 1); },
         ABIC_ERROR_ARGUMENT},
        {"decode too large",
         [&] { return abic_decode(dst, out.size(), SIZE_MAX, stream.data(), stream.size(), kHuge, 1, 1); },
         ABIC_ERROR_TOO_LARGE},
        // The line-by-line coders: creation refuses what the whole-image calls refuse.
        {"encoder without callback", [] { return int64_t(abic_encoder_create(kW, kH, nullptr, nullptr) != nullptr); },
         0},
        {"encoder width 0", [] { return int64_t(abic_encoder_create(0, kH, write_nothing, nullptr) != nullptr); }, 0},
        // Height 0 is an unknown height, which finish ends.
        {"encoder height 0",
         [] {
             // The one create call in the table that is meant to succeed, so it has an object to
             // free. The answer is taken first, because the pointer may not be used after the
             // free.
             abic_encoder *unknown = abic_encoder_create(kW, 0, write_nothing, nullptr);
             const bool made = unknown != nullptr;
             abic_encoder_free(unknown);
             return int64_t(made);
         },
         1},
        {"encoder depth 2",
         [] { return int64_t(abic_encoder_create_depth(kW, kH, 2, write_nothing, nullptr) != nullptr); }, 0},
        {"decoder depth 2", [] { return int64_t(abic_decoder_create_depth(kW, kH, 2, take_row, nullptr) != nullptr); },
         0},
        {"16-level decoder height 0",
         [] { return int64_t(abic_decoder_create_depth(kW, 0, 4, take_row, nullptr) != nullptr); }, 0},
        {"encoder too large", [] { return int64_t(abic_encoder_create(kHuge, 1, write_nothing, nullptr) != nullptr); },
         0},
        {"decoder without callback", [] { return int64_t(abic_decoder_create(kW, kH, nullptr, nullptr) != nullptr); },
         0},
        {"decoder width 0", [] { return int64_t(abic_decoder_create(0, kH, take_row, nullptr) != nullptr); }, 0},
        {"decoder height 0", [] { return int64_t(abic_decoder_create(kW, 0, take_row, nullptr) != nullptr); }, 0},
        {"decoder too large", [] { return int64_t(abic_decoder_create(kW, kHuge, take_row, nullptr) != nullptr); }, 0},
        {"put_row on null", [&] { return int64_t(abic_encoder_put_row(nullptr, src)); }, ABIC_ERROR_ARGUMENT},
        {"encoder finish on null", [] { return abic_encoder_finish(nullptr); }, ABIC_ERROR_ARGUMENT},
        {"feed to null", [&] { return int64_t(abic_decoder_feed(nullptr, stream.data(), 1)); }, ABIC_ERROR_ARGUMENT},
        {"decoder finish on null", [] { return int64_t(abic_decoder_finish(nullptr)); }, ABIC_ERROR_ARGUMENT},
        {"rows of null", [] { return int64_t(abic_decoder_rows(nullptr)); }, 0},
        {"ran out row of null", [] { return int64_t(abic_decoder_ran_out_row(nullptr)); }, 0},
        {"unread of null", [] { return int64_t(abic_decoder_unread(nullptr)); }, 0},
    };
    // EXPECT and not ASSERT, so one wrong entry does not hide those after it.
    for (const Case &c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    // Freeing null must do nothing, so callers can clean up without testing the pointer.
    abic_encoder_free(nullptr);
    abic_decoder_free(nullptr);

    // Null arguments to a live object are refused and change nothing.
    abic_encoder *encoder = abic_encoder_create(kW, 1, write_nothing, nullptr);
    ASSERT_NE(encoder, nullptr);
    // The encoder is made for a single row. If the refused null row were counted, the real row
    // after it would be one too many.
    EXPECT_EQ(abic_encoder_put_row(encoder, nullptr), ABIC_ERROR_ARGUMENT);
    EXPECT_EQ(abic_encoder_put_row(encoder, src), ABIC_OK);
    EXPECT_GT(abic_encoder_finish(encoder), 0);
    abic_encoder_free(encoder);
    abic_decoder *decoder = abic_decoder_create(kW, kH, take_row, nullptr);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(abic_decoder_feed(decoder, nullptr, 1), ABIC_ERROR_ARGUMENT);
    // Null is accepted when the length is 0: an empty piece of input is not an error and changes
    // nothing.
    EXPECT_EQ(abic_decoder_feed(decoder, nullptr, 0), ABIC_OK);
    // The whole stream still decodes after the refused feed, so that call left the decoder's state
    // as it was.
    EXPECT_EQ(abic_decoder_feed(decoder, stream.data(), stream.size()), ABIC_OK);
    EXPECT_EQ(abic_decoder_finish(decoder), ABIC_OK);
    abic_decoder_free(decoder);
}

TEST(LibraryErrors, NothingIsWrittenPastACapacityOrAnImage) {
    std::mt19937 rng(12);
    for (const int depth : {1, 4}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const size_t row = depth == 1 ? kRow : kRow4;
        const Bytes pixels = abic_library_test::random_rows(rng, row, kH, 0.1);
        const size_t bound = abic_encode_bound(kW, kH, depth);
        // The encoder is told the exact bound as its capacity, so the guard starts at the first
        // byte it may not touch.
        Guarded full(bound);
        const int64_t length = abic_encode(full.data(), bound, pixels.data(), row, kW, kH, depth);
        // The loop below and the copy of the stream both use this length as a size, so an error
        // code must stop the test here.
        ASSERT_GT(length, 0);
        EXPECT_TRUE(full.guard_intact());
        // Every capacity short of the stream: too small, and not a byte past it.
        for (size_t capacity = 0; capacity < static_cast<size_t>(length); capacity += 1 + capacity / 3) {
            // The step grows with the capacity, giving 0, 1, 2, 3, 5, 7, 10, 14 and so on: dense
            // where the buffer is nearly empty, and quick for long streams. Each try gets a guard
            // of its own right behind its capacity.
            Guarded dst(capacity);
            EXPECT_EQ(abic_encode(dst.data(), capacity, pixels.data(), row, kW, kH, depth), ABIC_ERROR_DST_TOO_SMALL)
                << capacity;
            EXPECT_TRUE(dst.guard_intact()) << "written past a capacity of " << capacity;
        }
        // An incompressible image writes nothing past the bound (a tall one: on a few rows the
        // coder's start can leave noise just inside it; 128 pixels wide, so that its rows need no
        // padding to 4 bytes and the bound is the planes themselves).
        const uint32_t noise_width = 128, noise_height = 10 * kH;
        // 16 bytes a row at depth 1 and 64 at depth 4. Over 200 rows that is 3200 and 12800 bytes,
        // the same as the bounds.
        const size_t noise_row = depth == 1 ? noise_width / 8 : noise_width / 2;
        const Bytes noise = abic_library_test::random_rows(rng, noise_row, noise_height, 0.5);
        const size_t noise_bound = abic_encode_bound(noise_width, noise_height, depth);
        Guarded at_bound(noise_bound);
        EXPECT_EQ(abic_encode(at_bound.data(), noise_bound, noise.data(), noise_row, noise_width, noise_height, depth),
                  ABIC_ERROR_INCOMPRESSIBLE);
        // The refusal comes with the buffer sized to the bound, so whatever the encoder wrote
        // before giving up had to stay inside it.
        EXPECT_TRUE(at_bound.guard_intact());

        // Decoding whole, cut and damaged streams writes the rows and nothing after the last one.
        Bytes stream(full.data(), full.data() + length);
        // The complete stream, half of it and a single byte: one success and two streams that end
        // too early.
        for (const size_t keep : {static_cast<size_t>(length), static_cast<size_t>(length) / 2, size_t{1}}) {
            // The fill differs from the guard byte, so the image and the guard cannot be mistaken
            // for each other.
            Guarded image(row * kH, 0x5A);
            const int status = abic_decode(image.data(), row * kH, row, stream.data(), keep, kW, kH, depth);
            EXPECT_EQ(status, keep == static_cast<size_t>(length) ? ABIC_OK : ABIC_ERROR_TRUNCATED) << keep;
            // Checked for the failures too, since a cut stream may have given some rows before it
            // ran out.
            EXPECT_TRUE(image.guard_intact()) << "written past the image, " << keep << " bytes";
        }
    }
}

// Rows a stride places outside the caller's buffer are refused before any byte is read or
// written: a stride that wraps around (SIZE_MAX, or a bottom-up bitmap's negative stride cast to
// size_t), a span past SIZE_MAX, and for abic_decode a span past the buffer's capacity.
TEST(LibraryErrors, StridesAreCheckedBeforeAnyRowIsTouched) {
    // 64 pixels fill whole bytes at both depths, 8 or 32 a row, so decoded rows can be compared
    // without clearing spare bits.
    constexpr uint32_t kWidth = 64, kRows = 16;
    constexpr size_t kGuard = 256;
    std::mt19937 rng(33);
    for (const int depth : {1, 4}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const size_t row = depth == 1 ? (kWidth + 7) / 8 : (kWidth + 1) / 2;
        const Bytes pixels = abic_library_test::random_rows(rng, row, kRows, 0.2);
        Bytes stream(abic_encode_bound(kWidth, kRows, depth));
        const int64_t length = abic_encode(stream.data(), stream.size(), pixels.data(), row, kWidth, kRows, depth);
        ASSERT_GT(length, 0);
        stream.resize(static_cast<size_t>(length));
        // The negation is done on a signed value and then cast, as a caller with a bottom-up
        // bitmap would do. For a row of 8 bytes the result is SIZE_MAX - 7.
        const size_t negative = static_cast<size_t>(-static_cast<ptrdiff_t>(row));
        struct StrideCase {
            const char *what;
            size_t stride;
            size_t capacity;
            int expected;
        };
        // The span is stride * (rows - 1) + row, because the last row needs only its pixels and
        // not a full stride. At depth 1 a stride of 11 gives 11 * 15 + 8 = 173 bytes, so a
        // capacity of 172 is refused and 173 is enough. SIZE_MAX / 8 is a possible stride for a
        // few rows, but 15 times it is past SIZE_MAX.
        const StrideCase cases[] = {
            {"stride SIZE_MAX", SIZE_MAX, SIZE_MAX, ABIC_ERROR_ARGUMENT},
            {"a negative stride", negative, SIZE_MAX, ABIC_ERROR_ARGUMENT},
            {"a span past SIZE_MAX", SIZE_MAX / 8, SIZE_MAX, ABIC_ERROR_ARGUMENT},
            {"a negative padded stride", negative - 4, SIZE_MAX, ABIC_ERROR_ARGUMENT},
            {"a capacity a byte short", row + 3, (row + 3) * (kRows - 1) + row - 1, ABIC_ERROR_DST_TOO_SMALL},
            {"a capacity of the span exactly", row + 3, (row + 3) * (kRows - 1) + row, ABIC_OK},
        };
        for (const StrideCase &c : cases) {
            SCOPED_TRACE(c.what);
            // The rows sit between two guards, so that a write before or after them shows.
            const size_t span = c.expected == ABIC_OK ? c.capacity : row * kRows;
            Bytes area(kGuard + span + kGuard, 0xA5);
            // The caller's rows start after the front guard, so a negative stride that was
            // followed would land in front of this pointer and show.
            uint8_t *rows = area.data() + kGuard;
            EXPECT_EQ(abic_decode(rows, c.capacity, c.stride, stream.data(), stream.size(), kWidth, kRows, depth),
                      c.expected);
            // The area was filled with 0xA5 throughout, so the count equals its size only if no
            // byte has changed.
            if (c.expected != ABIC_OK) {
                EXPECT_EQ(std::count(area.begin(), area.end(), 0xA5), static_cast<ptrdiff_t>(area.size()))
                    << "a refused decode wrote a byte";
                // Encoding and verifying from such rows is refused alike (abic_encode and abic_verify
                // take no capacity: they check the stride's span alone).
                if (c.expected == ABIC_ERROR_ARGUMENT) {
                    // 4096 bytes are well over the largest bound here, 4 * 8 * 16 = 512, so the
                    // refusal cannot come from a short destination.
                    Bytes dst(4096);
                    EXPECT_EQ(abic_encode(dst.data(), dst.size(), rows, c.stride, kWidth, kRows, depth),
                              ABIC_ERROR_ARGUMENT);
                    abic_verify_result result;
                    abic_verify_result_init(&result);
                    // The stream is a good one for this image size, which leaves the stride as the
                    // reason for the refusal.
                    EXPECT_EQ(abic_verify(stream.data(), stream.size(), rows, c.stride, kWidth, kRows, depth, &result),
                              ABIC_ERROR_ARGUMENT);
                }
                // Nothing was decoded, so there are no rows to compare.
                continue;
            }
            for (uint32_t y = 0; y < kRows; ++y)
                EXPECT_TRUE(std::equal(pixels.begin() + static_cast<ptrdiff_t>(y * row),
                                       pixels.begin() + static_cast<ptrdiff_t>((y + 1) * row), rows + y * c.stride))
                    << "row " << y;
            // The middle now holds pixels, so the two guards are counted separately.
            EXPECT_EQ(std::count(area.begin(), area.begin() + kGuard, 0xA5), static_cast<ptrdiff_t>(kGuard));
            EXPECT_EQ(std::count(area.end() - kGuard, area.end(), 0xA5), static_cast<ptrdiff_t>(kGuard));
        }
        // A single row's stride is never used: any stride will do.
        Bytes one(row), dst(4096);
        // With one row the span is SIZE_MAX * 0 + row, just the row itself. The stride therefore
        // cannot overflow anything, and the decode below succeeds with a capacity of exactly one
        // row.
        const int64_t one_length = abic_encode(dst.data(), dst.size(), one.data(), SIZE_MAX, kWidth, 1, depth);
        ASSERT_GT(one_length, 0);
        EXPECT_EQ(abic_decode(one.data(), one.size(), SIZE_MAX, dst.data(), static_cast<size_t>(one_length), kWidth, 1,
                              depth),
                  ABIC_OK);
    }
}

TEST(LibraryErrors, EveryCodeHasANameAndAMessage) {
    // Sets drop duplicates, so their sizes match the number of codes only if no two codes share a
    // name or a message.
    std::set<std::string> names, messages;
    // The list is written by hand: a new error code is covered only once it is added here.
    const int codes[] = {ABIC_OK,
                         ABIC_ERROR_ARGUMENT,
                         ABIC_ERROR_TOO_LARGE,
                         ABIC_ERROR_DST_TOO_SMALL,
                         ABIC_ERROR_INCOMPRESSIBLE,
                         ABIC_ERROR_TRUNCATED,
                         ABIC_ERROR_MISMATCH,
                         ABIC_ERROR_NO_MEMORY,
                         ABIC_ERROR_STATE,
                         ABIC_ERROR_STOPPED};
    for (const int code : codes) {
        names.insert(abic_error_name(code));
        messages.insert(abic_error_message(code));
    }
    EXPECT_EQ(names.size(), std::size(codes));
    EXPECT_EQ(messages.size(), std::size(codes));
    // "unknown" is what an unlisted code gets, as -100 shows below, so a listed code must not fall
    // through to it.
    EXPECT_EQ(names.count("unknown"), 0u);
    EXPECT_STREQ(abic_error_name(ABIC_ERROR_TRUNCATED), "ABIC_ERROR_TRUNCATED");
    // abic_encode returns lengths and errors in one value, so a positive number has to read as
    // success.
    EXPECT_STREQ(abic_error_name(12345), "ABIC_OK") << "a length is a success";
    EXPECT_STREQ(abic_error_name(-100), "unknown");
    // Compares the version the linked library reports with the one in the header, so a mismatched
    // pair fails here.
    EXPECT_STREQ(abic_version(), ABIC_VERSION_STRING);
}

}  // namespace
