// Converting the files of a CSV manifest on a pool of threads.
#pragma once

#include <string>

#include "convert.h"

namespace abic_tool {

struct BatchOptions {
    std::string manifest;     // "-" reads it from standard input
    std::string outDir;
    ImageFormat to = ImageFormat::Unknown;  // Unknown: png for decoding, abic for encoding
    unsigned threads = 0;     // 0: one per core
    bool skipExisting = false;  // rows whose output exists are left as they are
    JobOptions job;           // invert, dpi, pixel limit, verbosity
};

// Runs every line of the manifest; a bad line or file is reported and the
// rest go on. The exit status: 0 if all were converted, 1 if any failed, 2
// on a usage error.
[[nodiscard]] int run_batch(const VxModule &module, const BatchOptions &options);

}  // namespace abic_tool
