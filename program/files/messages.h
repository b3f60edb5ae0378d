// Messages on standard error, kept apart from a batch's progress bar.
#pragma once

#include <cstddef>
#include <string>

namespace abic_tool {

enum class Verbosity { Quiet, Normal, Verbose };

// How a file is named in messages: "-" is standard input or output.
[[nodiscard]] std::string display_name(const std::string &path, bool is_input);

// Prints "abic: TEXT" on standard error as one line, whatever other threads print.
void report(const std::string &text);

// A batch's progress: a bar on the last line of standard error (drawn when
// `show` and standard error is a terminal); report() clears it first and
// draws it again after.
void progress_start(size_t total, bool show);
void progress_update(size_t done, size_t converted, size_t failed);
void progress_stop();
// Text drawn before and after the bar (the file a search is on, the time left), until the next start.
void progress_caption(const std::string &before, const std::string &after);
// What a signal reports while the bar runs: "interrupted: DONE of TOTAL WORDS" (WORDS a string
// literal), in place of the bar's own counts.
void progress_signal_count(size_t done, size_t total, const char *words);

// While a batch holds standard error for the module's messages, ours go to
// a copy of it that keep() makes and release() closes.
void messages_keep_stderr();
void messages_release_stderr();

// From a signal handler, async-signal-safe: ends the progress line and, while
// a batch runs, prints "interrupted: N of M converted".
void progress_on_signal();

}  // namespace abic_tool
