// The live temporary files, removed by a signal handler or at exit: a registry read without locks.
#pragma once

#include <sys/types.h>

#include <string>

namespace abic_tool {

// Installs the SIGINT/SIGQUIT/SIGTERM/SIGHUP/SIGPIPE handlers and the exit
// hook that remove live temporary files, and notes the umask. Call once,
// before any thread starts.
void temp_files_install_cleanup();

// Registers a named temporary file to be removed on a signal or an exit;
// its slot, or -1 when the registry is full (the file is still removed on
// every ordinary path).
[[nodiscard]] int live_file_add(const std::string &path);
// The file of `slot` (-1: none) is no longer to be removed.
void live_file_drop(int slot);

// The umask the process started with, noted by temp_files_install_cleanup.
[[nodiscard]] mode_t process_umask();

}  // namespace abic_tool
