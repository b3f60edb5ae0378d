// Filter modules: loading one by path and resolving its entry points.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "vxcore/vxcore.h"

namespace {

using ModuleLoad = int32_t (*)(void *, VxModule *);

// Why the last vxModuleEntry on this thread failed.
thread_local std::string t_entry_failure;

// Cuts a long message to fit and still terminates it: with error_size 8, seven characters and the
// terminator are written. The message goes through "%s" because a path in it may contain percent
// signs.
void put_error(char *error, uint32_t error_size, const std::string &message) {
    if (error == nullptr || error_size == 0) return;
    std::snprintf(error, error_size, "%s", message.c_str());
}

// Gives null when the module lacks the symbol, so callers test the result before using it. The
// pointer is good only while the module stays loaded.
template <typename Function>
Function resolve(void *handle, const char *name) {
    return reinterpret_cast<Function>(dlsym(handle, name));
}

}  // namespace

extern "C" {

// Runs inside vxLoadModule's call of VEXA_Load. The result says only 1 or 0, so the reason for a
// failure travels back through t_entry_failure, which is per thread.
VX_API int32_t vxModuleEntry(void *entry_address, VxModule *record) {
    t_entry_failure.clear();
    if (record == nullptr) {
        t_entry_failure = "no module record";
        return 0;
    }
    // Zeroed before the remaining checks, so each later failure leaves a null handle, which
    // vxLoadModule tests.
    std::memset(record, 0, sizeof *record);
    Dl_info info{};
    if (entry_address == nullptr || dladdr(entry_address, &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0') {
        t_entry_failure = "the module entry address belongs to no loaded module";
        return 0;
    }
    std::string path = info.dli_fname;
    // The terminator needs a byte too: with path[4096], 4095 characters fit and 4096 are refused.
    if (path.size() >= sizeof record->path) {
        t_entry_failure = "module path too long: " + path;
        return 0;
    }
    // Our own reference to the module, given back by vxUnloadModule.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        t_entry_failure = "module " + path + " is not loaded" + (why != nullptr ? std::string(": ") + why : "");
        return 0;
    }
    // Filled locally and copied out only once all four entry points are found, so the caller never
    // sees a half-filled record.
    VxModule found{};
    found.handle = handle;
    found.load = resolve<VxLoadFilter>(handle, "fltLoad");
    found.save = resolve<VxSaveFilter>(handle, "fltSave");
    found.decode = resolve<VxDecodeBuffer>(handle, "V_DecodeABIC");
    found.encode = resolve<VxEncodeBuffer>(handle, "V_EncodeABIC");
    const char *missing = found.load == nullptr     ? "fltLoad"
                          : found.save == nullptr   ? "fltSave"
                          : found.decode == nullptr ? "V_DecodeABIC"
                          : found.encode == nullptr ? "V_EncodeABIC"
                                                    : nullptr;
    if (missing != nullptr) {
        t_entry_failure = std::string("no entry point ") + missing + " in " + path;
        // Gives back the reference taken above, since the record will not carry it.
        dlclose(handle);
        return 0;
    }
    std::memcpy(found.path, path.c_str(), path.size() + 1);
    *record = found;
    return 1;
}

VX_API int32_t vxLoadModule(const char *path, VxModule *record, char *error, uint32_t error_size) {
    put_error(error, error_size, "");
    if (record == nullptr) {
        put_error(error, error_size, "no module record");
        return 0;
    }
    std::memset(record, 0, sizeof *record);
    if (path == nullptr || path[0] == '\0') {
        put_error(error, error_size, "no module path");
        return 0;
    }
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char *why = dlerror();
        put_error(error, error_size, why != nullptr ? why : std::string("cannot load ") + path);
        return 0;
    }
    auto entry = resolve<ModuleLoad>(library, "VEXA_Load");
    if (entry == nullptr) {
        dlclose(library);
        put_error(error, error_size, std::string("no entry point VEXA_Load in ") + path);
        return 0;
    }
    // A module may fail without reaching vxModuleEntry; an earlier load's reason would then be
    // reported for this one.
    t_entry_failure.clear();
    int32_t result = entry(nullptr, record);
    if (result != 1 || record->handle == nullptr) {
        std::string why = !t_entry_failure.empty() ? t_entry_failure
                          : result != 1 ? "VEXA_Load in " + std::string(path) + " failed with " + std::to_string(result)
                                        : "VEXA_Load in " + std::string(path) + " resolved no entry points";
        // A module can fill the record and still return something other than 1; its reference must
        // go before the zeroing loses the handle.
        if (record->handle != nullptr) dlclose(record->handle);
        std::memset(record, 0, sizeof *record);
        dlclose(library);
        put_error(error, error_size, why);
        return 0;
    }
    dlclose(library);  // the record holds its own reference, taken by vxModuleEntry
    return 1;
}

// The record's function pointers must not be called afterwards. Zeroing makes a second call on the
// same record harmless.
VX_API void vxUnloadModule(VxModule *record) {
    if (record == nullptr) return;
    if (record->handle != nullptr) dlclose(record->handle);
    std::memset(record, 0, sizeof *record);
}

}  // extern "C"
