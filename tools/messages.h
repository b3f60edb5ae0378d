// Messages on standard error, kept apart from a batch's progress bar.
#pragma once

#include <cstddef>
#include <string>

namespace abic_tool {

enum class Verbosity { Quiet, Normal, Verbose };

// Prints "abic: TEXT" on standard error as one line, whatever other threads print.
void report(const std::string &text);

// A progress bar on the last line of standard error (shown only when it is
// a terminal); report() clears it first and draws it again after.
void progress_start(size_t total);
void progress_update(size_t done, size_t failed);
void progress_stop();

}  // namespace abic_tool
