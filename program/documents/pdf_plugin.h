/* The PDF writer as a library of its own, libabic_pdf.so, beside the module: qpdf and the
 * cryptography libraries it brings take about 5 ms to load and start, which every run of the
 * program would pay if it were linked in. The program loads it with dlopen when it first writes a
 * PDF (pdf_loader.cpp).
 *
 * Across dlopen only C passes: plain structs of fixed-width fields, pointers with their lengths,
 * functions with a context pointer, and errors as codes with C strings. The library's one export,
 * abic_pdf_writer, hands out its entry, whose interface version the program checks before it uses
 * anything else in it. A change to any record or function here is a new interface version. */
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

#ifdef __cplusplus
}
#endif

#endif /* ABIC_PDF_PLUGIN_H */
