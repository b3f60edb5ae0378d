// Encoding every page of an input, or the pages --page picks, each to its own ABIC file.
#pragma once

#include <string>
#include <vector>

#include "program/commands/job_options.h"
#include "program/commands/manifest_writer.h"
#include "program/files/exit_status.h"
#include "vxcore/vxcore.h"

namespace abic_tool {

// Encodes the pages of `input` named by `page_list` (--page; empty: every
// page). Several pages need a page number in `output` (fax-%03d.abic); else
// the exit status is 2 and `error` says how many pages there are and how to
// write them. Each file written is added to `written` in page order; a page
// that fails is reported and the others go on. Returns an exit status.
[[nodiscard]] int encode_pages(const VxModule &module, const std::string &input, const std::string &output,
                               const JobOptions &options, const std::string &page_list,
                               std::vector<WrittenFile> &written, std::string &error);

}  // namespace abic_tool
