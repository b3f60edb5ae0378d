// Converting the files of a CSV manifest on a pool of threads.
#pragma once

#include <string>

#include "program/commands/job_options.h"
#include "program/commands/shard.h"
#include "program/files/exit_status.h"
#include "vxcore/vxcore.h"

namespace abic_tool {

struct BatchOptions {
    std::string manifest;  // "-" reads it from standard input
    std::string out_dir;
    ImageFormat to = ImageFormat::Unknown;  // Unknown: png for decoding, abic for encoding
    unsigned threads = 0;                   // 0: one per core
    bool skip_existing = false;             // rows whose output exists are left as they are
    JobOptions job;                         // invert, dpi, pixel limit, verbosity
    std::string into;          // decoding: one document (.tif, .tiff, .pdf) of every row, in place of out_dir
    std::string manifest_out;  // encoding: the manifest of the files written
    Shard shard;               // the rows this run takes (all by default)
    std::string checksums;     // the SHA-256 of every file written, in this file (BagIt's manifest layout)
};

// Runs every line of the manifest; a bad line or file is reported and the
// rest go on. The exit status: 0 if all were converted, 1 if any failed, 2
// on a usage error. With `into`, every row goes into one document, which a
// failing row fails.
[[nodiscard]] int run_batch(const VxModule &module, const BatchOptions &options);

}  // namespace abic_tool
