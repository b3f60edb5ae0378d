// The filter module as a host finds it: its exports, its entry hooks, its resolved entry points.
#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/test_host.h"

namespace {

// Names of the symbols the module defines in its dynamic symbol table.
std::set<std::string> defined_dynamic_symbols(const std::string &path) {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + path + "'";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) names.insert(name);
    }
    ::pclose(pipe);
    return names;
}

TEST(FilterModule, ExportsExactlyItsEntryPoints) {
    const std::set<std::string> expected = {"fltLoad",      "fltSave",   "V_DecodeABIC",
                                            "V_EncodeABIC", "VEXA_Load", "DllMain"};
    EXPECT_EQ(defined_dynamic_symbols(ABIC_MODULE_PATH), expected);
}

TEST(FilterModule, LoadsThroughTheKernelWithEveryEntryPoint) {
    const VxModule &module = testhost::module();
    ASSERT_NE(module.handle, nullptr);
    void *self = ::dlopen(ABIC_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr) << "the kernel did not load " << ABIC_MODULE_PATH;
    EXPECT_EQ(reinterpret_cast<void *>(module.load), ::dlsym(self, "fltLoad"));
    EXPECT_EQ(reinterpret_cast<void *>(module.save), ::dlsym(self, "fltSave"));
    EXPECT_EQ(reinterpret_cast<void *>(module.decode), ::dlsym(self, "V_DecodeABIC"));
    EXPECT_EQ(reinterpret_cast<void *>(module.encode), ::dlsym(self, "V_EncodeABIC"));
    ::dlclose(self);
}

TEST(FilterModule, DllMainReturnsTrueForEveryNotification) {
    void *self = ::dlopen(ABIC_MODULE_PATH, RTLD_NOW);
    ASSERT_NE(self, nullptr) << ::dlerror();
    using DllMainFn = int32_t (*)(void *, uint32_t, void *);
    auto dll_main = reinterpret_cast<DllMainFn>(::dlsym(self, "DllMain"));
    ASSERT_NE(dll_main, nullptr);
    for (uint32_t reason : {0u, 1u, 2u, 3u}) EXPECT_EQ(dll_main(self, reason, nullptr), 1) << reason;
    ::dlclose(self);
}

}  // namespace
