// libabic's row-by-row decoder: stream bytes in pieces of any size, rows out.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/plane_coder.h"
#include "core/planes.h"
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
// plane line is decoded only once `row_bound` bytes are unread. The line is `width` decisions and
// moves at most row_stream_bound(width) bytes of code bits (12 bits a decision, 7 or 8 a byte); the
// decoder takes a byte when it needs its bits, and ahead of that only while the byte is in the
// buffer (4 at a time at most, and how far it reads ahead changes nothing it decodes). So the line
// takes no byte past the bound; 4 bytes are kept beside it for the read-ahead. At finish the lines
// left are decoded from what there is, as the whole-image decoder decodes them.
//
// A bilevel row is a plane line, handed out as it is decoded. A 16-level stream holds its four
// Gray-coded planes one after another: plane 0's line of every row, then plane 1's, and so on. The
// lines of planes 0 to 2 are kept in `planes`, and each row is handed out once its line in plane 3
// is decoded.
//
// The rows are proved as they are decoded (line_decoder_decode_proved): the encoder of the rows
// writes its bytes a few behind the decoder's, and each is compared with the stream's byte in the
// buffer, so the buffer keeps every byte from the next one that encoder writes, until one differs.
struct abic_decoder : abic_library::Lifecycle {
    abic_library::Image image{};
    abic_row_fn row_out = nullptr;
    void *user = nullptr;
    size_t row_bound = 0;           // unread bytes that surely hold the next plane line
    size_t capacity = 0;            // bytes of `buffer`
    Block buffer;                   // unread stream bytes from its start, then more of the stream
    size_t length = 0;              // bytes in `buffer`
    Block lines;                    // two plane lines of the last plane (the rows, for depth 1): line l at l % 2
    Block planes;                   // depth 4: planes 0 to 2, each line_bytes * height
    Block row;                      // depth 4: a row's four plane lines, then the row's pixels
    int32_t stored = 0;             // plane lines kept in `planes`: 3 * height for depth 4, else 0
    int32_t lines_done = 0;         // plane lines decoded
    uint32_t rows_done = 0;         // rows handed out
    int32_t ran_out_line = 0;       // the first plane line decoded with a byte past the end, or image.lines
    uint64_t fed = 0;               // stream bytes given, those ignored after the last row included
    uint64_t compacted = 0;         // bytes taken and moved out of the buffer
    bool started = false;           // the line decoder has taken the stream's first bytes
    abic::LineDecoder line{};       // source.data is `buffer`, source.length is `length`
    abic::LineProof proof{};        // indices in `buffer`, as the line decoder's
    int64_t first_difference = -1;  // the first stream byte the rows' encoder did not write there, or -1
    int32_t differs_line = -1;      // the plane line during which that byte was found, or -1
    bool stopped = false;           // a row callback stopped the decoder

    abic_decoder() = default;
    abic_decoder(const abic_decoder &) = delete;
    abic_decoder &operator=(const abic_decoder &) = delete;

    [[nodiscard]] size_t line_bytes() const { return static_cast<size_t>(image.line_bytes); }
    [[nodiscard]] uint8_t *line_at(int32_t l) {
        if (l < stored) return planes.get() + static_cast<size_t>(l) * line_bytes();
        return lines.get() + static_cast<size_t>((l - stored) % 2) * line_bytes();
    }
    [[nodiscard]] size_t unread() const {
        return started ? length - static_cast<size_t>(line.source.position) : length;
    }

    // Points the line decoder's source at the buffer as it now stands.
    void set_source(size_t position) {
        line.source.data = buffer.get();
        line.source.length = static_cast<int32_t>(length);
        line.source.position = static_cast<int32_t>(position);
    }

    // Moves the bytes still to be read, or compared, to the buffer's start.
    void compact() {
        if (!started) return;
        int32_t keep_from = line.source.position;
        if (proof.first_difference < 0) keep_from = std::min(keep_from, proof.written);
        if (keep_from <= 0) return;
        const auto taken = static_cast<size_t>(keep_from);
        std::memmove(buffer.get(), buffer.get() + taken, length - taken);
        length -= taken;
        compacted += taken;
        set_source(static_cast<size_t>(line.source.position) - taken);
        // Once a byte has differed (its place is kept in first_difference) no byte is compared again.
        proof.written -= keep_from;
        if (proof.first_difference >= 0) proof.first_difference = std::max(proof.first_difference - keep_from, 0);
    }

    // The pixels of row r, whose last plane line is `last`: the line itself for depth 1, else
    // the row's nibbles from its four plane lines.
    [[nodiscard]] const uint8_t *row_pixels(uint32_t r, const uint8_t *last) {
        if (image.depth == 1) return last;
        uint8_t *gathered = row.get();
        const size_t plane_bytes = line_bytes() * image.height;
        for (size_t p = 0; p < 3; ++p)
            std::memcpy(gathered + p * line_bytes(), planes.get() + p * plane_bytes + r * line_bytes(), line_bytes());
        std::memcpy(gathered + 3 * line_bytes(), last, line_bytes());
        uint8_t *pixels = gathered + 4 * line_bytes();
        abic::nibbles_from_planes(gathered, pixels, 1, static_cast<int32_t>(image.width), 1);
        return pixels;
    }

    // Decodes every plane line the buffer surely holds, or at the stream's end every line, and
    // hands out each row that is then whole.
    [[nodiscard]] int decode_rows(bool at_end) {
        while (lines_done < image.lines) {
            if (!started) {
                if (!at_end && length < kStartBytes + row_bound) return ABIC_OK;
                abic::line_decoder_init(&line, buffer.get(), static_cast<int32_t>(length),
                                        static_cast<int32_t>(image.width), true);
                abic::line_proof_init(&proof);
                started = true;
                // Fewer than the two bytes every stream starts with.
                if (line.source.invented > 0 && ran_out_line == image.lines) ran_out_line = 0;
            }
            if (!at_end && unread() < row_bound) return ABIC_OK;
            const int32_t l = lines_done;
            uint8_t *current = line_at(l);
            abic::line_decoder_decode_proved(&line, &proof, current, l > 0 ? line_at(l - 1) : nullptr);
            if (first_difference < 0 && proof.first_difference >= 0) {
                first_difference = static_cast<int64_t>(compacted) + proof.first_difference;
                differs_line = l;
            }
            lines_done = l + 1;
            if (line.source.invented > 0 && ran_out_line == image.lines) ran_out_line = l;
            if (l < stored) continue;
            const uint32_t r = rows_done;
            rows_done = r + 1;
            if (row_out(user, r, row_pixels(r, current)) != 0) {
                stopped = true;
                return fail(ABIC_ERROR_STOPPED);
            }
        }
        return ABIC_OK;
    }
};

namespace abic_library {

int decoder_depth(const abic_decoder *decoder) { return decoder->image.depth; }

uint32_t decoder_ran_out_line(const abic_decoder *decoder) { return static_cast<uint32_t>(decoder->ran_out_line); }

}  // namespace abic_library

extern "C" {

ABIC_API abic_decoder *abic_decoder_create_ex(uint32_t width, uint32_t height, int depth, abic_row_fn row, void *user,
                                              const abic_options *options) {
    abic_library::Image image{};
    abic_library::Memory memory;
    if (row == nullptr || abic_library::image_check(width, height, depth, &image) != ABIC_OK ||
        !abic_library::memory_of(options, &memory))
        return nullptr;
    const size_t row_bound = abic_library::row_stream_bound(width) + 4;
    // The buffer never holds more than a line's bound and the start, left from the last step, and
    // one step; its positions are the core's 32-bit ones (under 2^30 for the widest lines).
    const size_t capacity = kStartBytes + row_bound + kStepBytes;
    if (capacity > INT32_MAX) return nullptr;
    auto *decoder = abic_library::make_object<abic_decoder>(memory);
    if (decoder == nullptr) return nullptr;
    decoder->image = image;
    decoder->row_out = row;
    decoder->user = user;
    decoder->ran_out_line = image.lines;
    decoder->row_bound = row_bound;
    decoder->capacity = capacity;
    bool made =
        decoder->buffer.allocate(memory, capacity) && decoder->lines.allocate(memory, 2 * decoder->line_bytes());
    if (made && depth == 4) {
        decoder->stored = 3 * static_cast<int32_t>(height);
        made = decoder->planes.allocate(memory, static_cast<size_t>(decoder->stored) * decoder->line_bytes()) &&
               decoder->row.allocate(memory, 4 * decoder->line_bytes() + image.row_bytes);
    }
    if (!made) {
        abic_library::destroy_object(decoder);
        return nullptr;
    }
    return decoder;
}

ABIC_API abic_decoder *abic_decoder_create(uint32_t width, uint32_t height, abic_row_fn row, void *user) {
    return abic_decoder_create_ex(width, height, 1, row, user, nullptr);
}

ABIC_API abic_decoder *abic_decoder_create_depth(uint32_t width, uint32_t height, int depth, abic_row_fn row,
                                                 void *user) {
    return abic_decoder_create_ex(width, height, depth, row, user, nullptr);
}

ABIC_API int abic_decoder_feed(abic_decoder *decoder, const void *bytes, size_t size) {
    if (decoder == nullptr || (bytes == nullptr && size != 0)) return ABIC_ERROR_ARGUMENT;
    if (decoder->phase != Phase::Open) return ABIC_ERROR_STATE;
    const auto *in = static_cast<const uint8_t *>(bytes);
    decoder->fed += size;
    // Bytes after the last row's are not the image's: they are not kept.
    while (size > 0 && decoder->lines_done < decoder->image.lines) {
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
    if (decoder == nullptr) return 0;
    // A 16-level row is decoded from the stream alone only if its line in plane 3 is.
    const int32_t before = decoder->ran_out_line - decoder->stored;
    return before > 0 ? static_cast<uint32_t>(before) : 0;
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

int abic_library::decoder_row_proof(const abic_decoder *decoder, RowProof *proof) {
    // Finished, or stopped by a row callback once the stream had run out (the verdict is known then).
    const bool finished = decoder->phase == Phase::Finished;
    if (!decoder->started || (!finished && !(decoder->stopped && decoder->ran_out_line < decoder->lines_done)))
        return ABIC_ERROR_STATE;
    proof->finished = finished;
    const abic::ProofEnd end =
        abic::line_proof_end(&decoder->proof, decoder->buffer.get(), static_cast<int32_t>(decoder->length));
    int64_t first = decoder->first_difference;
    if (first < 0 && end.first_difference >= 0) first = static_cast<int64_t>(decoder->compacted) + end.first_difference;
    proof->encoded = static_cast<int64_t>(decoder->compacted) + end.length;
    proof->same = first < 0;
    proof->common = static_cast<uint64_t>(first < 0 ? proof->encoded : first);
    proof->stream_limit = decoder->image.stream_limit;
    // A difference found only by the flush lies after every line.
    proof->differs_line = decoder->differs_line >= 0 ? decoder->differs_line : decoder->lines_done;
    return ABIC_OK;
}
