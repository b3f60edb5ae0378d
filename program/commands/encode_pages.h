// Encoding every page of an input, or the pages --page picks, each to its own ABIC file.
#pragma once

#include <string>
#include <vector>

#include "program/commands/job_options.h"
#include "program/commands/manifest_writer.h"
#include "program/files/exit_status.h"
#include "vxcore/vxcore.h"

namespace abic_tool {

// Where an output's name came from, which says whether a printf-style page
// number in it (fax-%03d.abic) numbers the pages.
enum class OutputNaming {
    Typed,      // encode's OUTPUT, as the user typed it: a page number numbers the pages
    Column,     // a batch row's output column: so too
    FromInput,  // made from the input's name by a batch: a '%' in it is part of the name
};

// Encodes the pages of `input` named by `page_list` (--page; empty: every
// page). Several pages need a page number in `output` (fax-%03d.abic), read
// as one unless `naming` is FromInput; else the exit status is 2 and `error`
// says how many pages there are and how to write them. Each file written is added to `written` in page order; a page
// that fails is reported and the others go on. Returns an exit status.
[[nodiscard]] int encode_pages(const VxModule &module, const std::string &input, const std::string &output,
                               const JobOptions &options, const std::string &page_list, OutputNaming naming,
                               std::vector<WrittenFile> &written, std::string &error);

}  // namespace abic_tool
