// libabic's proof of a decode: abic_verify re-encodes the pixels and tells an exact stream from one of another image.
#include <algorithm>
#include <cstring>

#include "core/plane_coder.h"
#include "abic.h"
#include "libabic/src/abic_image.h"
#include "libabic/src/abic_options.h"
#include "libabic/src/abic_row_coders.h"

using abic_library::Image;
using abic_library::Run;
using abic_library::Scratch;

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
//
// Nothing in the bytes says that a stream was only cut short; but a cut stream's bytes are the
// writer's, so the encoding of the rows it gives before it ran out is the stream's own, byte for
// byte, as far as it goes. A stream whose decode went astray at a damaged byte mostly shows it
// there: the rows it gives do not encode back to the damaged bytes. Such a stream proves no row.
struct StreamShows {
    int32_t ran_out_line;  // the first plane line decoded with a byte past the end, or `lines`
    uint64_t unread;       // bytes the decoder never needed
    int32_t differs_line;  // the first plane line that the decode gives unlike the caller's, or `lines`
};

// Whether two plane lines of `width` pixels hold the same pixels (the bits past the width aside).
bool same_pixels(const uint8_t *a, const uint8_t *b, uint32_t width) {
    const size_t whole = width / 8;
    if (std::memcmp(a, b, whole) != 0) return false;
    if (width % 8 == 0) return true;
    const auto mask = static_cast<uint8_t>(0xFF00u >> (width % 8));
    return ((a[whole] ^ b[whole]) & mask) == 0;
}

// Decodes until the stream runs out (the verdict is then known) or the last line, comparing each
// line with the caller's plane lines (line_stride apart). ABIC_OK, ABIC_ERROR_NO_MEMORY or
// ABIC_ERROR_STOPPED.
int decode_quietly(const Image &image, const uint8_t *stream, size_t size, const uint8_t *lines, size_t line_stride,
                   Run *run, StreamShows *shows) {
    *shows = StreamShows{image.lines, 0, image.lines};
    Scratch ring(*run);
    if (!ring.allocate(2 * static_cast<size_t>(image.line_bytes))) return ABIC_ERROR_NO_MEMORY;
    abic::LineDecoder decoder;
    abic::line_decoder_init(&decoder, stream, abic_library::stream_length(size), static_cast<int32_t>(image.width),
                            true);
    if (decoder.source.invented > 0) shows->ran_out_line = 0;  // fewer than the two bytes every stream starts with
    const size_t line_bytes = static_cast<size_t>(image.line_bytes);
    for (int32_t l = 0; l < image.lines && shows->ran_out_line == image.lines; ++l) {
        uint8_t *line = ring.data() + (static_cast<size_t>(l) & 1) * line_bytes;
        std::memset(line, 0, line_bytes);
        const uint8_t *above = l > 0 ? ring.data() + (static_cast<size_t>(l - 1) & 1) * line_bytes : nullptr;
        abic::line_decoder_decode(&decoder, line, above);
        if (decoder.source.invented > 0) shows->ran_out_line = l;
        if (shows->differs_line == image.lines &&
            !same_pixels(line, lines + static_cast<size_t>(l) * line_stride, image.width))
            shows->differs_line = l;
        if (run->stop_after(image.width)) return ABIC_ERROR_STOPPED;
    }
    // The decoder takes up to four bytes ahead of their use; whole bytes still waiting below the
    // code register were never needed. bits / 8 never counts more of them than there are (a byte
    // after an 0xFF brings only 7 bits).
    const uint64_t taken = static_cast<uint64_t>(decoder.source.position);
    const uint64_t waiting = decoder.source.invented > 0 ? 0 : static_cast<uint64_t>(std::max(decoder.bits, 0) / 8);
    shows->unread = size - taken + std::min(waiting, taken);
    return ABIC_OK;
}

// The verdict on a stream of `size` bytes, worked out here for both proofs: abic_verify's of a
// whole image, and the line-by-line one (abic_decoder_verdict). `length` is the length of the
// pixels' encoding (negative when it outgrew the stream or the format, or was given up where it
// differed), `same` whether it is the start of the stream, and `shows`, read only when it is not,
// what a decode of the stream shows. `agrees_before` is the plane lines whose encoding was found
// to be the stream's bytes: the rows before the stream ran out are proved (if it was only cut
// short) only when the pixels hold them and their bytes are the stream's, as a cut stream's are.
int verdict(uint64_t size, int64_t length, bool same, uint32_t lines, uint32_t height, int depth,
            const StreamShows &shows, int64_t agrees_before, abic_verify_result *result) {
    *result = abic_verify_result{};
    result->lines = lines;
    if (length >= 0 && same) {
        // A decoder of these pixels takes exactly the encoding's bytes.
        result->encoded_size = static_cast<uint64_t>(length);
        result->trailing = size - static_cast<uint64_t>(length);
        result->verdict = result->trailing == 0 ? ABIC_EXACT : ABIC_EXACT_TRAILING;
        result->reason = ABIC_REASON_NONE;
        result->ran_out_line = result->lines;
        result->trusted_rows = height;
        result->trust = ABIC_TRUST_ALL;
        result->unread = result->trailing;
        return ABIC_OK;
    }
    result->verdict = ABIC_NOT_THIS_IMAGE;
    result->ran_out_line = static_cast<uint32_t>(shows.ran_out_line);
    result->unread = shows.unread;
    result->trust = ABIC_TRUST_NONE;
    if (result->ran_out_line < lines) {
        result->reason = ABIC_REASON_RAN_OUT;
        const int64_t proved_lines = std::min<int64_t>(shows.ran_out_line, shows.differs_line);
        if (agrees_before >= proved_lines) {
            // A 16-level row is whole once its line in plane 3 (plane line 3 * height + row) is.
            const int64_t before = depth == 4 ? proved_lines - 3 * int64_t{height} : proved_lines;
            result->trusted_rows = static_cast<uint32_t>(std::max<int64_t>(before, 0));
            result->trust = ABIC_TRUST_IF_CUT;
        }
    } else {
        // Damage or another size somewhere in a stream that did not run out: nothing says where.
        result->reason = shows.unread > 0 ? ABIC_REASON_MORE_LINES : ABIC_REASON_DIFFERS;
    }
    return ABIC_ERROR_MISMATCH;
}

// Writes what fits of `full` into the caller's result, whose struct_size says how much does.
void result_out(const abic_verify_result &full, abic_verify_result *result) {
    const size_t size = std::min(result->struct_size, sizeof full);
    abic_verify_result copy = full;
    copy.struct_size = result->struct_size;
    std::memcpy(result, &copy, size);
}

}  // namespace

extern "C" {

ABIC_API int abic_verify_ex(const void *stream, size_t size, const void *pixels, size_t stride, uint32_t width,
                            uint32_t height, int depth, const abic_options *options, abic_verify_result *result) {
    if (result == nullptr || pixels == nullptr || (stream == nullptr && size != 0)) return ABIC_ERROR_ARGUMENT;
    if (result->struct_size == 0) return ABIC_ERROR_ARGUMENT;
    Run run;
    if (const int status = abic_library::options_read(options, &run); status != ABIC_OK) return status;
    Image image{};
    if (const int status = abic_library::image_check(width, height, depth, &image); status != ABIC_OK) return status;
    if (const int status = abic_library::pixels_check(image, run); status != ABIC_OK) return status;
    size_t span = 0;
    if (const int status = abic_library::rows_check(image, pixels, stride, &span); status != ABIC_OK) return status;
    const auto *bytes = static_cast<const uint8_t *>(stream);

    Scratch store(run);
    Scratch encoding(run);
    size_t line_stride = 0;
    const uint8_t *lines =
        abic_library::planes_of(image, static_cast<const uint8_t *>(pixels), stride, run, &store, &line_stride);
    if (lines == nullptr) return ABIC_ERROR_NO_MEMORY;
    // The encoding may not be longer than the stream, nor (the format's limit) than the planes.
    if (!encoding.allocate(std::min(size, image.stream_limit))) return ABIC_ERROR_NO_MEMORY;
    // Overflowing the stream's size, or the planes' (no such stream exists), is not this image;
    // the encoding is compared as it comes, and given up at the first byte unlike the stream's.
    abic_library::EncodeCompare compare{bytes, size, image.lines, 0};
    const int64_t length = abic_library::encode_lines(image, lines, line_stride, encoding.data(), size, &run, &compare);
    if (length == ABIC_ERROR_NO_MEMORY || length == ABIC_ERROR_STOPPED || length == ABIC_ERROR_STATE)
        return static_cast<int>(length);
    const bool same = length >= 0 && std::memcmp(encoding.data(), bytes, static_cast<size_t>(length)) == 0;

    StreamShows shows{image.lines, 0, image.lines};
    if (!same) {
        if (const int status = decode_quietly(image, bytes, size, lines, line_stride, &run, &shows); status != ABIC_OK)
            return status;
    }
    abic_verify_result full{};
    const int status = verdict(size, length, same, static_cast<uint32_t>(image.lines), height, depth, shows,
                               compare.differs_line, &full);
    // The bytes the encoder wrote: the whole encoding, or as many as it made before it was given up.
    const size_t written = length >= 0 ? static_cast<size_t>(length) : compare.made;
    const size_t common = std::min(written, size);
    full.first_difference =
        common == 0 ? 0
                    : static_cast<uint64_t>(std::mismatch(encoding.data(), encoding.data() + common, bytes).first -
                                            encoding.data());
    full.struct_size = sizeof full;
    result_out(full, result);
    return status;
}

ABIC_API int abic_verify(const void *stream, size_t size, const void *pixels, size_t stride, uint32_t width,
                         uint32_t height, int depth, abic_verify_result *result) {
    return abic_verify_ex(stream, size, pixels, stride, width, height, depth, nullptr, result);
}

ABIC_API int abic_decode_verify(void *pixels, size_t capacity, size_t stride, const void *stream, size_t size,
                                uint32_t width, uint32_t height, int depth, const abic_options *options,
                                abic_verify_result *result) {
    if (result == nullptr || result->struct_size == 0) return ABIC_ERROR_ARGUMENT;
    Run run;
    Image image{};
    if (const int status = abic_library::decode_check(pixels, capacity, stride, stream, size, width, height, depth,
                                                      options, &run, &image);
        status != ABIC_OK)
        return status;
    const auto *bytes = static_cast<const uint8_t *>(stream);
    abic_library::ProvedReport report{};
    if (const int status = abic_library::decode_into_rows(image, static_cast<uint8_t *>(pixels), stride, run,
                                                          [&](uint8_t *lines, size_t line_stride) {
                                                              report = abic_library::decode_lines_proved(
                                                                  image, bytes, size, lines, line_stride, &run);
                                                              return report.taken.status;
                                                          });
        status != ABIC_OK)
        return status;
    // As abic_verify's encoder: no longer than the stream, nor (the format's limit) than the padded planes.
    const uint64_t limit = std::min<uint64_t>(size, image.stream_limit);
    const int64_t length = static_cast<uint64_t>(report.encoded) <= limit ? report.encoded : -1;
    // The pixels are the decode's own, so no line of them differs from it.
    const StreamShows shows{report.taken.ran_out_line, report.unread, image.lines};
    abic_verify_result full{};
    const int status = verdict(size, length, report.same && length >= 0, static_cast<uint32_t>(image.lines), height,
                               depth, shows, report.differs_line, &full);
    full.first_difference = std::min(report.common, limit);
    full.struct_size = sizeof full;
    result_out(full, result);
    return status;
}

ABIC_API int abic_decoder_verdict(const abic_decoder *decoder, uint64_t size, int64_t encoded, int same,
                                  abic_verify_result *result) {
    if (decoder == nullptr || result == nullptr || (encoded >= 0 && static_cast<uint64_t>(encoded) > size))
        return ABIC_ERROR_ARGUMENT;
    if (result->struct_size == 0) return ABIC_ERROR_ARGUMENT;
    // After finish every row is out; before it, the rows still to come have not run out yet.
    const uint32_t rows = abic_decoder_rows(decoder);
    const uint32_t ran_out_row = abic_decoder_ran_out_row(decoder);
    if (ran_out_row > rows) return ABIC_ERROR_STATE;
    const int depth = abic_library::decoder_depth(decoder);
    const auto lines = static_cast<uint32_t>(depth == 4 ? 4 * rows : rows);
    // The encoder was given the decoder's own rows; every byte it made was the stream's or not.
    const StreamShows shows{static_cast<int32_t>(abic_library::decoder_ran_out_line(decoder)),
                            abic_decoder_unread(decoder), static_cast<int32_t>(lines)};
    abic_verify_result full{};
    const int status =
        verdict(size, encoded, same != 0, lines, rows, depth, shows, same != 0 ? int64_t{lines} : -1, &full);
    if (status == ABIC_OK) full.first_difference = full.encoded_size;
    full.struct_size = sizeof full;
    result_out(full, result);
    return status;
}

ABIC_API int abic_decoder_prove(const abic_decoder *decoder, uint64_t size, abic_verify_result *result) {
    if (decoder == nullptr || result == nullptr) return ABIC_ERROR_ARGUMENT;
    if (result->struct_size == 0) return ABIC_ERROR_ARGUMENT;
    abic_library::RowProof proof{};
    if (const int status = abic_library::decoder_row_proof(decoder, &proof); status != ABIC_OK) return status;
    const uint32_t rows = abic_decoder_rows(decoder);
    const int depth = abic_library::decoder_depth(decoder);
    const auto lines = static_cast<uint32_t>(depth == 4 ? 4 * rows : rows);
    const StreamShows shows{static_cast<int32_t>(abic_library::decoder_ran_out_line(decoder)),
                            abic_decoder_unread(decoder), static_cast<int32_t>(lines)};
    // As the row encoder: no longer than the stream, nor (the format's limit) than the padded rows.
    const uint64_t limit = std::min<uint64_t>(size, proof.stream_limit);
    // A decoder stopped where the stream ran out has no encoding of the whole image to compare.
    const int64_t length = proof.finished && static_cast<uint64_t>(proof.encoded) <= limit ? proof.encoded : -1;
    abic_verify_result full{};
    const int status =
        verdict(size, length, proof.same && length >= 0, lines, rows, depth, shows, proof.differs_line, &full);
    full.first_difference = std::min(proof.common, limit);
    full.struct_size = sizeof full;
    result_out(full, result);
    return status;
}

}  // extern "C"
