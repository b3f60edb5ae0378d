/* abic.h: ABIC streams (an adaptive binary arithmetic code for bilevel and 16-level images), coded in plain memory.
 *
 * An ABIC stream is the coded image alone: no header, no size, no end marker.
 * It decodes only with the width, height and depth it was encoded with, so
 * those travel beside it (a manifest, a database row). Because the coder is
 * exact, re-encoding decoded pixels gives the stream back byte for byte only
 * at the right size: abic_verify proves a decode, abic_probe finds a lost size.
 *
 * Pixels. Rows lie `stride` bytes apart (any stride of at least a row's bytes).
 *   depth 1 (bilevel): 1 bit per pixel, the most significant bit of a byte the
 *     leftmost pixel, a set bit black; a row is (width + 7) / 8 bytes.
 *   depth 4 (16 levels): 4 bits per pixel, the high nibble the left pixel; a row
 *     is (width + 1) / 2 bytes. The codec keeps the values 0 to 15 as they are;
 *     the abic program and the Python package store gray levels, 0 black, 15 white.
 * Bits and bytes after a row's last pixel are padding: encoders never read them,
 * decoders clear them.
 *
 * Errors. Every call returns 0 or a size on success, a negative ABIC_ERROR_*
 * on failure. Every size is checked before use; nothing is written past a
 * capacity or past the image. Calls keep no global state: any number may run
 * at once on different threads, each with its own buffers and objects.
 *
 * Memory. The caller owns every buffer. The streaming objects are the only
 * allocations, made by their _create call and released by their _free call.
 */
#ifndef ABIC_H
#define ABIC_H

#include <stddef.h>
#include <stdint.h>

#define ABIC_VERSION_MAJOR 1
#define ABIC_VERSION_MINOR 0
#define ABIC_VERSION_PATCH 0
#define ABIC_VERSION_STRING "1.0.0"
/* The ABI's version: the SONAME is libabic.so.ABIC_API_VERSION. */
#define ABIC_API_VERSION 1

#if defined(ABIC_BUILDING) && defined(__GNUC__)
#define ABIC_API __attribute__((visibility("default")))
#else
#define ABIC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Errors ------------------------------------------------------------------------------ */

enum {
    ABIC_OK = 0,
    ABIC_ERROR_ARGUMENT = -1,       /* a null pointer, a depth other than 1 or 4, a zero width or
                                       height, a stride shorter than a row */
    ABIC_ERROR_TOO_LARGE = -2,      /* the image's planes exceed the format's 32-bit sizes */
    ABIC_ERROR_DST_TOO_SMALL = -3,  /* the stream does not fit the destination's capacity */
    ABIC_ERROR_INCOMPRESSIBLE = -4, /* the stream would be longer than the uncompressed planes,
                                       which the format cannot store */
    ABIC_ERROR_TRUNCATED = -5,      /* the stream ran out before the image's last pixel: it is cut
                                       short or of another size (the pixels are still written) */
    ABIC_ERROR_MISMATCH = -6,       /* the stream is not the encoding of these pixels */
    ABIC_ERROR_NO_MEMORY = -7,
    ABIC_ERROR_STATE = -8,  /* a streaming call out of order (a row past the height,
                               finish before the last row, a call after an error) */
    ABIC_ERROR_STOPPED = -9 /* a callback asked to stop */
};

/* "ABIC_ERROR_TRUNCATED" and so on; "ABIC_OK" for 0 and non-negative values; "unknown" otherwise. */
ABIC_API const char *abic_error_name(int code);
/* One sentence for people: "the stream ran out before the image's last pixel". */
ABIC_API const char *abic_error_message(int code);
/* ABIC_VERSION_STRING of the library that is running. */
ABIC_API const char *abic_version(void);

/* ---- Whole images ------------------------------------------------------------------------ */

/* The largest stream abic_encode writes for such an image, the format's own limit: the size of
 * the uncompressed planes as the module's file filter stores them, rows padded to 4 bytes:
 * 4 * ((width + 31) / 32) * height bytes for depth 1, four times that for depth 4. An image whose
 * stream would be longer cannot be stored in ABIC. 0 for arguments that abic_encode refuses. */
ABIC_API size_t abic_encode_bound(uint32_t width, uint32_t height, int depth);

/* Encodes an image into dst. Returns the stream's length, or ABIC_ERROR_DST_TOO_SMALL when it does
 * not fit `capacity` (below the bound), ABIC_ERROR_INCOMPRESSIBLE when it would exceed the bound
 * (dst then holds no stream), or another error. */
ABIC_API int64_t abic_encode(void *dst, size_t capacity, const void *pixels, size_t stride, uint32_t width,
                             uint32_t height, int depth);

/* Decodes a stream into the caller's pixels (height rows of `stride` bytes, padding cleared).
 * Returns 0, or ABIC_ERROR_TRUNCATED when the stream ran out before the last pixel: a stream of
 * this size never does, so it is cut short or of another size. Its pixels are written all the same
 * (the missing bytes read as 0); abic_verify says which rows to trust. */
ABIC_API int abic_decode(void *pixels, size_t stride, const void *stream, size_t size, uint32_t width, uint32_t height,
                         int depth);

/* ---- Verification ------------------------------------------------------------------------ */

enum {
    ABIC_EXACT = 0,          /* the stream is the encoding of these pixels and nothing more */
    ABIC_EXACT_TRAILING = 1, /* the encoding is the start of the stream; `trailing` bytes follow it */
    ABIC_NOT_THIS_IMAGE = 2  /* the stream is not the encoding of an image of this size and depth */
};

enum {
    ABIC_REASON_NONE = 0,       /* exact */
    ABIC_REASON_RAN_OUT = 1,    /* the stream ran out at plane line `ran_out_line` of `lines`:
                                   cut short, or a wrong size */
    ABIC_REASON_MORE_LINES = 2, /* after the last line `unread` bytes were left that are not the
                                   encoding's: the stream holds more lines, or is of another size */
    ABIC_REASON_DIFFERS = 3     /* it does not fit this width or depth (or it is damaged) */
};

typedef struct abic_verify_result {
    int verdict;           /* ABIC_EXACT, ABIC_EXACT_TRAILING or ABIC_NOT_THIS_IMAGE */
    int reason;            /* ABIC_REASON_*: what the stream shows when it is not this image */
    uint64_t encoded_size; /* the length of the pixels' encoding (0 when it does not fit the stream) */
    uint64_t trailing;     /* ABIC_EXACT_TRAILING: bytes after the encoding */
    uint32_t lines;        /* plane lines of the image: height, or 4 * height for depth 4 */
    uint32_t ran_out_line; /* the first plane line (from 0) decoded with bytes past the end;
                              `lines` when the stream never ran out */
    uint32_t trusted_rows; /* image rows decoded entirely from bytes of the stream, so the same as
                              the writer's when the stream was only cut short: the first
                              trusted_rows rows (for depth 4, rows whose four planes were
                              decoded before the stream ran out); height when it never ran out */
    uint64_t unread;       /* bytes the decoder never took */
} abic_verify_result;

/* Proves that `stream` is the encoding of the decoded `pixels` at this size and depth, by encoding
 * the pixels and comparing. Costs about one encode, and one decode more when it fails (to say why).
 * Returns 0 for ABIC_EXACT and ABIC_EXACT_TRAILING, ABIC_ERROR_MISMATCH when not this image, or
 * another error for bad arguments; *result is filled in every case but the last. */
ABIC_API int abic_verify(const void *stream, size_t size, const void *pixels, size_t stride, uint32_t width,
                         uint32_t height, int depth, abic_verify_result *result);

/* ---- Finding a lost size ----------------------------------------------------------------- */

/* Whether the bytes could come from an encoder: the length of their longest start that an encoder
 * could have written. `size` when every byte could be an encoder's (which proves nothing: most
 * byte strings could); less when the byte at that offset could not be: after an 0xFF the encoder
 * writes only 0x00 to 0x8F. An encoding in these bytes (a stream followed by padding) ends at or
 * before that offset, and an exact stream holds no such byte at all. Negative for a null stream. */
ABIC_API int64_t abic_check_bytes(const void *stream, size_t size);

enum {
    ABIC_CANDIDATE_DEGENERATE = 1, /* a shape no page has (width 1 or 2, or one side more than 100
                                      times the other): a stream can match such a size by
                                      coincidence. Listed after every other candidate. */
    ABIC_CANDIDATE_AMBIGUOUS = 2   /* one of a 16-level W x H and a bilevel W x 4H reading of the
                                      stream that stay equally plausible: a person must choose */
};

typedef struct abic_candidate {
    uint32_t width;
    uint32_t height;   /* rows of the image: for depth 4 a quarter of the stream's plane lines */
    int depth;         /* 1 or 4 */
    uint32_t flags;    /* ABIC_CANDIDATE_* */
    double score;      /* 0..1, how much the pixels look like an image of this depth; candidates
                          are listed best first */
    uint64_t trailing; /* bytes after the encoding (padding); 0 when the stream is exactly it */
} abic_candidate;

enum {
    ABIC_PROBE_NO_LANES = 1,  /* the probe's AVX-512 lanes off (the candidates are the same) */
    ABIC_PROBE_NO_SETTLED = 2 /* no settled lines computed without the decoder (the same too) */
};

/* Options of abic_probe. Set struct_size to sizeof(abic_probe_options), or call
 * abic_probe_options_init, which also sets the defaults (zeros). */
typedef struct abic_probe_options {
    size_t struct_size;
    uint32_t min_width;  /* 0: 1 */
    uint32_t max_width;  /* 0: 16384 */
    int depth;           /* 0: both depths; 1 or 4: that depth only */
    int first;           /* nonzero: stop at the first exact match of a plausible shape */
    uint64_t max_pixels; /* 0: 2^30; a width is given up past this many plane pixels */
    unsigned threads;    /* 0 or 1: the calling thread alone; more: that many threads */
    /* Called now and then from the calling thread; a nonzero result stops the search
     * (ABIC_ERROR_STOPPED). May be null. */
    int (*progress)(void *user, uint32_t widths_done, uint32_t widths_total);
    void *user;
    int padding;    /* 0: when no plausible size is exact, also sizes whose encoding is followed by
                       padding (zeros or other bytes, `trailing` of them); 1: exact sizes only */
    unsigned flags; /* ABIC_PROBE_* (for tests and measurements) */
} abic_probe_options;

/* Results of abic_probe. Set struct_size to sizeof(abic_probe_result) (abic_probe_result_init). */
typedef struct abic_probe_result {
    size_t struct_size;
    size_t count; /* candidates found; only the first `capacity` (best first) are stored */
    int blank;    /* nonzero: an all-white image of blank_pixels plane pixels, which any
                     width and height of that product encode alike; the candidates then
                     list the common widths among them */
    uint64_t blank_pixels;
    int ambiguous;          /* nonzero: the best candidate is ABIC_CANDIDATE_AMBIGUOUS, and so is
                               the other reading, listed among the candidates */
    uint64_t checked_bytes; /* abic_check_bytes of the stream: below the size, the offset of the
                               first byte no encoder writes */
    uint64_t settled_lines; /* lines the search computed as settled lines */
} abic_probe_result;

ABIC_API void abic_probe_options_init(abic_probe_options *options);
ABIC_API void abic_probe_result_init(abic_probe_result *result);

/* Every width, height and depth whose encoding is exactly `stream`, or (options->padding 0, when no
 * plausible size is exact) the start of it. Common scanning and fax widths are tried first
 * (abic_probe_order), then every other width from min_width to max_width. A width is ruled out only
 * by a decode that consumed the stream with no match at any line count, or by a byte no encoder
 * writes (abic_check_bytes), which rules out every size at once. `options` may be null (the
 * defaults). Returns 0 (also when nothing matched: result->count is then 0), ABIC_ERROR_ARGUMENT
 * for a struct_size of 0. */
ABIC_API int abic_probe(const void *stream, size_t size, const abic_probe_options *options, abic_candidate *candidates,
                        size_t capacity, abic_probe_result *result);

/* The exact matches at one width, unranked (score 0): depth 1 at every matching line count L, and
 * depth 4 with L / 4 rows where 4 divides L (`depth` 0 for both). *count may exceed capacity. For
 * callers that spread the widths over workers of their own (a browser's Web Workers), with
 * abic_probe_rank to order what they found. Returns 0 or an error. */
ABIC_API int abic_probe_width(const void *stream, size_t size, uint32_t width, int depth, uint64_t max_pixels,
                              abic_candidate *candidates, size_t capacity, size_t *count);
/* The same, and the matches whose encoding padding follows (`trailing` > 0), as abic_probe's second
 * search finds them: one decode and one encode of the stream at that width. */
ABIC_API int abic_probe_width_padded(const void *stream, size_t size, uint32_t width, int depth, uint64_t max_pixels,
                                     abic_candidate *candidates, size_t capacity, size_t *count);

/* Whether the stream is an all-white image; *pixels then holds its plane pixel count. */
ABIC_API int abic_probe_blank(const void *stream, size_t size, uint64_t max_pixels, uint64_t *pixels);

/* Scores, flags and sorts candidates best first, as abic_probe lists them (decodes each again):
 * plausible shapes before degenerate ones, exact streams before padded ones, then by score. */
ABIC_API int abic_probe_rank(const void *stream, size_t size, abic_candidate *candidates, size_t count);

/* The order in which abic_probe tries widths from min_width to max_width: the common widths of
 * scanning and fax first, then the rest in increasing order. Fills up to `capacity` widths and
 * returns how many there are in all. */
ABIC_API size_t abic_probe_order(uint32_t min_width, uint32_t max_width, uint32_t *order, size_t capacity);

/* ---- Line by line, in constant memory (bilevel) ------------------------------------------ */

/* Each object holds a few rows and a few kilobytes of stream, whatever the height. A call refused
 * with ABIC_ERROR_ARGUMENT, or with ABIC_ERROR_STATE for coming out of order, changes nothing;
 * after any other error every call but _free returns ABIC_ERROR_STATE. */

/* Receives stream bytes as the encoder makes them; nonzero stops the encoder (ABIC_ERROR_STOPPED). */
typedef int (*abic_write_fn)(void *user, const uint8_t *bytes, size_t size);
/* Receives each decoded row ((width + 7) / 8 bytes, padding cleared) in order, from row 0;
 * nonzero stops the decoder (ABIC_ERROR_STOPPED). */
typedef int (*abic_row_fn)(void *user, uint32_t row, const uint8_t *pixels);

typedef struct abic_encoder abic_encoder;

/* An encoder for a bilevel image of this size; null for bad arguments or no memory. */
ABIC_API abic_encoder *abic_encoder_create(uint32_t width, uint32_t height, abic_write_fn write, void *user);
/* Codes the next row ((width + 7) / 8 bytes). ABIC_ERROR_INCOMPRESSIBLE once the stream exceeds
 * abic_encode_bound (what was written is then no stream). */
ABIC_API int abic_encoder_put_row(abic_encoder *encoder, const void *row);
/* After the last row: ends the stream. Returns the stream's length, or an error. */
ABIC_API int64_t abic_encoder_finish(abic_encoder *encoder);
ABIC_API void abic_encoder_free(abic_encoder *encoder);

typedef struct abic_decoder abic_decoder;

/* A decoder for a bilevel stream of this size; null for bad arguments or no memory. */
ABIC_API abic_decoder *abic_decoder_create(uint32_t width, uint32_t height, abic_row_fn row, void *user);
/* Takes the next piece of the stream, of any size, and hands out every row it now surely holds
 * (a row waits until the bytes that could be its own are in, or for finish). Bytes fed after the
 * last row has been handed out are ignored. */
ABIC_API int abic_decoder_feed(abic_decoder *decoder, const void *bytes, size_t size);
/* The stream has ended: hands out the remaining rows. Returns 0, or ABIC_ERROR_TRUNCATED when the
 * stream ran out before the last pixel (every row is handed out all the same). Bytes after the
 * last row's are not examined (abic_verify tells an exact stream). */
ABIC_API int abic_decoder_finish(abic_decoder *decoder);
/* Rows handed out so far. */
ABIC_API uint32_t abic_decoder_rows(const abic_decoder *decoder);
/* The first row decoded with bytes past the end of the stream (read as 0), or the height while it
 * has not run out: the rows before it come from the stream's bytes alone (abic_verify_result's
 * ran_out_line and trusted_rows). Rows handed out by feed never run out; a row callback may ask. */
ABIC_API uint32_t abic_decoder_ran_out_row(const abic_decoder *decoder);
/* After finish: the bytes fed (those ignored after the last row included) that no row needed
 * (abic_verify_result's unread). */
ABIC_API uint64_t abic_decoder_unread(const abic_decoder *decoder);
/* After finish: abic_verify's verdict on the `size` bytes fed, for a caller that proves a decode
 * line by line, handing each row to an abic_encoder and comparing its bytes with the stream's as
 * they come (stopping it once they outgrow the stream). `encoded` is abic_encoder_finish's result
 * (an error when the encoding outgrew the stream or the format, or was stopped), `same` nonzero
 * when every byte it made was the stream's. Returns and fills *result as abic_verify does;
 * ABIC_ERROR_ARGUMENT for a null pointer or an encoding longer than `size`, ABIC_ERROR_STATE
 * while rows are still to come (before finish). */
ABIC_API int abic_decoder_verdict(const abic_decoder *decoder, uint64_t size, int64_t encoded, int same,
                                  abic_verify_result *result);
ABIC_API void abic_decoder_free(abic_decoder *decoder);

#ifdef __cplusplus
}
#endif

#endif /* ABIC_H */
