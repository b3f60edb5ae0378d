// The library's view of an image: its sizes checked once, and the caller's rows as the plane lines the core codes.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "abic.h"

namespace abic_library {

struct Run;
class Scratch;

struct Image {
    uint32_t width;
    uint32_t height;
    int depth;            // 1 or 4
    int32_t lines;        // plane lines: height, or 4 * height
    int32_t line_bytes;   // bytes of a plane line, (width + 7) / 8
    size_t row_bytes;     // bytes of a caller's row: (width + 7) / 8, or (width + 1) / 2 for depth 4
    size_t planes_size;   // line_bytes * lines: the uncompressed planes
    size_t stream_limit;  // the longest stream the encoder writes: the planes with rows padded to 4 bytes,
                          // as the module's file filter stores them, so that every file it writes is ours too
};

// Checks the sizes (ABIC_ERROR_ARGUMENT, ABIC_ERROR_TOO_LARGE): every plane line, count and size
// must fit the core's signed 32-bit arithmetic.
[[nodiscard]] int image_check(uint32_t width, uint32_t height, int depth, Image *image);

// Checks a caller's rows before any is touched: a stride of at least a row's bytes, and the span
// of every row, stride * (height - 1) + row_bytes from `pixels`, within size_t and the address
// space (ABIC_ERROR_ARGUMENT otherwise: a negative stride cast to size_t runs past both). *span is
// then the bytes the rows reach.
[[nodiscard]] int rows_check(const Image &image, const void *pixels, size_t stride, size_t *span);

// The plane lines of the caller's pixels: for a bilevel image the rows themselves (`*line_stride`
// = stride), for a 16-level one its four Gray-coded planes, made in `store` (line_bytes apart;
// a copy of the rows is taken first when they are not packed). Null when memory runs out.
[[nodiscard]] const uint8_t *planes_of(const Image &image, const uint8_t *pixels, size_t stride, const Run &run,
                                       Scratch *store, size_t *line_stride);

// Where an encode compared its bytes with a stream's (encode_lines with `compare`).
struct EncodeCompare {
    const uint8_t *stream;  // the stream the bytes are compared with, `size` long
    size_t size;
    int32_t differs_line;  // out: the first line during which a byte unlike the stream's was made
                           // or the bytes outgrew the capacity; `lines` when none was before the flush
    size_t made;           // out: the bytes made in `dst` when the encode ended or was given up
};

// Encodes the image's plane lines (line_stride apart) into dst, quietly. The stream's length,
// ABIC_ERROR_DST_TOO_SMALL when it does not fit a capacity below the planes' size,
// ABIC_ERROR_INCOMPRESSIBLE when it would be longer than the planes, ABIC_ERROR_STOPPED when the
// run's stop callback asked. With `compare`, the bytes are compared with its stream as they are
// made, and the encode stops (ABIC_ERROR_MISMATCH) at the end of the line that made one unlike it.
[[nodiscard]] int64_t encode_lines(const Image &image, const uint8_t *lines, size_t line_stride, uint8_t *dst,
                                   size_t capacity, Run *run, EncodeCompare *compare = nullptr);

// What a decode took from its stream.
struct DecodeReport {
    int64_t position;      // bytes taken
    int32_t ran_out_line;  // the first plane line decoded with bytes past the end, or `lines`
    int status;            // ABIC_OK, or ABIC_ERROR_STOPPED when the run's stop callback asked
};

// Decodes the plane lines into `lines` (line_stride apart; each line's line_bytes are cleared
// first, bytes past them untouched), quietly. Unless the run asks for the whole image, stops
// after the line that ran out, and clears the line_bytes of every line after it.
DecodeReport decode_lines(const Image &image, const uint8_t *stream, size_t size, uint8_t *lines, size_t line_stride,
                          Run *run);

// What a proving decode found, besides what it took.
struct ProvedReport {
    DecodeReport taken;
    uint64_t unread;  // bytes the decoder never needed (abic_verify_result's unread)
    int64_t encoded;  // the length of the encoding of the pixels it decoded
    uint64_t common;  // bytes the stream and that encoding start with alike (abic_verify_result's first_difference)
    bool same;        // the stream starts with the whole encoding
    int32_t differs_line;  // the first line during which the tracked encoder wrote a byte unlike the stream's, or
                           // `lines`
};

// decode_lines, proving the stream as it goes: the encoder of the decoded pixels is tracked beside the decoder and
// each byte it writes compared with the stream's (core/plane_coder.h, line_decoder_decode_proved). Stops as
// decode_lines does.
ProvedReport decode_lines_proved(const Image &image, const uint8_t *stream, size_t size, uint8_t *lines,
                                 size_t line_stride, Run *run);

// Writes a 16-level image's rows from its four planes (line_bytes apart), padding bits cleared,
// bytes past a row untouched. False when memory runs out (rows not packed take four lines).
[[nodiscard]] bool pixels_from_planes(const Image &image, const uint8_t *planes, uint8_t *pixels, size_t stride,
                                      const Run &run);

// Streams past 2^31 - 1 bytes are beyond the core's sizes; the rest of such a stream is never
// reached by an image the core can code, so it is read as that long.
[[nodiscard]] inline int32_t stream_length(size_t size) {
    return size > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(size);
}

}  // namespace abic_library
