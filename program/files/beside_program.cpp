// Finding the program's own folder through /proc/self/exe, and the libraries beside it.
#include "program/files/beside_program.h"

#include <filesystem>
#include <system_error>

namespace abic_tool {

std::string beside_program(const std::string &library) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return library;
    return (self.parent_path().parent_path() / "lib" / library).string();
}

}  // namespace abic_tool
