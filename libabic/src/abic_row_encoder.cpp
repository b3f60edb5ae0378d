// libabic's row-by-row encoder: rows in, stream bytes to the caller's callback.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "core/plane_coder.h"
#include "core/lines.h"
#include "core/planes.h"
#include "abic.h"
#include "libabic/src/abic_image.h"
#include "libabic/src/abic_row_coders.h"

using abic_library::Block;
using abic_library::Phase;

namespace {

// The bytes of a chunk of stored planes while the height is unknown.
constexpr size_t kChunkBytes = size_t{256} << 10;

}  // namespace

// The coder codes each plane line into a sink of one line's bytes, which goes to the callback
// after the line: the stream is never held whole. A bilevel row is a plane line, coded as it comes;
// the last three are kept (the line and the two above it, which its contexts reach). A 16-level
// row is four plane lines, one in each Gray-coded plane, and the stream holds plane 0's lines of
// every row before plane 1's: plane 0's line is coded as the row comes, and the lines of planes 1
// to 3 wait in `chunks` until finish codes them, plane by plane.
struct abic_encoder : abic_library::Lifecycle {
    uint32_t width = 0;
    uint32_t height = 0;  // 0: unknown, the rows given until finish
    int depth = 1;
    size_t row_bytes = 0;     // bytes of a caller's row
    size_t line_bytes = 0;    // bytes of a plane line
    size_t stream_limit = 0;  // abic_encode_bound of the image; INT32_MAX while the height is unknown
    abic_write_fn write = nullptr;
    void *user = nullptr;
    Block rows;                         // three plane lines (bilevel rows, or plane 0's): row r's sits at r % 3
    Block split;                        // depth 4: one row's four plane lines
    abic_library::Chunks chunks;        // depth 4: planes 1 to 3 of the rows given (3 lines a row), chunk_rows a chunk
    uint32_t chunk_rows = 0;            // rows a chunk holds: the height when it is known
    Block out;                          // the sink's bytes
    uint32_t rows_done = 0;             // rows taken so far
    uint64_t written = 0;               // stream bytes handed to `write`
    const uint8_t *previous = nullptr;  // the plane line coded last, which must keep its pixels
    const uint8_t *second_previous = nullptr;  // the one before it
    abic::PlaneEncoder coder{};                // its coder points at its own sink: the record stays where it is

    abic_encoder() = default;
    abic_encoder(const abic_encoder &) = delete;
    abic_encoder &operator=(const abic_encoder &) = delete;

    [[nodiscard]] uint8_t *row(uint32_t r) { return rows.get() + (r % 3) * line_bytes; }
    [[nodiscard]] uint8_t *stored_row(uint32_t r) const {
        return chunks.get(r / chunk_rows) + 3 * static_cast<size_t>(r % chunk_rows) * line_bytes;
    }
    [[nodiscard]] const uint8_t *stored_line(int plane, uint32_t r) const {
        return stored_row(r) + static_cast<size_t>(plane - 1) * line_bytes;
    }

    // Hands the sink's bytes to the callback. The stream must stay within abic_encode_bound,
    // as the whole-image encoder keeps it: the bytes that would pass it never go out.
    [[nodiscard]] int drain() {
        const auto size = static_cast<size_t>(coder.sink.length);
        if (written + size > stream_limit) return fail(ABIC_ERROR_INCOMPRESSIBLE);
        if (size > 0 && write(user, out.get(), size) != 0) return fail(ABIC_ERROR_STOPPED);
        written += size;
        coder.sink.length = 0;
        return ABIC_OK;
    }

    // Codes the next plane line of the stream, above it the two coded before it (none at the
    // stream's start), as the whole-image encoder does, and hands its bytes out.
    [[nodiscard]] int code_line(const uint8_t *line) {
        if (abic::abic_encode_line(&coder, line, previous, second_previous) != abic::PlaneOk)
            return fail(ABIC_ERROR_NO_MEMORY);
        second_previous = previous;
        previous = line;
        return drain();
    }

    // A chunk more for the rows to come (16 levels); false when memory runs out.
    [[nodiscard]] bool add_chunk() { return chunks.add(memory, 3 * line_bytes * chunk_rows); }

    // Keeps row r's lines of planes 1 to 3 (16 levels). An unknown height adds a chunk when one
    // is full: the rows kept are never moved, and the memory stays within a chunk of them.
    [[nodiscard]] bool store(uint32_t r, const uint8_t *lines) {
        if (r / chunk_rows == chunks.size() && !add_chunk()) return false;
        std::memcpy(stored_row(r), lines, 3 * line_bytes);
        return true;
    }
};

namespace {

// The image of `rows` rows at the encoder's width and depth (ABIC_ERROR_TOO_LARGE past the core's sizes).
int image_of(const abic_encoder &encoder, uint32_t rows, abic_library::Image *image) {
    return abic_library::image_check(encoder.width, rows, encoder.depth, image);
}

}  // namespace

extern "C" {

ABIC_API abic_encoder *abic_encoder_create_ex(uint32_t width, uint32_t height, int depth, abic_write_fn write,
                                              void *user, const abic_options *options) {
    abic_library::Image image{};
    abic_library::Memory memory;
    // An unknown height (0) is checked row by row; the width and depth here.
    if (write == nullptr || abic_library::image_check(width, height == 0 ? 1 : height, depth, &image) != ABIC_OK ||
        !abic_library::memory_of(options, &memory))
        return nullptr;
    auto *encoder = abic_library::make_object<abic_encoder>(memory);
    if (encoder == nullptr) return nullptr;
    encoder->width = width;
    encoder->height = height;
    encoder->depth = depth;
    encoder->row_bytes = image.row_bytes;
    encoder->line_bytes = static_cast<size_t>(image.line_bytes);
    encoder->stream_limit = height == 0 ? static_cast<size_t>(INT32_MAX) : image.stream_limit;
    encoder->write = write;
    encoder->user = user;
    // A line shifts out at most row_stream_bound bytes and one more that was due at its start;
    // the flush after the last line writes five at most.
    const size_t sink_size = abic_library::row_stream_bound(width) + 8;
    bool made = encoder->rows.allocate(memory, 3 * encoder->line_bytes) && encoder->out.allocate(memory, sink_size);
    if (made && depth == 4) {
        // A known height holds its planes from the start, in one chunk; an unknown one takes
        // chunks of about kChunkBytes as its rows come.
        encoder->chunk_rows =
            height != 0 ? height : static_cast<uint32_t>(std::max<size_t>(1, kChunkBytes / (3 * encoder->line_bytes)));
        made = encoder->split.allocate(memory, 4 * encoder->line_bytes) && (height == 0 || encoder->add_chunk());
    }
    if (!made) {
        abic_library::destroy_object(encoder);
        return nullptr;
    }
    abic::plane_encoder_init(&encoder->coder, static_cast<int32_t>(width), encoder->out.get(),
                             static_cast<int32_t>(sink_size));
    encoder->coder.sink.quiet = 1;
    return encoder;
}

ABIC_API abic_encoder *abic_encoder_create(uint32_t width, uint32_t height, abic_write_fn write, void *user) {
    return abic_encoder_create_ex(width, height, 1, write, user, nullptr);
}

ABIC_API abic_encoder *abic_encoder_create_depth(uint32_t width, uint32_t height, int depth, abic_write_fn write,
                                                 void *user) {
    return abic_encoder_create_ex(width, height, depth, write, user, nullptr);
}

ABIC_API int abic_encoder_put_row(abic_encoder *encoder, const void *row) {
    if (encoder == nullptr || row == nullptr) return ABIC_ERROR_ARGUMENT;
    if (encoder->phase != Phase::Open || (encoder->height != 0 && encoder->rows_done == encoder->height))
        return ABIC_ERROR_STATE;
    const uint32_t r = encoder->rows_done;
    if (encoder->height == 0) {
        // One row more must still be an image the format can code; a row past that is refused,
        // and finish still ends the image of the rows given.
        abic_library::Image image{};
        if (r == UINT32_MAX || image_of(*encoder, r + 1, &image) != ABIC_OK) return ABIC_ERROR_TOO_LARGE;
    }
    uint8_t *line = encoder->row(r);
    const auto *pixels = static_cast<const uint8_t *>(row);
    if (encoder->depth == 1) {
        std::memcpy(line, pixels, encoder->line_bytes);
        if (const uint32_t used = encoder->width % 8; used != 0)  // the padding is never coded
            line[encoder->line_bytes - 1] &= static_cast<uint8_t>(0xFF00u >> used);
    } else {
        // The row's four plane lines (its padding nibble is never read): plane 0's is coded now.
        uint8_t *split = encoder->split.get();
        abic::planes_from_nibbles(pixels, split, 1, static_cast<int32_t>(encoder->width), 1);
        if (!encoder->store(r, split + encoder->line_bytes)) return encoder->fail(ABIC_ERROR_NO_MEMORY);
        std::memcpy(line, split, encoder->line_bytes);
    }
    encoder->rows_done = r + 1;
    return encoder->code_line(line);
}

ABIC_API int64_t abic_encoder_finish(abic_encoder *encoder) {
    if (encoder == nullptr) return ABIC_ERROR_ARGUMENT;
    if (encoder->phase != Phase::Open || encoder->rows_done == 0 ||
        (encoder->height != 0 && encoder->rows_done < encoder->height))
        return ABIC_ERROR_STATE;
    for (int plane = 1; encoder->depth == 4 && plane < 4; ++plane)
        for (uint32_t r = 0; r < encoder->rows_done; ++r)
            if (const int status = encoder->code_line(encoder->stored_line(plane, r)); status != ABIC_OK) return status;
    abic::qcoder_flush(&encoder->coder.coder);
    if (const int status = encoder->drain(); status != ABIC_OK) return status;
    if (encoder->height == 0) {
        // The bound of the rows given, which abic_encode would have kept.
        abic_library::Image image{};
        if (image_of(*encoder, encoder->rows_done, &image) != ABIC_OK || encoder->written > image.stream_limit)
            return encoder->fail(ABIC_ERROR_INCOMPRESSIBLE);
    }
    encoder->phase = Phase::Finished;
    return static_cast<int64_t>(encoder->written);
}

ABIC_API void abic_encoder_free(abic_encoder *encoder) { abic_library::destroy_object(encoder); }

}  // extern "C"
