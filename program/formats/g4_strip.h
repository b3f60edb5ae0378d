// Pages coded by libtiff in memory: the CCITT Group 4 data of a bilevel page, and the strips of a TIFF page, written
// into a file later; and CCITT fax data decoded by libtiff's own fax coder.
#pragma once

#include <string>
#include <vector>

#include "program/formats/raster.h"
#include "program/formats/tiff_file.h"

namespace abic_tool {

// A page as tiff_write_page codes it (bilevel pages Group 4 in one strip,
// 16-level ones 4-bit, Deflate when `compress_gray` was set), held as its
// strips until it is written into a file.
struct CodedPage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 1;
    bool compress_gray = true;
    uint32_t rows_per_strip = 0;
    std::vector<std::string> strips;
};

// Codes `image` into `page`; false with `why`. Any thread may code its own pages.
[[nodiscard]] bool tiff_code_page(const Raster &image, bool compress_gray, CodedPage &page, std::string &why);

// Writes a coded page as the current page of `file`, with the resolution
// when there is one, and ends the page when `end_page` is set: the file is
// the one tiff_write_page would write of the image.
[[nodiscard]] bool tiff_write_coded_page(TiffFile &file, const CodedPage &page, const Resolution &dpi, bool end_page,
                                         std::string &why);

// Decodes CCITT fax code as a PDF's CCITTFaxDecode filter holds it (`k` < 0
// Group 4, 0 Group 3 one-dimensional, > 0 Group 3 two-dimensional; rows
// starting on a byte when `byte_align`) into a bilevel `image` of `width` x
// `height`, a black run of the code black; false with `why`.
[[nodiscard]] bool ccitt_decode(const uint8_t *code, size_t size, int32_t width, int32_t height, int32_t k,
                                bool byte_align, Raster &image, std::string &why);

}  // namespace abic_tool
