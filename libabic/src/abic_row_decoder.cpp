// libabic's row-by-row decoder: stream bytes in pieces of any size, rows out, in constant memory.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/plane_coder.h"
#include "abic.h"
#include "libabic/src/abic_image.h"
#include "libabic/src/abic_row_coders.h"

using abic_library::Block;
using abic_library::Phase;

namespace {

// The decoder starts on the stream's first two bytes (its first 12 code bits, 8 + at least 4).
constexpr size_t kStartBytes = 2;
// Bytes taken from the caller per step at most, beyond what a row needs: a piece of any size is
// buffered in steps, so the buffer does not grow with it.
constexpr size_t kStepBytes = 4096;

}  // namespace

// The core's line decoder reads the stream from our buffer, which holds the bytes it has not
// taken. At the buffer's end it would make up zero bytes in place of the caller's next ones, so a
// row is decoded only once `row_bound` bytes are unread. The row is `width` decisions and moves
// at most row_stream_bound(width) bytes of code bits (12 bits a decision, 7 or 8 a byte); the
// decoder takes a byte when it needs its bits, and ahead of that only while the byte is in the
// buffer (4 at a time at most, and how far it reads ahead changes nothing it decodes). So the row
// takes no byte past the bound; 4 bytes are kept beside it for the read-ahead. At finish the rows
// left are decoded from what there is, as the whole-image decoder decodes them.
struct abic_decoder : abic_library::Lifecycle {
    abic_library::Image image{};
    abic_row_fn row_out = nullptr;
    void *user = nullptr;
    size_t row_bound = 0;      // unread bytes that surely hold the next row
    size_t capacity = 0;       // bytes of `buffer`
    Block buffer;              // unread stream bytes from its start, then more of the stream
    size_t length = 0;         // bytes in `buffer`
    Block rows;                // two rows of row_bytes: row r sits at r % 2
    uint32_t rows_done = 0;    // rows handed out
    uint32_t ran_out_row = 0;  // the first row decoded with a byte past the end, or the height
    uint64_t fed = 0;          // stream bytes given, those ignored after the last row included
    uint64_t compacted = 0;    // bytes taken and moved out of the buffer
    bool started = false;      // the line decoder has taken the stream's first bytes
    abic::LineDecoder line{};  // source.data is `buffer`, source.length is `length`

    abic_decoder() = default;
    abic_decoder(const abic_decoder &) = delete;
    abic_decoder &operator=(const abic_decoder &) = delete;

    [[nodiscard]] uint8_t *row(uint32_t r) { return rows.get() + (r % 2) * image.row_bytes; }
    [[nodiscard]] size_t unread() const {
        return started ? length - static_cast<size_t>(line.source.position) : length;
    }

    // Points the line decoder's source at the buffer as it now stands.
    void set_source(size_t position) {
        line.source.data = buffer.get();
        line.source.length = static_cast<int32_t>(length);
        line.source.position = static_cast<int32_t>(position);
    }

    // Moves the unread bytes to the buffer's start.
    void compact() {
        if (!started || line.source.position == 0) return;
        const size_t taken = static_cast<size_t>(line.source.position);
        std::memmove(buffer.get(), buffer.get() + taken, length - taken);
        length -= taken;
        compacted += taken;
        set_source(0);
    }

    // Decodes and hands out every row the buffer surely holds, or at the stream's end every row.
    [[nodiscard]] int decode_rows(bool at_end) {
        while (rows_done < image.height) {
            if (!started) {
                if (!at_end && length < kStartBytes + row_bound) return ABIC_OK;
                abic::line_decoder_init(&line, buffer.get(), static_cast<int32_t>(length),
                                        static_cast<int32_t>(image.width), true);
                started = true;
                // Fewer than the two bytes every stream starts with.
                if (line.source.invented > 0 && ran_out_row == image.height) ran_out_row = 0;
            }
            if (!at_end && unread() < row_bound) return ABIC_OK;
            const uint32_t r = rows_done;
            uint8_t *current = row(r);
            abic::line_decoder_decode(&line, current, r > 0 ? row(r - 1) : nullptr);
            rows_done = r + 1;
            if (line.source.invented > 0 && ran_out_row == image.height) ran_out_row = r;
            if (row_out(user, r, current) != 0) return fail(ABIC_ERROR_STOPPED);
        }
        return ABIC_OK;
    }
};

extern "C" {

ABIC_API abic_decoder *abic_decoder_create_ex(uint32_t width, uint32_t height, abic_row_fn row, void *user,
                                              const abic_options *options) {
    abic_library::Image image{};
    abic_library::Memory memory;
    if (row == nullptr || abic_library::image_check(width, height, 1, &image) != ABIC_OK ||
        !abic_library::memory_of(options, &memory))
        return nullptr;
    const size_t row_bound = abic_library::row_stream_bound(width) + 4;
    // The buffer never holds more than a row's bound and the start, left from the last step, and
    // one step; its positions are the core's 32-bit ones (under 2^30 for the widest rows).
    const size_t capacity = kStartBytes + row_bound + kStepBytes;
    if (capacity > INT32_MAX) return nullptr;
    auto *decoder = abic_library::make_object<abic_decoder>(memory);
    if (decoder == nullptr) return nullptr;
    decoder->image = image;
    decoder->row_out = row;
    decoder->user = user;
    decoder->ran_out_row = height;
    decoder->row_bound = row_bound;
    decoder->capacity = capacity;
    if (!decoder->buffer.allocate(memory, capacity) || !decoder->rows.allocate(memory, 2 * image.row_bytes)) {
        abic_library::destroy_object(decoder);
        return nullptr;
    }
    return decoder;
}

ABIC_API abic_decoder *abic_decoder_create(uint32_t width, uint32_t height, abic_row_fn row, void *user) {
    return abic_decoder_create_ex(width, height, row, user, nullptr);
}

ABIC_API int abic_decoder_feed(abic_decoder *decoder, const void *bytes, size_t size) {
    if (decoder == nullptr || (bytes == nullptr && size != 0)) return ABIC_ERROR_ARGUMENT;
    if (decoder->phase != Phase::Open) return ABIC_ERROR_STATE;
    const auto *in = static_cast<const uint8_t *>(bytes);
    decoder->fed += size;
    // Bytes after the last row's are not the image's: they are not kept.
    while (size > 0 && decoder->rows_done < decoder->image.height) {
        decoder->compact();
        const size_t step = std::min(size, decoder->capacity - decoder->length);
        std::memcpy(decoder->buffer.get() + decoder->length, in, step);
        decoder->length += step;
        if (decoder->started) decoder->set_source(static_cast<size_t>(decoder->line.source.position));
        in += step;
        size -= step;
        if (const int status = decoder->decode_rows(false); status != ABIC_OK) return status;
    }
    return ABIC_OK;
}

ABIC_API int abic_decoder_finish(abic_decoder *decoder) {
    if (decoder == nullptr) return ABIC_ERROR_ARGUMENT;
    if (decoder->phase != Phase::Open) return ABIC_ERROR_STATE;
    if (const int status = decoder->decode_rows(true); status != ABIC_OK) return status;
    decoder->phase = Phase::Finished;
    // Zero bytes were made up only if the stream ran out before the last pixel.
    return decoder->line.source.invented > 0 ? ABIC_ERROR_TRUNCATED : ABIC_OK;
}

ABIC_API uint32_t abic_decoder_rows(const abic_decoder *decoder) { return decoder != nullptr ? decoder->rows_done : 0; }

ABIC_API uint32_t abic_decoder_ran_out_row(const abic_decoder *decoder) {
    return decoder != nullptr ? decoder->ran_out_row : 0;
}

ABIC_API uint64_t abic_decoder_unread(const abic_decoder *decoder) {
    if (decoder == nullptr) return 0;
    if (!decoder->started) return decoder->fed;
    // The decoder takes up to four bytes ahead of their use; whole bytes still waiting below the
    // code register were never needed (bits / 8 never counts more of them than there are: a byte
    // after an 0xFF brings only 7 bits).
    const uint64_t taken = decoder->compacted + static_cast<uint64_t>(decoder->line.source.position);
    const uint64_t waiting =
        decoder->line.source.invented > 0 ? 0 : static_cast<uint64_t>(std::max(decoder->line.bits, 0) / 8);
    return decoder->fed - std::min(taken, decoder->fed) + std::min(waiting, taken);
}

ABIC_API void abic_decoder_free(abic_decoder *decoder) { abic_library::destroy_object(decoder); }

}  // extern "C"
