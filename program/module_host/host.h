// The program as the module's host: its bitmaps and the callbacks of fltLoad and fltSave.
#pragma once

#include <cstdint>
#include <string>

#include "program/formats/raster.h"
#include "vxcore/vxcore.h"

namespace abic_tool {

// Loads the ABIC file at `path` into `image`, whose geometry and storage are
// already set. The module's status (1 on success).
[[nodiscard]] int32_t host_load_abic(const VxModule &module, const std::string &path, Raster &image);

// Saves `source` as an ABIC file at `depth` (1 or 4) to `path`, an existing
// empty file. `invert` swaps black and white of a bilevel save. The module's
// status (1 on success).
[[nodiscard]] int32_t host_save_abic(const VxModule &module, const Raster &source, int32_t depth, bool invert,
                                     const std::string &path);

// A status in words: "StatusReadFailed: cannot read the file (...)".
[[nodiscard]] std::string status_text(int32_t status);

}  // namespace abic_tool
