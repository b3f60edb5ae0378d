// Decoding a bilevel ABIC file row by row to PBM or TIFF in flat memory, proving the stream as it goes.
#pragma once

#include <cstdint>
#include <string>

#include "abic.h"
#include "program/files/atomic_output.h"
#include "program/commands/job_options.h"
#include "program/formats/image_io.h"

namespace abic_tool {

// Pages of more pixels than this are decoded row by row; a smaller page is
// held whole (8 MiB of rows at most). ABIC_STREAM_DECODE=1 in the
// environment takes every page that can go row by row this way (for tests).
inline constexpr uint64_t kStreamDecodePixels = uint64_t{1} << 26;

// Whether a decode to `format` goes row by row: a bilevel page written as
// PBM (or PNM) or TIFF, over kStreamDecodePixels or forced.
[[nodiscard]] bool stream_decode_wanted(ImageFormat format, int32_t depth, int64_t width, int64_t height);

// Decodes the bilevel stream in the file `source` (`width` x `height`) with
// libabic's line-by-line decoder, reading it in pieces, and writes each row
// as it comes into the open, empty file `fd` (named `path`): raw P4 rows
// after the PBM header, or a Group 4 min-is-white TIFF in strips of a few
// hundred rows, with `dpi`; `invert` swaps black and white of what is
// written. Each row is also re-encoded, and the encoding compared with the
// file read a second time, so `result` says, as abic_verify would, whether
// the stream is exactly this image. False, with `why` and `writeFailed`
// telling a failed write from a failed read, when the job could not be done.
[[nodiscard]] bool stream_decode_bilevel(const std::string &source, uint32_t width, uint32_t height, ImageFormat format,
                                         bool invert, const Resolution &dpi, int fd, const std::string &path,
                                         abic_verify_result &result, bool &writeFailed, std::string &why);

// What a decode job ended as, for decode_file to turn into an exit status.
enum class StreamJob { Ok, Failed, WriteFailed };

// The whole job on decode_file's checked input and open output: decodes,
// proves, and commits `out` only when the stream is exactly this image; a
// stream with bytes after the image's is a warning. Otherwise `error` says,
// under `inName`, what the stream shows, and nothing is written.
[[nodiscard]] StreamJob stream_decode_job(const std::string &source, const std::string &inName,
                                          const std::string &outName, ImageFormat format, const JobOptions &options,
                                          AtomicOutput &out, std::string &error);

}  // namespace abic_tool
