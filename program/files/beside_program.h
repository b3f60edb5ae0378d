// The libraries that are installed beside the program, in ../lib (as in the build tree).
#pragma once

#include <string>

namespace abic_tool {

// The library file `library` in ../lib beside the program (as installed, and
// in the build tree), or the bare name when the program cannot find itself.
[[nodiscard]] std::string beside_program(const std::string &library);

}  // namespace abic_tool
