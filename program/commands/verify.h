// Checking a decoded image against its stream: exact, exact with bytes after it, or not this image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "abic.h"
#include "program/commands/job_options.h"
#include "program/files/exit_status.h"
#include "program/formats/raster.h"

namespace CLI {  // NOLINT(readability-identifier-naming): CLI11's own namespace
class App;
}

namespace abic_tool {

// The command-line switches of checking, as given.
struct VerifyFlags {
    bool no_verify = false;
    bool salvage = false;
};

// Adds --no-verify and --salvage to a decoding command.
void add_verify_options(CLI::App &command, VerifyFlags &flags);

// ABIC files are read whole with a 32-bit count into a signed 32-bit size.
inline constexpr uint64_t kMaxAbicFileBytes = (uint64_t{1} << 31) - 1;

// An ABIC file read whole ("-" is not read here: a spooled copy is). False,
// with `why`, when it cannot be read or is 2 GiB or more.
[[nodiscard]] bool read_stream_file(const std::string &path, std::vector<uint8_t> &bytes, std::string &why);

// "W x H bilevel" or "W x H 16-level".
[[nodiscard]] std::string size_words(int64_t width, int64_t height, int32_t depth);
// "NAME: not a W x H bilevel image: " and what the stream shows instead.
[[nodiscard]] std::string not_this_image_words(const std::string &name, const abic_verify_result &result, int64_t width,
                                               int64_t height, int32_t depth);
// "not a W x H bilevel image: " and what the stream shows instead, then the sizes it is exactly at that
// width (one decode at that width): the words of a decode's failure, without the file's name.
[[nodiscard]] std::string stream_shows_words(const std::vector<uint8_t> &stream, const abic_verify_result &result,
                                             int64_t width, int64_t height, int32_t depth, uint64_t max_pixels);
// The warning for a stream with bytes after the image's encoding.
[[nodiscard]] std::string trailing_warning(const std::string &name, const abic_verify_result &result);

// Proves that the file at `source` is the encoding of `image`, the module's
// rows as decoded (before any inversion), at the image's size and depth.
// kExitOk when it is; a stream with bytes after the encoding is reported as
// a warning (unless quiet). kExitFailed when it is not, `error` then says
// what the stream shows, under `name`, and with options.salvage which of
// the decoded lines can be trusted.
[[nodiscard]] int verify_decoded(const std::string &source, const std::string &name, const Raster &image,
                                 const JobOptions &options, std::string &error);

// Decodes the file at `source` into `image` (allocated at its size and depth)
// and proves it in the same pass (libabic's abic_decode_verify), with the
// verdict, the warning and the words of verify_decoded. kExitFailed, with
// `error`, when it cannot be read or is not this image.
[[nodiscard]] int decode_verified(const std::string &source, const std::string &name, Raster &image,
                                  const JobOptions &options, std::string &error);

}  // namespace abic_tool
