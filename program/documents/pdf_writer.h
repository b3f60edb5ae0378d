// PDF documents written with qpdf's library: Group 4 images for bilevel pages, Flate 4-bit gray for 16-level ones.
// The writer is in libabic_pdf.so (pdf_plugin.h); these load it on first use and fail with the reason if it cannot be.
#pragma once

#include <string>
#include <vector>

#include "program/documents/document.h"
#include "program/documents/page_window.h"

namespace abic_tool {

// Writes a PDF of `pages` into the open, empty file `fd`: a page per page,
// each one image filling it, the page sized by the page's resolution or
// ABIC_PDF_DEFAULT_DPI (pdf_plugin.h). Bilevel images are CCITTFaxDecode (Group 4, from libtiff's
// coder), 16-level ones 4-bit DeviceGray under FlateDecode; nothing is
// resampled. Pages are taken from `ready` (made from `pages`) while the file
// is written; a page that fails to load is reported through `failed` and
// left empty. False (with `why`) when the file itself cannot be written.
[[nodiscard]] bool pdf_write(int fd, PageProducer &pages, PageWindow &ready, std::vector<PageFailure> &failed,
                             std::string &why);

// A PDF of one page.
[[nodiscard]] bool pdf_write_page(int fd, const Raster &image, const Resolution &dpi, std::string &why);

}  // namespace abic_tool
