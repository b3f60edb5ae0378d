// Whole writes, errno in words, and the one place that reads ABIC_FAIL_AT.
#include "program/files/system_calls.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace abic_tool {

std::string errno_text(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

bool write_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string folder_or_dot(const std::string &dir) { return dir.empty() ? std::string(".") : dir; }

bool failure_injected(const char *step, int error) {
    // A testing aid: ABIC_FAIL_AT=STEP makes that step fail, for the tests of the failure paths.
    const char *value = std::getenv("ABIC_FAIL_AT");
    if (value == nullptr || std::strcmp(value, step) != 0) return false;
    errno = error;
    return true;
}

}  // namespace abic_tool
