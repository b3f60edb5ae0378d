// libabic's proof of a decode: abic_verify re-encodes the pixels and tells an exact stream from one of another image.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/plane_coder.h"
#include "abic.h"
#include "libabic/src/abic_image.h"

using abic_library::Image;

namespace {

// What a quiet decode of the whole stream at this size shows, line by line in two lines of memory.
//
// Why the rows before `ran_out_line` are the writer's when the stream was only cut short: the
// decoder's state before it takes byte j of a stream depends on bytes 0 .. j-1 alone, and the
// line decoder never takes a byte past the end before that byte's bits are needed (it takes bytes
// ahead only while the stream has them; bits taken ahead wait below the code register and decide
// nothing until they are shifted in). So until the first byte is invented, the cut stream and the
// whole one drive the decoder through the same states and decisions, and every line completed
// before that line is the line the whole stream gives.
struct StreamShows {
    int32_t ran_out_line;  // the first plane line decoded with a byte past the end, or `lines`
    uint64_t unread;       // bytes the decoder never needed
};

StreamShows decode_quietly(const Image &image, const uint8_t *stream, size_t size, bool *no_memory) {
    StreamShows shows{image.lines, 0};
    std::vector<uint8_t> ring;
    try {
        ring.resize(2 * static_cast<size_t>(image.line_bytes));
    } catch (const std::bad_alloc &) {
        *no_memory = true;
        return shows;
    }
    abic::LineDecoder decoder;
    abic::line_decoder_init(&decoder, stream, abic_library::stream_length(size), static_cast<int32_t>(image.width),
                            true);
    if (decoder.source.invented > 0) shows.ran_out_line = 0;  // fewer than the two bytes every stream starts with
    const size_t line_bytes = static_cast<size_t>(image.line_bytes);
    for (int32_t l = 0; l < image.lines; ++l) {
        uint8_t *line = ring.data() + (static_cast<size_t>(l) & 1) * line_bytes;
        std::memset(line, 0, line_bytes);
        const uint8_t *above = l > 0 ? ring.data() + (static_cast<size_t>(l - 1) & 1) * line_bytes : nullptr;
        abic::line_decoder_decode(&decoder, line, above);
        if (decoder.source.invented > 0 && shows.ran_out_line == image.lines) shows.ran_out_line = l;
    }
    // The decoder takes up to four bytes ahead of their use; whole bytes still waiting below the
    // code register were never needed. bits / 8 never counts more of them than there are (a byte
    // after an 0xFF brings only 7 bits).
    const uint64_t taken = static_cast<uint64_t>(decoder.source.position);
    const uint64_t waiting = decoder.source.invented > 0 ? 0 : static_cast<uint64_t>(std::max(decoder.bits, 0) / 8);
    shows.unread = size - taken + std::min(waiting, taken);
    return shows;
}

// The verdict on a stream of `size` bytes, worked out here for both proofs: abic_verify's of a
// whole image, and the line-by-line one (abic_decoder_verdict). `length` is the length of the
// pixels' encoding (negative when it outgrew the stream or the format), `same` whether it is the
// start of the stream, and `shows`, read only when it is not, what a decode of the stream shows.
int verdict(uint64_t size, int64_t length, bool same, uint32_t lines, uint32_t height, int depth,
            const StreamShows &shows, abic_verify_result *result) {
    *result = abic_verify_result{};
    result->lines = lines;
    const bool fits = length >= 0;
    result->encoded_size = fits ? static_cast<uint64_t>(length) : 0;
    if (fits && same) {
        // A decoder of these pixels takes exactly the encoding's bytes.
        result->trailing = size - static_cast<uint64_t>(length);
        result->verdict = result->trailing == 0 ? ABIC_EXACT : ABIC_EXACT_TRAILING;
        result->reason = ABIC_REASON_NONE;
        result->ran_out_line = result->lines;
        result->trusted_rows = height;
        result->unread = result->trailing;
        return ABIC_OK;
    }
    result->verdict = ABIC_NOT_THIS_IMAGE;
    result->ran_out_line = static_cast<uint32_t>(shows.ran_out_line);
    result->unread = shows.unread;
    if (result->ran_out_line < lines) {
        result->reason = ABIC_REASON_RAN_OUT;
        // A 16-level row is whole once its line in plane 3 (plane line 3 * height + row) is.
        const int64_t before =
            depth == 4 ? int64_t{result->ran_out_line} - 3 * int64_t{height} : int64_t{result->ran_out_line};
        result->trusted_rows = static_cast<uint32_t>(std::max<int64_t>(before, 0));
    } else {
        result->reason = shows.unread > 0 ? ABIC_REASON_MORE_LINES : ABIC_REASON_DIFFERS;
        result->trusted_rows = height;
    }
    return ABIC_ERROR_MISMATCH;
}

}  // namespace

extern "C" {

ABIC_API int abic_verify(const void *stream, size_t size, const void *pixels, size_t stride, uint32_t width,
                         uint32_t height, int depth, abic_verify_result *result) {
    if (result == nullptr || pixels == nullptr || (stream == nullptr && size != 0)) return ABIC_ERROR_ARGUMENT;
    Image image{};
    if (const int status = abic_library::image_check(width, height, depth, &image); status != ABIC_OK) return status;
    size_t span = 0;
    if (const int status = abic_library::rows_check(image, pixels, stride, &span); status != ABIC_OK) return status;
    const auto *bytes = static_cast<const uint8_t *>(stream);

    std::vector<uint8_t> store;
    std::vector<uint8_t> encoding;
    size_t line_stride = 0;
    const uint8_t *lines =
        abic_library::planes_of(image, static_cast<const uint8_t *>(pixels), stride, &store, &line_stride);
    if (lines == nullptr) return ABIC_ERROR_NO_MEMORY;
    try {
        // The encoding may not be longer than the stream, nor (the format's limit) than the planes.
        encoding.resize(std::min(size, image.stream_limit));
    } catch (const std::bad_alloc &) {
        return ABIC_ERROR_NO_MEMORY;
    }
    // Overflowing the stream's size, or the planes' (no such stream exists), is not this image.
    const int64_t length = abic_library::encode_lines(image, lines, line_stride, encoding.data(), size);
    if (length == ABIC_ERROR_NO_MEMORY) return ABIC_ERROR_NO_MEMORY;
    const bool same = length >= 0 && std::memcmp(encoding.data(), bytes, static_cast<size_t>(length)) == 0;

    *result = abic_verify_result{};
    result->lines = static_cast<uint32_t>(image.lines);
    result->encoded_size = length >= 0 ? static_cast<uint64_t>(length) : 0;
    StreamShows shows{image.lines, 0};
    if (!same) {
        bool no_memory = false;
        shows = decode_quietly(image, bytes, size, &no_memory);
        if (no_memory) return ABIC_ERROR_NO_MEMORY;
    }
    return verdict(size, length, same, static_cast<uint32_t>(image.lines), height, depth, shows, result);
}

ABIC_API int abic_decoder_verdict(const abic_decoder *decoder, uint64_t size, int64_t encoded, int same,
                                  abic_verify_result *result) {
    if (decoder == nullptr || result == nullptr || (encoded >= 0 && static_cast<uint64_t>(encoded) > size))
        return ABIC_ERROR_ARGUMENT;
    // After finish every row is out; before it, the rows still to come have not run out yet.
    const uint32_t rows = abic_decoder_rows(decoder);
    const uint32_t ran_out_row = abic_decoder_ran_out_row(decoder);
    if (ran_out_row > rows) return ABIC_ERROR_STATE;
    const StreamShows shows{static_cast<int32_t>(ran_out_row), abic_decoder_unread(decoder)};
    return verdict(size, encoded, same != 0, rows, rows, 1, shows, result);
}

}  // extern "C"
