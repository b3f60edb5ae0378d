// CCITT fax data of a bilevel page, coded and decoded by libtiff's own fax coder.
#pragma once

#include <string>

#include "program/formats/raster.h"

namespace abic_tool {

// The page's Group 4 code (K = -1, MSB first, 1 bits black, ending with
// EOFB), as a PDF CCITTFaxDecode filter reads it; false with `why`.
[[nodiscard]] bool g4_encode(const Raster &image, std::string &code, std::string &why);

// Decodes CCITT fax code as a PDF's CCITTFaxDecode filter holds it (`k` < 0
// Group 4, 0 Group 3 one-dimensional, > 0 Group 3 two-dimensional; rows
// starting on a byte when `byte_align`) into a bilevel `image` of `width` x
// `height`, a black run of the code black; false with `why`.
[[nodiscard]] bool ccitt_decode(const uint8_t *code, size_t size, int32_t width, int32_t height, int32_t k,
                                bool byte_align, Raster &image, std::string &why);

}  // namespace abic_tool
