// The manifest of what was written: a CSV row per ABIC file with the size and depth it needs to be decoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "program/files/checksums.h"
#include "program/formats/image_io.h"

namespace abic_tool {

struct WrittenFile {
    std::string path;  // as written, relative to the working folder or absolute
    int64_t width = 0;
    int64_t height = 0;
    int32_t depth = 1;
    Resolution dpi;  // 0: the input carried none
};

// Writes `rows` in order as the CSV manifest `manifest`, atomically, with the
// header "path,width,height,depth", a "dpi" column when any row has a
// resolution and an "ambiguous" one when `ambiguous` (a field a row) has any: the probe's readings of
// a stream that stay equally plausible ("WxHxD;WxHxD"). Paths are made relative to the manifest's folder.
// The manifest is added to `checksums` (when given) with its SHA-256.
[[nodiscard]] bool write_manifest(const std::string &manifest, const std::vector<WrittenFile> &rows, std::string &why,
                                  const std::vector<std::string> *ambiguous = nullptr,
                                  ChecksumList *checksums = nullptr);

// A field as a manifest holds it: quoted (its quotes doubled) when a reader
// would take it otherwise, that is when it holds a comma, a quote or a line
// break, has a space or a tab at an end (which a reader trims), or begins
// with '#' (which would make the first field's line a comment).
[[nodiscard]] std::string manifest_field(const std::string &text);

// Parses "X" or "XxY" (positive dots per inch, at most 10^6); false if malformed.
[[nodiscard]] bool parse_resolution(const std::string &text, Resolution &dpi);

}  // namespace abic_tool
