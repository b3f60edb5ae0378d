// Shared by the library's tests: drives the line-by-line coders over whole buffers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "abic.h"

namespace abic_library_test {

using Bytes = std::vector<uint8_t>;

// Random rows of `stride` bytes, each bit 1 with chance `density`, padding included: junk there
// is what the encoders must not read.
inline Bytes random_rows(std::mt19937 &rng, size_t stride, uint32_t height, double density) {
    Bytes rows(stride * height);
    std::bernoulli_distribution one(density);
    for (auto &b : rows) {
        uint8_t v = 0;
        for (int bit = 0; bit < 8; ++bit) v = static_cast<uint8_t>(v << 1 | (one(rng) ? 1 : 0));
        b = v;
    }
    return rows;
}

// What the line-by-line encoder gave: its status (the stream's length, or the first error) and
// every byte its callback received.
struct Encoded {
    int64_t status;
    Bytes stream;
};

inline int append_bytes(void *user, const uint8_t *bytes, size_t size) {
    auto *stream = static_cast<Bytes *>(user);
    stream->insert(stream->end(), bytes, bytes + size);
    return 0;
}

// Codes `rows_given` rows lying `stride` bytes apart with an abic_encoder of this depth, told
// `height` at create (0: an unknown height).
inline Encoded encode_by_rows(const uint8_t *rows, size_t stride, uint32_t width, uint32_t height, uint32_t rows_given,
                              int depth) {
    Encoded out{0, {}};
    abic_encoder *encoder = abic_encoder_create_depth(width, height, depth, append_bytes, &out.stream);
    if (encoder == nullptr) return {ABIC_ERROR_NO_MEMORY, {}};
    for (uint32_t y = 0; y < rows_given && out.status == 0; ++y)
        out.status = abic_encoder_put_row(encoder, rows + static_cast<size_t>(y) * stride);
    if (out.status == 0) out.status = abic_encoder_finish(encoder);
    abic_encoder_free(encoder);
    return out;
}

// Codes `height` bilevel rows lying `stride` bytes apart with an abic_encoder.
inline Encoded encode_by_rows(const uint8_t *rows, size_t stride, uint32_t width, uint32_t height) {
    return encode_by_rows(rows, stride, width, height, height, 1);
}

// What the line-by-line decoder gave: finish's status (or the first error), the rows in order
// (row_bytes apart), how many rows it had handed out before finish was called, and what it then
// said of the stream: the first row decoded past its end, and the bytes no row needed.
struct Decoded {
    int status = 0;
    Bytes pixels;
    uint32_t rows_before_finish = 0;
    uint32_t ran_out_row = 0;
    uint64_t unread = 0;
};

struct RowSink {
    Bytes *pixels;
    size_t row_bytes;
    uint32_t next;  // the row expected next
    bool in_order;
};

inline int append_row(void *user, uint32_t row, const uint8_t *pixels) {
    auto *sink = static_cast<RowSink *>(user);
    if (row != sink->next) sink->in_order = false;
    sink->next = row + 1;
    sink->pixels->insert(sink->pixels->end(), pixels, pixels + sink->row_bytes);
    return 0;
}

// Feeds `stream` to an abic_decoder of `depth` in pieces of `piece` bytes, then finishes it.
inline Decoded decode_in_pieces(const Bytes &stream, size_t piece, uint32_t width, uint32_t height, int depth = 1) {
    Decoded out;
    RowSink sink{&out.pixels, depth == 1 ? (width + 7) / 8 : (width + 1) / 2, 0, true};
    abic_decoder *decoder = abic_decoder_create_depth(width, height, depth, append_row, &sink);
    if (decoder == nullptr) {
        out.status = ABIC_ERROR_NO_MEMORY;
        return out;
    }
    for (size_t at = 0; at < stream.size() && out.status == 0; at += piece)
        out.status = abic_decoder_feed(decoder, stream.data() + at, std::min(piece, stream.size() - at));
    out.rows_before_finish = abic_decoder_rows(decoder);
    if (out.status == 0) out.status = abic_decoder_finish(decoder);
    out.ran_out_row = abic_decoder_ran_out_row(decoder);
    out.unread = abic_decoder_unread(decoder);
    if (!sink.in_order) out.status = 1;  // not a library status: rows out of order
    abic_decoder_free(decoder);
    return out;
}

// A row decoder's rows encoded again as they come (`encoder`, whose bytes go to
// compare_with_stream), the encoding compared with `stream` as it comes. With `pixels`, the decoded
// rows (row_bytes each) are kept there too.
struct RowProof {
    const Bytes *stream;
    abic_encoder *encoder = nullptr;
    size_t produced = 0;
    bool same = true;
    bool fits = true;
    Bytes *pixels = nullptr;
    size_t row_bytes = 0;
};

inline int compare_with_stream(void *user, const uint8_t *bytes, size_t size) {
    auto *proof = static_cast<RowProof *>(user);
    if (proof->produced + size > proof->stream->size()) {
        proof->fits = false;
        return 1;
    }
    proof->same = proof->same && std::equal(bytes, bytes + size, proof->stream->begin() + proof->produced);
    proof->produced += size;
    return 0;
}

inline int re_encode_row(void *user, uint32_t, const uint8_t *pixels) {
    auto *proof = static_cast<RowProof *>(user);
    if (proof->pixels != nullptr) proof->pixels->insert(proof->pixels->end(), pixels, pixels + proof->row_bytes);
    if (proof->encoder != nullptr && abic_encoder_put_row(proof->encoder, pixels) != ABIC_OK) proof->encoder = nullptr;
    return 0;
}

}  // namespace abic_library_test
