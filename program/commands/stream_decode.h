// Decoding a bilevel ABIC file row by row to PBM or TIFF in flat memory, proving the stream as it goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "abic.h"

#include "program/commands/job_options.h"
#include "program/files/atomic_output.h"
#include "program/formats/image_io.h"

namespace abic_tool {

// Whether a decode to `format` goes row by row: a bilevel page written as
// PBM (or PNM) or TIFF, over 2^26 pixels (a smaller page is held whole,
// 8 MiB of rows at most), or forced for the tests (stream_decode.cpp).
[[nodiscard]] bool stream_decode_wanted(ImageFormat format, int32_t depth, int64_t width, int64_t height);

// Whether a page is held whole but decoded by libabic, not the module: over
// 2^26 pixels, where the module's decode of every row of a mistyped size
// would cost far more than the file (libabic stops where the stream runs out).
[[nodiscard]] bool library_decode_wanted(int64_t width, int64_t height);

// Decodes the ABIC file `source` into `image` (allocated at its size and
// depth) with libabic: every row with `whole`, else up to the line where the
// stream ran out, the rows after it cleared (the check then says which).
// False, with `why`, when the file cannot be read or decoded.
[[nodiscard]] bool library_decode(const std::string &source, Raster &image, bool whole, std::string &why);

// Proves the bilevel stream `stream` as a `width` x `height` image with libabic's line-by-line
// decoder, keeping no row (a check that writes nothing): `result` as abic_verify would give it,
// the decode stopped where the stream ran out. False, with `why`, when it cannot be decoded.
[[nodiscard]] bool stream_prove_bilevel(const std::vector<uint8_t> &stream, uint32_t width, uint32_t height,
                                        abic_verify_result &result, std::string &why);

// What a decode job ended as, for decode_file to turn into an exit status.
enum class StreamJob { Ok, Failed, WriteFailed };

// The whole job on decode_file's checked input and open output: decodes,
// proves, and commits `out` only when the stream is exactly this image; a
// stream with bytes after the image's is a warning. Otherwise `error` says,
// under `in_name`, what the stream shows, and nothing is written.
[[nodiscard]] StreamJob stream_decode_job(const std::string &source, const std::string &in_name,
                                          const std::string &out_name, ImageFormat format, const JobOptions &options,
                                          AtomicOutput &out, std::string &error);

}  // namespace abic_tool
