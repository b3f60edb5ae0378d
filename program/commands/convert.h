// The two jobs of the program: an image to an ABIC file, and an ABIC file to an image.
#pragma once

#include <string>

#include "program/commands/job_options.h"
#include "program/files/exit_status.h"
#include "vxcore/vxcore.h"

namespace abic_tool {

// Each returns an exit status; on failure `error` says, in words, which file
// and what went wrong. "-" stands for standard input or output. Nothing is
// left at OUTPUT unless the job succeeds.
[[nodiscard]] int encode_file(const VxModule &module, const std::string &input, const std::string &output,
                              const JobOptions &options, std::string &error);
[[nodiscard]] int decode_file(const VxModule &module, const std::string &input, const std::string &output,
                              const JobOptions &options, std::string &error);

}  // namespace abic_tool
