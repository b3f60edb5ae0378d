// A batch manifest read as CSV (libcsv): its columns by name, its rows with their line numbers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace abic_tool {

struct ManifestRow {
    size_t line = 0;                  // where the row starts in the manifest, from 1
    std::vector<std::string> fields;  // as written; quoted fields exactly
};

struct Manifest {
    std::string name;                 // as messages call it
    std::vector<std::string> header;  // the column names, lower case
    std::vector<ManifestRow> rows;
};

// Reads `path` ("-": standard input). Skips a UTF-8 byte-order mark, blank
// lines and lines that start with '#' between rows; a quoted field may hold
// commas, doubled quotes and line breaks. False with `why` ("m.csv:3: ...")
// when the file cannot be read or is not CSV.
[[nodiscard]] bool read_manifest_file(const std::string &path, Manifest &manifest, std::string &why);

// The index of column `name` in the header, or -1.
[[nodiscard]] int manifest_column(const Manifest &manifest, const std::string &name);

}  // namespace abic_tool
