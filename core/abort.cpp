// The codec's fatal error: a message on standard error, then the end of the process.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/plane_coder.h"

namespace abic {

void abort_with_message(int exit_code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stdout);
    std::exit(exit_code);
}

}  // namespace abic
