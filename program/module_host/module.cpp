// Finding the filter module (option, environment, beside the program) and loading it through the kernel.
#include "program/module_host/module.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "program/files/beside_program.h"

namespace abic_tool {

namespace {

// A bare name is a file in the current folder when one is there, as the user
// means it; the loader would otherwise look only in the library paths.
std::string as_given(const std::string &path) {
    std::error_code error;
    if (path.find('/') == std::string::npos && std::filesystem::is_regular_file(path, error)) return "./" + path;
    return path;
}

// Where the module would be looked for, given the same choices as load().
std::string module_location(const std::string &explicit_path) {
    if (!explicit_path.empty()) return as_given(explicit_path);
    const char *from_env = std::getenv("ABIC_MODULE");
    if (from_env != nullptr && *from_env != '\0') return as_given(from_env);
    return beside_program("libabic_filter.so");
}

}  // namespace

bool LoadedModule::load(const std::string &explicit_path, std::string &why) {
    const std::string path = module_location(explicit_path);
    char error[512] = {};
    if (vxLoadModule(path.c_str(), &record_, error, sizeof error) != 1) {
        why = "cannot load the ABIC module " + path + ": " + (error[0] != '\0' ? error : "unknown error") +
              " (--module PATH or ABIC_MODULE names another)";
        return false;
    }
    if (record_.load == nullptr || record_.save == nullptr) {
        vxUnloadModule(&record_);
        why = "the module " + path + " lacks fltLoad or fltSave";
        return false;
    }
    loaded_ = true;
    return true;
}

LoadedModule::~LoadedModule() {
    if (loaded_) vxUnloadModule(&record_);
}

}  // namespace abic_tool
