// The system calls that the file layer's jobs share: a whole write, errno in words, a folder's name.
#pragma once

#include <cstddef>
#include <string>

namespace abic_tool {

// "WHAT: " and errno in words.
[[nodiscard]] std::string errno_text(const char *what);

// Writes all `size` bytes, going on after an interrupted write; false with errno set.
[[nodiscard]] bool write_all(int fd, const char *data, size_t size);

// The folder as a path to open: "." for the empty one.
[[nodiscard]] std::string folder_or_dot(const std::string &dir);

// Whether $ABIC_FAIL_AT names `step` ("tmpfile", "link", "fsync", "rename", "folder", "write"), which
// then fails as if the system had refused it with `error` (errno is set to it).
[[nodiscard]] bool failure_injected(const char *step, int error);

}  // namespace abic_tool
