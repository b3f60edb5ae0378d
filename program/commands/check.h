// The check command: what an archive of ABIC files holds, each row proved as a decode would prove it, nothing
// written but a report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "program/commands/shard.h"
#include "program/files/messages.h"
#include "program/formats/raster.h"

namespace CLI {  // NOLINT(readability-identifier-naming): CLI11's own namespace
class App;
}

namespace abic_tool {

struct CheckOptions {
    std::vector<std::string> inputs;  // one CSV manifest ("-": standard input), or ABIC files
    std::string size;                 // files: "WxH" (empty: each file's size is searched for)
    int depth = 0;                    // files: 1 or 4 (0: 1, or both when searching)
    bool probe = false;               // also search the size of rows whose recorded size fails
    std::string report = "-";         // the CSV report; "-": standard output
    unsigned threads = 0;             // 0: one per core
    std::string shard;                // "I/N"
    uint64_t max_pixels = kDefaultMaxPixels;
    bool quiet = false;
    bool verbose = false;
};

// Adds the check command and its options to `app`.
CLI::App *add_check_command(CLI::App &app, CheckOptions &options);

// Checks every row and writes the report. The exit status: 0 when every row is exact (bytes after
// the image's stream included: the image is proved and a decode writes it), 1 when any is not,
// 2 on a usage error.
[[nodiscard]] int run_check(const CheckOptions &options);

}  // namespace abic_tool
