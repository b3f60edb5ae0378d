// Documents of many pages: the pages of an input file read one at a time, and multi-page TIFF or PDF written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "program/files/checksums.h"
#include "program/files/exit_status.h"
#include "program/documents/pdf_pages.h"
#include "program/files/messages.h"
#include "program/formats/image_io.h"

namespace abic_tool {

// ---- Reading: the pages of one image file ---------------------------------

// A TIFF's pages, the images of a netpbm file one after another, the one
// image of a PNG, or a PDF's pages (pdf_pages.h: a page's one image as
// stored, any other page rendered at the resolution render_at() gives,
// 300 dpi by default). Opening counts the pages (a netpbm file is read
// through for that); each page is then read when asked for.
class PageSource {
  public:
    PageSource() = default;
    PageSource(const PageSource &) = delete;
    PageSource &operator=(const PageSource &) = delete;
    ~PageSource();

    [[nodiscard]] bool open(const std::string &path, uint64_t max_pixels, std::string &why);
    void render_at(const Resolution &dpi) { render_dpi_ = dpi; }
    [[nodiscard]] size_t pages() const { return pages_; }
    // Page `index` (from 0), the resolution it carries (0 if none) and what
    // reading it lost; `origin`, when given, says how a PDF's page was had.
    [[nodiscard]] bool read(size_t index, Raster &image, Resolution &dpi, LossySteps &lossy, std::string &why,
                            PageOrigin *origin = nullptr);

  private:
    std::string path_;
    Content content_ = Content::Unknown;
    std::vector<char> buffer_;  // the file's: read in large pieces, not the stream's default 4 KiB
    std::FILE *file_ = nullptr;
    std::vector<long> starts_;  // netpbm: where each image begins
    Raster first_;              // netpbm: the first image, kept from counting until it is read
    LossySteps first_lossy_;    // and what reading it lost
    size_t pages_ = 0;
    uint64_t max_pixels_ = kDefaultMaxPixels;
    std::unique_ptr<PdfSource> pdf_;  // a PDF's pages
    Resolution render_dpi_{300, 300};
};

// ---- Writing: one document, a page at a time ------------------------------

// What a page will be, known before its pixels are.
struct PageShape {
    int32_t width = 1;
    int32_t height = 1;
    int32_t depth = 1;
    Resolution dpi;  // 0: none known
};

// The pages of a document in order. Pixels are loaded as each page is
// made ready for the writer, so that a few pages at a time are held.
class PageProducer {
  public:
    virtual ~PageProducer() = default;
    [[nodiscard]] virtual size_t count() const = 0;
    [[nodiscard]] virtual PageShape shape(size_t index) const = 0;
    // How the page is named in a list of pages ("line 3").
    [[nodiscard]] virtual std::string name(size_t index) const = 0;
    // Where the page comes from, as a message about it begins ("fax.csv:3").
    [[nodiscard]] virtual std::string where(size_t index) const { return name(index); }
    // Loads page `index`; false with the reason in `why` (the page's file
    // named) when the page cannot be had.
    [[nodiscard]] virtual bool load(size_t index, Raster &image, std::string &why) = 0;
};

// A page that could not be loaded, and why.
struct PageFailure {
    size_t index;
    std::string why;
};

// Writes every page of `pages` as one document at `path`, a multi-page TIFF
// (Group 4 bilevel pages, Deflate 4-bit gray pages, each with its
// resolution) or a PDF (pdf_writer.h). Pages are loaded and coded on
// `threads` threads, a few ahead of the writer (page_window.h), and written
// in order: the document is the same whatever the number of threads. It is
// atomic: when a page fails, each failure is reported in page order, the
// error names every failed page, and nothing is left at `path`. Returns an
// exit status. A document written is added to `checksums` (when given) with
// its SHA-256.
[[nodiscard]] int write_document(const std::string &path, ImageFormat format, PageProducer &pages, unsigned threads,
                                 Verbosity verbosity, std::string &error, ChecksumList *checksums = nullptr);

class BatchOutputs;
class PageWindow;

// How write_document_from() writes and reports.
struct DocumentWrite {
    Verbosity verbosity = Verbosity::Normal;
    ChecksumList *checksums = nullptr;  // the document written, with its SHA-256
    BatchOutputs *batch = nullptr;      // given: the finished file is handed to the batch's placers
    std::string *cause = nullptr;       // given: why it failed, in brief (its first failed page's reason)
};

// As write_document(), the pages (`pages`, of a TIFF or PDF `format`) taken
// from `ready`, a window that may be shared with other documents (its
// document() set to these pages).
[[nodiscard]] int write_document_from(const std::string &path, ImageFormat format, PageProducer &pages,
                                      PageWindow &ready, const DocumentWrite &write, std::string &error);

}  // namespace abic_tool
