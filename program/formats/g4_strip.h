// CCITT Group 4 data of a bilevel page, coded by libtiff's own fax coder.
#pragma once

#include <string>

#include "program/formats/raster.h"

namespace abic_tool {

// The page's Group 4 code (K = -1, MSB first, 1 bits black, ending with
// EOFB), as a PDF CCITTFaxDecode filter reads it; false with `why`.
[[nodiscard]] bool g4_encode(const Raster &image, std::string &code, std::string &why);

}  // namespace abic_tool
