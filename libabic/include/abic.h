/* abic.h: ABIC streams (an adaptive binary arithmetic code for bilevel and 16-level images), coded in plain memory.
 *
 * An ABIC stream is the coded image alone: no header, no size, no end marker.
 * It decodes only with the width, height and depth it was encoded with, so
 * those travel beside it (a manifest, a database row). Because the coder is
 * exact, re-encoding decoded pixels gives the stream back byte for byte only
 * at the right size: abic_verify proves a decode, abic_probe finds a lost size.
 *
 * Pixels. Rows lie `stride` bytes apart (any stride of at least a row's bytes), from the first row
 *   at `pixels` down to the last at pixels + stride * (height - 1), so that the rows span
 *   stride * (height - 1) + (a row's bytes) bytes. Rows run top to bottom at increasing addresses
 *   only: a negative stride (a bottom-up bitmap's, cast to size_t) is refused with
 *   ABIC_ERROR_ARGUMENT, as is any stride whose span does not fit size_t or the address space.
 *   A bottom-up bitmap is coded with the line-by-line coders, one row at a time.
 *   depth 1 (bilevel): 1 bit per pixel, the most significant bit of a byte the
 *     leftmost pixel, a set bit black; a row is (width + 7) / 8 bytes.
 *   depth 4 (16 levels): 4 bits per pixel, the high nibble the left pixel; a row
 *     is (width + 1) / 2 bytes. The codec keeps the values 0 to 15 as they are: what they
 *     mean (which is black) is the caller's.
 * Bits and bytes after a row's last pixel are padding: encoders never read them,
 * decoders clear them.
 *
 * Errors. Every call returns 0 or a size on success, a negative ABIC_ERROR_*
 * on failure. Every size is checked before use; nothing is read or written
 * past a capacity or past the image. No call ends the process or prints: the
 * codec's consistency checks return errors (ABIC_ERROR_STATE).
 *
 * Threads. Any number of calls may run at once on different threads, each
 * with its own buffers and objects. No call reads or writes state outside its
 * arguments and the objects it is given, with exceptions that change no
 * result: the processor's instruction sets, read once on first use (thread-safe
 * constants), and the probe's switches and counters for the project's own
 * tests.
 *
 * Memory. The caller owns every buffer it passes. What the library allocates
 * itself, and frees before the call returns unless it is an object:
 *   abic_encode, abic_decode (bilevel): nothing.
 *   abic_encode (16 levels): the four planes, (width + 7) / 8 * 4 * height
 *     bytes, and a packed copy of the rows when the stride is not a row's bytes.
 *   abic_decode (16 levels): the four planes, and four plane lines when the
 *     stride is not a row's bytes.
 *   abic_verify: a copy of the encoding as long as the stream (or the format's
 *     bound, if less), two plane lines, and at 16 levels what abic_encode takes.
 *   the line-by-line objects: a few rows and a few kilobytes of stream, made by
 *     their _create call and released by their _free call.
 *   abic_probe and its building blocks: rows and lines for each width tried,
 *     and its threads.
 * The _ex calls (and the line-by-line objects' _create_ex) take every block
 * they need from the caller's allocator when abic_options gives one, and none
 * of their own.
 */
#ifndef ABIC_H
#define ABIC_H

#include <stddef.h>
#include <stdint.h>

/* The release's version: these three numbers are its one place. The build reads them, and a test
 * checks that the Python package and the web tests' package.json give the same. */
#define ABIC_VERSION_MAJOR 2
#define ABIC_VERSION_MINOR 0
#define ABIC_VERSION_PATCH 0
/* One number for #if and comparisons: major * 10000 + minor * 100 + patch (10203 for 1.2.3). */
#define ABIC_VERSION_NUMBER (ABIC_VERSION_MAJOR * 10000 + ABIC_VERSION_MINOR * 100 + ABIC_VERSION_PATCH)
#define ABIC_QUOTE(text) #text
#define ABIC_EXPAND_AND_QUOTE(text) ABIC_QUOTE(text)
/* "1.0.0" */
#define ABIC_VERSION_STRING ABIC_EXPAND_AND_QUOTE(ABIC_VERSION_MAJOR.ABIC_VERSION_MINOR.ABIC_VERSION_PATCH)
/* The ABI's version: the SONAME is libabic.so.ABIC_API_VERSION. */
#define ABIC_API_VERSION 2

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
                                       height, a stride shorter than a row or whose rows' span
                                       overflows (see Pixels) */
    ABIC_ERROR_TOO_LARGE = -2,      /* the image's planes exceed the format's 32-bit sizes, or its
                                       pixels the call's max_pixels */
    ABIC_ERROR_DST_TOO_SMALL = -3,  /* the output does not fit the destination's capacity: the
                                       stream (abic_encode) or the rows' span (abic_decode) */
    ABIC_ERROR_INCOMPRESSIBLE = -4, /* the stream would be longer than the uncompressed planes,
                                       which the format cannot store */
    ABIC_ERROR_TRUNCATED = -5,      /* the stream ran out before the image's last pixel: it is cut
                                       short or of another size (the pixels are still written) */
    ABIC_ERROR_MISMATCH = -6,       /* the stream is not the encoding of these pixels */
    ABIC_ERROR_NO_MEMORY = -7,
    ABIC_ERROR_STATE = -8,  /* a streaming call out of order (a row past the height,
                               finish before the last row, a call after an error), or a
                               consistency check of the codec that failed */
    ABIC_ERROR_STOPPED = -9 /* a callback asked to stop */
};

/* "ABIC_ERROR_TRUNCATED" and so on; "ABIC_OK" for 0 and non-negative values; "unknown" otherwise. */
ABIC_API const char *abic_error_name(int code);
/* One sentence for people: "the stream ran out before the image's last pixel". */
ABIC_API const char *abic_error_message(int code);
/* ABIC_VERSION_STRING of the library that is running. */
ABIC_API const char *abic_version(void);
/* ABIC_VERSION_NUMBER of the library that is running: a program may check it against the header
 * it was built with. */
ABIC_API unsigned abic_version_number(void);

/* ---- Options of the whole-image calls ---------------------------------------------------- */

/* The pixel limit of abic_decode and abic_verify unless the options raise it: 2^30 pixels (a 1 Gb
 * bilevel image, such as 32768 x 32768), against a mistyped size. */
#define ABIC_DEFAULT_MAX_PIXELS ((uint64_t)1 << 30)

/* What the _ex calls take beside their arguments (null: the defaults). A struct that can grow:
 * abic_options_init sets struct_size to sizeof (abic_options) and every field to its default; the
 * library reads only the fields that fit in struct_size (those past it keep their defaults), and
 * refuses a struct_size of 0 with ABIC_ERROR_ARGUMENT. */
typedef struct abic_options {
    size_t struct_size;
    /* Decode and verify: an image of more pixels (width * height) is refused with
     * ABIC_ERROR_TOO_LARGE before any work. Default ABIC_DEFAULT_MAX_PIXELS; UINT64_MAX leaves
     * the format's own limit alone. */
    uint64_t max_pixels;
    /* Decode: 0 (the default) stops once the stream has run out before the last line, as the
     * verdict is then known (ABIC_ERROR_TRUNCATED), and clears every row after the line that
     * ran out; nonzero decodes every row all the same, the missing bytes read as 0 (to salvage). */
    int whole_image;
    /* Encode, decode and verify: called from the calling thread about every 2^20 pixels coded;
     * nonzero stops the call with ABIC_ERROR_STOPPED (a decode's rows are then partly written).
     * May be null. */
    int (*stop)(void *user);
    void *stop_user;
    /* The memory the call takes (see Memory), or both null for the library's own (operator new):
     * alloc returns a block of `size` bytes aligned for any type, as malloc's, or null
     * (ABIC_ERROR_NO_MEMORY); free releases one. Both or neither (ABIC_ERROR_ARGUMENT). */
    void *(*alloc)(void *user, size_t size);
    void (*free)(void *user, void *block);
    void *alloc_user;
} abic_options;

/* Sets struct_size and the defaults. */
ABIC_API void abic_options_init(abic_options *options);

/* ---- Whole images ------------------------------------------------------------------------ */

/* The largest stream abic_encode writes for such an image, the format's own limit: the size of
 * the uncompressed planes with their rows padded to 4 bytes:
 * 4 * ((width + 31) / 32) * height bytes for depth 1, four times that for depth 4. An image whose
 * stream would be longer cannot be stored in ABIC. 0 for arguments that abic_encode refuses. */
ABIC_API size_t abic_encode_bound(uint32_t width, uint32_t height, int depth);

/* Encodes an image into dst. Returns the stream's length, or ABIC_ERROR_DST_TOO_SMALL when it does
 * not fit `capacity` (below the bound), ABIC_ERROR_INCOMPRESSIBLE when it would exceed the bound
 * (dst then holds no stream), or another error. */
ABIC_API int64_t abic_encode(void *dst, size_t capacity, const void *pixels, size_t stride, uint32_t width,
                             uint32_t height, int depth);
/* abic_encode with options (the stop callback, the allocator). */
ABIC_API int64_t abic_encode_ex(void *dst, size_t capacity, const void *pixels, size_t stride, uint32_t width,
                                uint32_t height, int depth, const abic_options *options);

/* Decodes a stream into the caller's pixels: height rows of `stride` bytes (padding cleared) in a
 * buffer of `capacity` bytes, refused with ABIC_ERROR_DST_TOO_SMALL, before anything is written,
 * when the rows' span (stride * (height - 1) + a row's bytes) exceeds it. Images of more than
 * ABIC_DEFAULT_MAX_PIXELS pixels are refused (ABIC_ERROR_TOO_LARGE; abic_decode_ex raises it).
 * Returns 0, or ABIC_ERROR_TRUNCATED when the stream ran out before the last pixel: a stream of
 * this size never does, so it is cut short or of another size. The decode then stops at the line
 * that ran out, which costs no more than the stream's own bytes whatever size was asked: the rows
 * up to that line are written (that line with the missing bytes read as 0), the rows after it
 * cleared (at depth 4 a row holds the bits of the planes decoded, 0 for the others);
 * abic_verify says which rows to trust. The options' whole_image decodes every row instead. */
ABIC_API int abic_decode(void *pixels, size_t capacity, size_t stride, const void *stream, size_t size, uint32_t width,
                         uint32_t height, int depth);
/* abic_decode with options (the pixel limit, the whole image, the stop callback, the allocator). */
ABIC_API int abic_decode_ex(void *pixels, size_t capacity, size_t stride, const void *stream, size_t size,
                            uint32_t width, uint32_t height, int depth, const abic_options *options);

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

/* How far the rows of a verdict are the writer's. */
enum {
    ABIC_TRUST_NONE = 0,  /* no row is proved: the stream is damaged or of another size, and
                             nothing in it says where (trusted_rows is 0) */
    ABIC_TRUST_ALL = 1,   /* exact: every row is the encoding's (trusted_rows is the height) */
    ABIC_TRUST_IF_CUT = 2 /* the stream ran out, and every byte of it up to the rows before
                             that is the encoding of those rows, as in a stream that was only
                             cut short: the first trusted_rows rows are the writer's if it was
                             (a stream damaged so that it decodes consistently, or one of
                             another size that runs out, cannot be told from a cut) */
};

/* A result that can grow: abic_verify_result_init sets struct_size to sizeof
 * (abic_verify_result) and clears the rest; the library writes only the fields that fit in
 * struct_size, and refuses a struct_size of 0 with ABIC_ERROR_ARGUMENT. */
typedef struct abic_verify_result {
    size_t struct_size;
    int verdict;               /* ABIC_EXACT, ABIC_EXACT_TRAILING or ABIC_NOT_THIS_IMAGE */
    int reason;                /* ABIC_REASON_*: what the stream shows when it is not this image */
    uint64_t encoded_size;     /* the length of the pixels' encoding when it begins the stream (the
                                  exact verdicts); 0 otherwise */
    uint64_t trailing;         /* ABIC_EXACT_TRAILING: bytes after the encoding */
    uint32_t lines;            /* plane lines of the image: height, or 4 * height for depth 4 */
    uint32_t ran_out_line;     /* the first plane line (from 0) decoded with bytes past the end;
                                  `lines` when the stream never ran out */
    uint32_t trusted_rows;     /* the first trusted_rows rows of the pixels are proved as `trust`
                                  says: the height for ABIC_TRUST_ALL; for ABIC_TRUST_IF_CUT the rows
                                  decoded before the stream ran out that the pixels hold (for depth 4,
                                  rows whose four planes were decoded before it); 0 for
                                  ABIC_TRUST_NONE */
    uint64_t unread;           /* bytes the decoder never took */
    uint64_t first_difference; /* the first stream byte that no encoding of these pixels writes
                                  there: where the stream and the pixels' encoding first differ,
                                  or where the shorter of them ends (size when exact, encoded_size
                                  when bytes follow it; at most abic_encode_bound). Damage lies at
                                  or before it. abic_decoder_verdict, which sees no bytes, gives it
                                  for an exact stream alone (0 otherwise) */
    int trust;                 /* ABIC_TRUST_*: which case the verdict is */
} abic_verify_result;

/* Sets struct_size and clears the rest. */
ABIC_API void abic_verify_result_init(abic_verify_result *result);

/* Proves that `stream` is the encoding of the decoded `pixels` at this size and depth, by encoding
 * the pixels and comparing as the bytes come (the encoding stops at the first byte that differs).
 * Costs about one encode, and one decode more when it fails (to say why; the decode stops where
 * the stream runs out). Images of more than ABIC_DEFAULT_MAX_PIXELS pixels are refused
 * (ABIC_ERROR_TOO_LARGE; abic_verify_ex raises it). Returns 0 for ABIC_EXACT and
 * ABIC_EXACT_TRAILING, ABIC_ERROR_MISMATCH when not this image, or another error for bad
 * arguments; *result is filled in every case but the last. */
ABIC_API int abic_verify(const void *stream, size_t size, const void *pixels, size_t stride, uint32_t width,
                         uint32_t height, int depth, abic_verify_result *result);
/* abic_verify with options (the pixel limit, the stop callback, the allocator). */
ABIC_API int abic_verify_ex(const void *stream, size_t size, const void *pixels, size_t stride, uint32_t width,
                            uint32_t height, int depth, const abic_options *options, abic_verify_result *result);

/* Decodes a stream into the caller's pixels (as abic_decode: `capacity` bytes at `pixels`, height
 * rows of `stride` bytes) and proves it in the same pass: the decoder tracks the encoder of the
 * pixels it decodes and compares each byte that encoder writes with the stream's, so the proof
 * costs a fraction of a decode, not an encode. Fills *result as abic_verify of the decoded pixels
 * would (result->struct_size set), and returns as it does; ABIC_ERROR_DST_TOO_SMALL when the rows
 * do not fit `capacity`. `options` (null: the defaults) as abic_decode_ex takes them: the decode
 * stops where the stream ran out unless whole_image is set. */
ABIC_API int abic_decode_verify(void *pixels, size_t capacity, size_t stride, const void *stream, size_t size,
                                uint32_t width, uint32_t height, int depth, const abic_options *options,
                                abic_verify_result *result);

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
    ABIC_PROBE_NO_LANES = 1,   /* the probe's AVX-512 lanes off (the candidates are the same) */
    ABIC_PROBE_NO_SETTLED = 2, /* no settled lines computed without the decoder (the same too) */
    ABIC_PROBE_NO_PROOF = 4    /* every width decoded until its stream runs out, and its line counts
                                  that may end the stream encoded again, in place of the encoder
                                  followed beside the decoder, which rules a width out at the first
                                  byte it would write that is not the stream's (the same too) */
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

/* ---- Experimental: the probe's building blocks ------------------------------------------ */

/* Outside the stable set. abic_probe_width, abic_probe_blank, abic_probe_rank and abic_probe_order
 * serve a caller that spreads abic_probe's work over workers of its own (the browser page's Web
 * Workers); their arguments and results may change in any release, minor ones included, and
 * programs that need a stable call use abic_probe. Everything else in this header is stable: it
 * keeps its meaning and its ABI (the symbols of ABIC_2) within major version 2. */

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

/* ---- Line by line ------------------------------------------------------------------------ */

/* Memory. A bilevel coder holds a few rows and a few kilobytes of stream, whatever the height. A
 * 16-level stream codes the image's four Gray-coded bit planes one after another, plane 0's line of
 * every row before plane 1's (W x 4H plane lines), so its coders hold planes: a 16-level encoder
 * keeps planes 1 to 3 of the rows given until finish codes them, 3 * ((width + 7) / 8) bytes a row
 * (allocated at create for a known height; for an unknown one, in blocks of 256 KiB as the rows
 * come), and a 16-level decoder keeps planes 0 to 2, 3 * ((width + 7) / 8) * height bytes
 * allocated at create, and hands out its rows only once the stream's last quarter (plane 3) comes.
 * A call refused with ABIC_ERROR_ARGUMENT, with ABIC_ERROR_STATE for coming out of order, or a
 * row refused with ABIC_ERROR_TOO_LARGE, changes nothing; after any other error every call but
 * _free returns ABIC_ERROR_STATE. */

/* Receives stream bytes as the encoder makes them; nonzero stops the encoder (ABIC_ERROR_STOPPED). */
typedef int (*abic_write_fn)(void *user, const uint8_t *bytes, size_t size);
/* Receives each decoded row (a row's bytes, as in Pixels above, padding cleared) in order, from
 * row 0; nonzero stops the decoder (ABIC_ERROR_STOPPED). */
typedef int (*abic_row_fn)(void *user, uint32_t row, const uint8_t *pixels);

typedef struct abic_encoder abic_encoder;

/* An encoder for an image of this width and depth (1 or 4); null for bad arguments or no memory.
 * `height` 0 is an unknown height (a scanner that learns the page's length at its end): finish then
 * ends the image after the rows given. Either way the stream is abic_encode's of those rows. */
ABIC_API abic_encoder *abic_encoder_create_depth(uint32_t width, uint32_t height, int depth, abic_write_fn write,
                                                 void *user);
/* abic_encoder_create_depth(width, height, 1, write, user): a bilevel encoder. */
ABIC_API abic_encoder *abic_encoder_create(uint32_t width, uint32_t height, abic_write_fn write, void *user);
/* abic_encoder_create_depth with the allocator of `options` (the other fields are not read): the object
 * and its blocks come from it and go back to it at _free. Null also for options that abic_decode_ex
 * refuses. */
ABIC_API abic_encoder *abic_encoder_create_ex(uint32_t width, uint32_t height, int depth, abic_write_fn write,
                                              void *user, const abic_options *options);
/* Codes the next row (a row's bytes). ABIC_ERROR_INCOMPRESSIBLE once the stream exceeds
 * abic_encode_bound (what was written is then no stream). A row past a known height is refused
 * with ABIC_ERROR_STATE, and a row of an unknown height past the format's 32-bit sizes with
 * ABIC_ERROR_TOO_LARGE; either changes nothing (finish still ends the image of the rows given). */
ABIC_API int abic_encoder_put_row(abic_encoder *encoder, const void *row);
/* After the last row (a known height), or after any row (an unknown one): ends the stream, coding
 * first a 16-level image's planes 1 to 3. Returns the stream's length, or an error:
 * ABIC_ERROR_STATE before the last row of a known height or before any row. With an unknown height
 * abic_encode_bound is known only now: a stream past the bound of the rows given ends with
 * ABIC_ERROR_INCOMPRESSIBLE here (what was written is then no stream). */
ABIC_API int64_t abic_encoder_finish(abic_encoder *encoder);
ABIC_API void abic_encoder_free(abic_encoder *encoder);

typedef struct abic_decoder abic_decoder;

/* A decoder for a stream of this size and depth (1 or 4); null for bad arguments or no memory. */
ABIC_API abic_decoder *abic_decoder_create_depth(uint32_t width, uint32_t height, int depth, abic_row_fn row,
                                                 void *user);
/* abic_decoder_create_depth(width, height, 1, row, user): a bilevel decoder. */
ABIC_API abic_decoder *abic_decoder_create(uint32_t width, uint32_t height, abic_row_fn row, void *user);
/* abic_decoder_create_depth with the allocator of `options`, as abic_encoder_create_ex. */
ABIC_API abic_decoder *abic_decoder_create_ex(uint32_t width, uint32_t height, int depth, abic_row_fn row, void *user,
                                              const abic_options *options);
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
 * trusted_rows; for depth 4, 0 unless the stream ran out in plane 3). Rows handed out by feed
 * never run out; a row callback may ask. */
ABIC_API uint32_t abic_decoder_ran_out_row(const abic_decoder *decoder);
/* After finish: the bytes fed (those ignored after the last row included) that no row needed
 * (abic_verify_result's unread). */
ABIC_API uint64_t abic_decoder_unread(const abic_decoder *decoder);
/* After finish: abic_verify's verdict on the `size` bytes fed, for a caller that proves a decode
 * line by line, handing each row to an abic_encoder and comparing its bytes with the stream's as
 * they come (stopping it once they outgrow the stream). `encoded` is abic_encoder_finish's result
 * (an error when the encoding outgrew the stream or the format, or was stopped), `same` nonzero
 * when every byte it made was the stream's: the rows before the one that ran out are proved
 * (ABIC_TRUST_IF_CUT) only then. Also once a row callback has stopped the decoder at the row
 * where the stream ran out (abic_decoder_ran_out_row), the verdict being known then; `lines` is
 * the rows handed out. Returns and fills *result as abic_verify does (result->struct_size set);
 * ABIC_ERROR_ARGUMENT for a null pointer, a struct_size of 0 or an encoding longer than `size`,
 * ABIC_ERROR_STATE while rows are still to come (before finish). */
ABIC_API int abic_decoder_verdict(const abic_decoder *decoder, uint64_t size, int64_t encoded, int same,
                                  abic_verify_result *result);
/* After finish: the verdict on the `size` bytes fed, proved by the decoder itself: it tracks the
 * encoder of the rows it decodes and compares each byte that encoder writes with the stream's, so
 * no abic_encoder is needed. Returns and fills *result as abic_verify does; ABIC_ERROR_STATE
 * before finish (or after a failed call). */
ABIC_API int abic_decoder_prove(const abic_decoder *decoder, uint64_t size, abic_verify_result *result);
ABIC_API void abic_decoder_free(abic_decoder *decoder);

#ifdef __cplusplus
}
#endif

#endif /* ABIC_H */
