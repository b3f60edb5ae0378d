// The sweep of temporary files that a killed process left behind.
#pragma once

#include <cstddef>
#include <string>

namespace abic_tool {

// Removes the temporary files of this program's pattern in `dir` that no
// live process holds (left by a process that was killed); returns how many.
size_t remove_stale_temp_files(const std::string &dir);

}  // namespace abic_tool
