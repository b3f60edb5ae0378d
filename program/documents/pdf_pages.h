// The pages of a PDF for encoding: a page that is one image gives that image as it is stored, any other is rendered.
#pragma once

#include <cstdint>
#include <string>

#include "program/formats/image_io.h"

struct PdfDocument;
struct PdfReaderEntry;

namespace abic_tool {

// How a page was had, for -v and for the depth it is encoded at.
struct PageOrigin {
    bool rendered = false;  // rendered by poppler: encoded bilevel unless --depth 4 says otherwise
    std::string how;        // "its stored CCITT Group 4 image", "rendered at 300 dpi: the page holds text"
};

// A PDF read through libabic_pdf.so (qpdf), which the program loads when it
// first reads one. A page whose content draws one image and paints nothing
// else (invisible text aside) gives that image's pixels as stored: CCITT
// code decoded by libtiff, any other data by qpdf's filters, black where the
// page shows black (DeviceGray 0, a mask's painted samples, /Decode and
// /BlackIs1 followed). Any other page is rendered by poppler's pdftoppm at
// the resolution given, in 256 grays, which encoding quantises to 16 levels
// or thresholds at half.
class PdfSource {
  public:
    PdfSource() = default;
    PdfSource(const PdfSource &) = delete;
    PdfSource &operator=(const PdfSource &) = delete;
    ~PdfSource();

    [[nodiscard]] bool open(const std::string &path, std::string &why);
    [[nodiscard]] size_t pages() const { return pages_; }
    // Page `index` (from 0): its pixels, the resolution the page draws them
    // at (a rendered page: `render_dpi`), what reading lost and how it was had.
    [[nodiscard]] bool read(size_t index, uint64_t max_pixels, const Resolution &render_dpi, Raster &image,
                            Resolution &dpi, LossySteps &lossy, PageOrigin &origin, std::string &why);

  private:
    std::string path_;
    const PdfReaderEntry *reader_ = nullptr;
    PdfDocument *document_ = nullptr;
    size_t pages_ = 0;
};

}  // namespace abic_tool
