// Finding and loading the ABIC filter module through the kernel.
#pragma once

#include <string>

#include "vxcore/vxcore.h"

namespace abic_tool {

// The module as loaded for this process; unloaded when the guard goes.
class LoadedModule {
  public:
    LoadedModule() = default;
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;
    ~LoadedModule();

    // Loads from `explicit_path` if given, else $ABIC_MODULE, else
    // ../lib/libabic_filter.so beside the program. False with the reason.
    [[nodiscard]] bool load(const std::string &explicit_path, std::string &why);
    [[nodiscard]] const VxModule &get() const { return record_; }

  private:
    VxModule record_{};
    bool loaded_ = false;
};

}  // namespace abic_tool
