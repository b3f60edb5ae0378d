// Module loading: a complete module, a missing VEXA_Load, a missing entry point, a path that won't load.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "vxcore/vxcore.h"

namespace {

// Exercises vxLoadModule, vxUnloadModule and vxModuleEntry on real shared libraries whose paths
// come from the KERNEL_FIXTURE_ macros. A record starts filled with 0xAB, so finding it zero after
// a refusal or an unload proves the call cleared it. The dynamic linker is then asked whether the
// library is still mapped, which shows a reference left open. Mappings belong to the whole
// process, so a test that loads a fixture must unload it before it ends, or the checks of later
// tests fail.
constexpr size_t kErrorSize = 512;

// Whether the library at path is still mapped into the process.
bool still_loaded(const char *path) {
    // RTLD_NOLOAD never maps the library; it gives a handle only when the library is already
    // there. That handle counts as a reference, so it must be closed again, or the probe itself
    // would keep the library mapped.
    void *handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

// Compares the raw bytes, padding included, so a record passes only if its whole storage was
// cleared and not just its named fields.
bool all_zero(const VxModule &record) {
    auto bytes = std::make_unique<VxModule>();
    std::memset(bytes.get(), 0, sizeof(VxModule));
    return std::memcmp(&record, bytes.get(), sizeof(VxModule)) == 0;
}

// Records are large: keep them off the stack, and start them dirty.
std::unique_ptr<VxModule> dirty_record() {
    auto record = std::make_unique<VxModule>();
    std::memset(record.get(), 0xAB, sizeof(VxModule));
    return record;
}

TEST(KernelModules, CompleteModuleResolvesEveryEntryPoint) {
    auto record = dirty_record();
    // Starts with text in the buffer, so the empty string expected below shows that a successful
    // load clears it.
    char error[kErrorSize] = "stale";
    ASSERT_EQ(vxLoadModule(KERNEL_FIXTURE_FULL, record.get(), error, sizeof error), 1) << error;
    EXPECT_STREQ(error, "");
    // These are ASSERTs because the pointers are called next: a null one must end the test, not
    // crash it.
    ASSERT_NE(record->handle, nullptr);
    ASSERT_NE(record->load, nullptr);
    ASSERT_NE(record->save, nullptr);
    ASSERT_NE(record->decode, nullptr);
    ASSERT_NE(record->encode, nullptr);
    // Each pointer reaches the fixture's own entry point.
    EXPECT_EQ(record->load(nullptr), 101);
    // The four entry points return different numbers, 101 to 104, so two pointers swapped in the
    // record would show.
    EXPECT_EQ(record->save(nullptr), 102);
    EXPECT_EQ(record->decode(nullptr, 0, nullptr, 4, 0, 0, 1), 103);
    EXPECT_EQ(record->encode(nullptr, 4, 0, 0, nullptr, nullptr, 1), 104);
    EXPECT_STREQ(record->path, KERNEL_FIXTURE_FULL);
    // Also shows that the probe can see a mapped library, which gives the EXPECT_FALSE after the
    // unload its meaning.
    EXPECT_TRUE(still_loaded(KERNEL_FIXTURE_FULL));

    vxUnloadModule(record.get());
    EXPECT_TRUE(all_zero(*record));
    EXPECT_FALSE(still_loaded(KERNEL_FIXTURE_FULL)) << "the loader kept a reference of its own";
    vxUnloadModule(record.get());  // a second unload of an empty record does nothing
    vxUnloadModule(nullptr);
}

TEST(KernelModules, ModulesThatCannotServeAreRefusedAndClosed) {
    struct Case {
        const char *name;
        const char *path;
        std::string message;
    };
    const Case cases[] = {
        {"no VEXA_Load", KERNEL_FIXTURE_NOENTRY, std::string("no entry point VEXA_Load in ") + KERNEL_FIXTURE_NOENTRY},
        {"no fltSave", KERNEL_FIXTURE_NOSAVE, std::string("no entry point fltSave in ") + KERNEL_FIXTURE_NOSAVE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh dirty record for each case, so the zeros checked below come from this call and
        // not from the one before.
        auto record = dirty_record();
        char error[kErrorSize] = "";
        EXPECT_EQ(vxLoadModule(c.path, record.get(), error, sizeof error), 0);
        EXPECT_EQ(std::string(error), c.message);
        EXPECT_TRUE(all_zero(*record));
        // The library has to be opened before its entry points can be looked up, so a refusal must
        // also close it.
        EXPECT_FALSE(still_loaded(c.path));
    }
}

TEST(KernelModules, PathThatDoesNotLoadGivesTheLoadersReason) {
    auto record = dirty_record();
    char error[kErrorSize] = "";
    const char *path = "/nonexistent/libnothing.so";
    EXPECT_EQ(vxLoadModule(path, record.get(), error, sizeof error), 0);
    // The rest of the text is the dynamic linker's and differs between systems, so only the path
    // is looked for.
    EXPECT_NE(std::string(error).find(path), std::string::npos) << error;
    EXPECT_TRUE(all_zero(*record));

    // Not a shared library at all.
    EXPECT_EQ(vxLoadModule("/proc/self/status", record.get(), error, sizeof error), 0);
    EXPECT_STRNE(error, "");
    EXPECT_TRUE(all_zero(*record));
}

TEST(KernelModules, MissingArgumentsAreRefusedWithoutHarm) {
    auto record = dirty_record();
    char error[kErrorSize] = "";
    EXPECT_EQ(vxLoadModule(nullptr, record.get(), error, sizeof error), 0);
    EXPECT_STREQ(error, "no module path");
    EXPECT_TRUE(all_zero(*record));
    // With no record to fill, the reason still reaches the error buffer, and the library must not
    // stay open.
    EXPECT_EQ(vxLoadModule(KERNEL_FIXTURE_FULL, nullptr, error, sizeof error), 0);
    EXPECT_STREQ(error, "no module record");
    EXPECT_FALSE(still_loaded(KERNEL_FIXTURE_FULL));

    // No room for a message: the result alone tells.
    EXPECT_EQ(vxLoadModule(KERNEL_FIXTURE_NOSAVE, record.get(), nullptr, 0), 0);
    // Eight bytes hold seven characters and the terminator, so "no entry point ..." is cut to "no
    // entr".
    char tiny[8] = "xxxxxxx";
    EXPECT_EQ(vxLoadModule(KERNEL_FIXTURE_NOSAVE, record.get(), tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "no entr");

    // Loading works without an error buffer too.
    ASSERT_EQ(vxLoadModule(KERNEL_FIXTURE_FULL, record.get(), nullptr, 0), 1);
    // Needed for the other tests too: they expect this fixture not to be mapped.
    vxUnloadModule(record.get());
}

TEST(KernelModules, EntryFromAnAddressOutsideAnyModuleFails) {
    auto record = dirty_record();
    // A heap address is valid memory but lies in no loaded library, so no module can be found from
    // it.
    auto heap = std::make_unique<int>(0);
    EXPECT_EQ(vxModuleEntry(heap.get(), record.get()), 0);
    EXPECT_TRUE(all_zero(*record));
    EXPECT_EQ(vxModuleEntry(nullptr, record.get()), 0);
    EXPECT_EQ(vxModuleEntry(heap.get(), nullptr), 0);
}

}  // namespace
