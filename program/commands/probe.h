// The probe command: the width, height and depth whose encoding is exactly an ABIC file, found by search.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "program/commands/job_options.h"
#include "program/files/exit_status.h"

namespace CLI {  // NOLINT(readability-identifier-naming): CLI11's own namespace
class App;
}

namespace abic_tool {

struct ProbeOptions {
    std::vector<std::string> files;  // "-" reads standard input
    std::vector<uint32_t> widths;    // given: only these widths are tried
    uint32_t max_width = 0;          // else every width up to this one (0: 16384), common ones first
    int depth = 0;                   // 1 or 4; 0: both
    bool first = false;              // stop at the first exact match
    bool csv = false;                // print a batch manifest of the best sizes
    std::string output;              // write that manifest to this file, its paths relative to it
    unsigned threads = 0;            // 0: one per core
    uint64_t max_pixels = kDefaultMaxPixels;
    bool quiet = false;
};

// Adds the probe command and its options to `app`.
CLI::App *add_probe_command(CLI::App &app, ProbeOptions &options);

// Probes every file and prints one line per file (or the manifest). The exit
// status: 0 when every file has a size, 1 when one has none or cannot be read.
[[nodiscard]] int run_probe(const ProbeOptions &options);

// For a batch row without a size: sets options.width, height and depth to
// the best size of the file at `path` (depth 1 or 4 restricts the search, 0
// tries both). False with `error` when no size reproduces it.
[[nodiscard]] bool probe_row_size(const std::string &path, int depth, JobOptions &options, std::string &error);

// What a search of one stream found, for a report.
struct ProbeFinding {
    bool found = false;      // a size reproduces the stream: the best below
    bool ambiguous = false;  // it is one of two readings that stay equally plausible
    bool blank = false;      // an all-white page, which any size of its pixel count encodes alike
    int64_t width = 0, height = 0;
    int32_t depth = 1;
    uint64_t trailing = 0;  // bytes after the best size's encoding
    std::string field;      // "WxHxD", or both readings "WxHxD;WxHxD" as a manifest's 'ambiguous' column has them
    std::string words;      // what was found (both readings when ambiguous), or why nothing was, in words
};

// Searches the size of `stream` (depth 1 or 4 restricts the search, 0 tries both) on `threads`
// threads (0: one per core), as probe_row_size does. False with `why` when the search itself
// fails; a stream no size reproduces gives true with finding.found false.
[[nodiscard]] bool probe_stream(const std::vector<uint8_t> &stream, int depth, unsigned threads, uint64_t max_pixels,
                                ProbeFinding &finding, std::string &why);

}  // namespace abic_tool
