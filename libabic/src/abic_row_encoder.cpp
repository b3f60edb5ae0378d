// libabic's row-by-row encoder: rows in, stream bytes to the caller's callback, in constant memory.
#include <cstring>

#include "core/plane_coder.h"
#include "core/lines.h"
#include "abic.h"
#include "libabic/src/abic_image.h"
#include "libabic/src/abic_row_coders.h"

using abic_library::Block;
using abic_library::Phase;

// The coder codes each row into a sink of one row's bytes, which goes to the callback after the
// row: the stream is never held whole. The last three rows are kept (the row and the two above
// it, which its contexts reach); before the first row they are blank.
struct abic_encoder : abic_library::Lifecycle {
    abic_library::Image image{};
    abic_write_fn write = nullptr;
    void *user = nullptr;
    Block rows;                  // three rows of row_bytes: row r sits at r % 3
    Block out;                   // the sink's bytes
    uint32_t rows_done = 0;      // rows coded so far
    uint64_t written = 0;        // stream bytes handed to `write`
    abic::PlaneEncoder coder{};  // its coder points at its own sink: the record stays where it is

    abic_encoder() = default;
    abic_encoder(const abic_encoder &) = delete;
    abic_encoder &operator=(const abic_encoder &) = delete;

    [[nodiscard]] uint8_t *row(uint32_t r) { return rows.get() + (r % 3) * image.row_bytes; }

    // Hands the sink's bytes to the callback. The stream must stay within abic_encode_bound,
    // as the whole-image encoder keeps it: the bytes that would pass them never go out.
    [[nodiscard]] int drain() {
        const auto size = static_cast<size_t>(coder.sink.length);
        if (written + size > image.stream_limit) return fail(ABIC_ERROR_INCOMPRESSIBLE);
        if (size > 0 && write(user, out.get(), size) != 0) return fail(ABIC_ERROR_STOPPED);
        written += size;
        coder.sink.length = 0;
        return ABIC_OK;
    }
};

extern "C" {

ABIC_API abic_encoder *abic_encoder_create_ex(uint32_t width, uint32_t height, abic_write_fn write, void *user,
                                              const abic_options *options) {
    abic_library::Image image{};
    abic_library::Memory memory;
    if (write == nullptr || abic_library::image_check(width, height, 1, &image) != ABIC_OK ||
        !abic_library::memory_of(options, &memory))
        return nullptr;
    auto *encoder = abic_library::make_object<abic_encoder>(memory);
    if (encoder == nullptr) return nullptr;
    encoder->image = image;
    encoder->write = write;
    encoder->user = user;
    // A row shifts out at most row_stream_bound bytes and one more that was due at its start;
    // the flush after the last row writes five at most.
    const size_t sink_size = abic_library::row_stream_bound(width) + 8;
    if (!encoder->rows.allocate(memory, 3 * image.row_bytes) || !encoder->out.allocate(memory, sink_size)) {
        abic_library::destroy_object(encoder);
        return nullptr;
    }
    abic::plane_encoder_init(&encoder->coder, static_cast<int32_t>(width), encoder->out.get(),
                             static_cast<int32_t>(sink_size));
    encoder->coder.sink.quiet = 1;
    return encoder;
}

ABIC_API abic_encoder *abic_encoder_create(uint32_t width, uint32_t height, abic_write_fn write, void *user) {
    return abic_encoder_create_ex(width, height, write, user, nullptr);
}

ABIC_API int abic_encoder_put_row(abic_encoder *encoder, const void *row) {
    if (encoder == nullptr || row == nullptr) return ABIC_ERROR_ARGUMENT;
    if (encoder->phase != Phase::Open || encoder->rows_done == encoder->image.height) return ABIC_ERROR_STATE;
    const uint32_t r = encoder->rows_done;
    uint8_t *line = encoder->row(r);
    const size_t bytes = encoder->image.row_bytes;
    std::memcpy(line, row, bytes);
    if (const uint32_t used = encoder->image.width % 8; used != 0)  // the padding is never coded
        line[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> used);
    // Rows r - 1 and r - 2 sit at (r + 2) % 3 and (r + 1) % 3; blank before the first row.
    if (abic::abic_encode_line(&encoder->coder, line, encoder->row(r + 2), encoder->row(r + 1)) != abic::PlaneOk)
        return encoder->fail(ABIC_ERROR_NO_MEMORY);
    encoder->rows_done = r + 1;
    return encoder->drain();
}

ABIC_API int64_t abic_encoder_finish(abic_encoder *encoder) {
    if (encoder == nullptr) return ABIC_ERROR_ARGUMENT;
    if (encoder->phase != Phase::Open || encoder->rows_done < encoder->image.height) return ABIC_ERROR_STATE;
    abic::qcoder_flush(&encoder->coder.coder);
    if (const int status = encoder->drain(); status != ABIC_OK) return status;
    encoder->phase = Phase::Finished;
    return static_cast<int64_t>(encoder->written);
}

ABIC_API void abic_encoder_free(abic_encoder *encoder) { abic_library::destroy_object(encoder); }

}  // extern "C"
