/* The PDF writer and reader as a library of its own, libabic_pdf.so, beside the module: qpdf and the
 * cryptography libraries it brings take about 5 ms to load and start, which every run of the
 * program would pay if it were linked in. The program loads it with dlopen when it first writes a
 * PDF (pdf_loader.cpp) or reads one (pdf_pages.cpp).
 *
 * Across dlopen only C passes: plain structs of fixed-width fields, pointers with their lengths,
 * functions with a context pointer, and errors as codes with C strings. The library's exports,
 * abic_pdf_writer and abic_pdf_reader, hand out their entries, whose interface version the program
 * checks before it uses anything else in them. A change to any record or function here is a new
 * interface version of its entry. */
#ifndef ABIC_PDF_PLUGIN_H
#define ABIC_PDF_PLUGIN_H

#include <stdint.h>

#if defined(__GNUC__)
#define ABIC_PDF_EXPORT __attribute__((visibility("default")))
#else
#define ABIC_PDF_EXPORT
#endif

/* The version of the records and functions below. */
#define ABIC_PDF_INTERFACE_VERSION 2
/* The library's file beside the program, and its one export. */
#define ABIC_PDF_LIBRARY "libabic_pdf.so"
#define ABIC_PDF_ENTRY "abic_pdf_writer"
/* The resolution of a page that records none, which sizes it. */
#define ABIC_PDF_DEFAULT_DPI 200

#ifdef __cplusplus
extern "C" {
#endif

/* What a page will be, known before its pixels are. */
typedef struct PdfPageShape {
    int32_t width;
    int32_t height;
    int32_t depth; /* 1 (bilevel) or 4 (16 levels) */
    double dpi_x;  /* 0: none known (ABIC_PDF_DEFAULT_DPI) */
    double dpi_y;
} PdfPageShape;

/* The coded data of a page's image, the program's until it is asked for the next page: the bytes
 * that the image stream holds, written as they are. For a bilevel page its CCITT Group 4 code
 * (K = -1, 1 bits black), for a 16-level page its rows of 4-bit samples (the high nibble leftmost,
 * 0 black, 15 white, each row from a byte) under zlib's Flate. */
typedef struct PdfPageData {
    const uint8_t *bytes;
    uint64_t size;
} PdfPageData;

/* The program's pages, a context and its functions. `shape` tells page `index` (from 0) of
 * `count`; `data` loads and codes it, returning 0, or nonzero when the page cannot be had (the
 * program notes why itself, and the page is left empty). */
typedef struct PdfPages {
    void *context;
    uint64_t count;
    void (*shape)(void *context, uint64_t index, PdfPageShape *shape);
    int32_t (*data)(void *context, uint64_t index, PdfPageData *data);
} PdfPages;

/* What the library hands out. `write` writes a PDF of every page into the open, empty file `fd`
 * (which it leaves open), a page per page, each one image filling it, sized by its resolution;
 * it returns 0, or nonzero with the reason in `why`, a C string of at most `why_size` bytes with
 * its terminating 0, when the file itself cannot be written. */
typedef struct PdfWriterEntry {
    uint32_t interface_version; /* ABIC_PDF_INTERFACE_VERSION */
    int32_t (*write)(int32_t fd, const PdfPages *pages, char *why, uint64_t why_size);
} PdfWriterEntry;

ABIC_PDF_EXPORT const PdfWriterEntry *abic_pdf_writer(void);

/* ---- Reading: each page's image as it is stored, or why it is to be rendered ----
 * The reader is a second export with a version of its own (ABIC_PDF_READER_VERSION), so that the
 * writer's records stay as they are. */
#define ABIC_PDF_READER_VERSION 1
#define ABIC_PDF_READER_ENTRY "abic_pdf_reader"

/* What a page is. */
#define ABIC_PDF_PAGE_RENDER 0  /* not one image as stored: `note` says why; render it */
#define ABIC_PDF_PAGE_SAMPLES 1 /* rows of samples, as the stream's filters decode them */
#define ABIC_PDF_PAGE_CCITT 2   /* the CCITT fax code, as stored */

/* A page's one image. Samples: `height` rows of `width` pixels of `components` (1 gray or 3 RGB)
 * samples of `bits` (1, 2, 4, 8 or 16) each, a row starting on a byte, the most significant bit
 * first. CCITT: the code of `width` x `height` pixels, `ccitt_k` < 0 for Group 4, 0 for Group 3
 * one-dimensional, > 0 for Group 3 two-dimensional; as the code runs, a black pixel is black.
 * `inverted` folds the image's /Decode array, its /ImageMask and the code's /BlackIs1 into one:
 * 0 when the lowest sample is black (DeviceGray as it is), 1 when it is white; for CCITT code,
 * 1 when a black run of the code shows white. `dpi_x`, `dpi_y`: the image's pixels per inch as
 * the page draws it (ABIC_PDF_PAGE_RENDER: 0). `page_width`, `page_height`: the page as shown, in
 * points (its crop box, turned by /Rotate). `bytes` stay the reader's until its next call. */
typedef struct PdfStoredImage {
    int32_t kind;
    uint32_t width;
    uint32_t height;
    int32_t components;
    int32_t bits;
    int32_t inverted;
    int32_t ccitt_k;
    int32_t ccitt_byte_align;
    double dpi_x;
    double dpi_y;
    double page_width;
    double page_height;
    const uint8_t *bytes;
    uint64_t size;
    char note[256]; /* what the image is ("a CCITT Group 4 image"), or why the page is rendered */
} PdfStoredImage;

typedef struct PdfDocument PdfDocument;

/* `open` reads the document at `path` (0, or nonzero with `why`); `pages` counts its pages;
 * `page` describes page `index` (from 0) in `image`, refusing (nonzero, with `why`) a stored
 * image of more than `max_pixels` pixels or one whose data cannot be decoded; `close` frees it. */
typedef struct PdfReaderEntry {
    uint32_t interface_version; /* ABIC_PDF_READER_VERSION */
    int32_t (*open)(const char *path, PdfDocument **document, char *why, uint64_t why_size);
    uint64_t (*pages)(const PdfDocument *document);
    int32_t (*page)(PdfDocument *document, uint64_t index, uint64_t max_pixels, PdfStoredImage *image, char *why,
                    uint64_t why_size);
    void (*close)(PdfDocument *document);
} PdfReaderEntry;

ABIC_PDF_EXPORT const PdfReaderEntry *abic_pdf_reader(void);

#ifdef __cplusplus
}
#endif

#endif /* ABIC_PDF_PLUGIN_H */
