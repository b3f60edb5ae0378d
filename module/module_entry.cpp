// The module's entry hooks: VEXA_Load hands the kernel the module's own address.
#include <cstdint>

#include "vxcore/vxcore.h"

// The hooks leave the module beside its entry points (the version script lists them).
#define MODULE_HOOK __attribute__((visibility("default")))

extern "C" {

// The kernel calls this once it has loaded the module. Our own entry address
// takes the place of the first argument, so the kernel can tell which module
// is speaking; everything else goes on untouched, and so does the result.
MODULE_HOOK int32_t VEXA_Load(void * /*caller*/, VxModule *record) {
    return vxModuleEntry(reinterpret_cast<void *>(&VEXA_Load), record);
}

// For hosts that expect it: nothing to set up or tear down.
MODULE_HOOK int32_t DllMain(void * /*instance*/, uint32_t /*reason*/, void * /*reserved*/) {
    return 1;  // TRUE
}

}  // extern "C"
