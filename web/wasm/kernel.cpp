// The kernel's memory calls for the browser build: plain heap blocks, with no tracking and no files.
#include <cstdlib>

#include "vxcore.h"

extern "C" {

void *vxAllocScratch(uint64_t size, int32_t, int32_t, const wchar_t *) {
    return size > SIZE_MAX ? nullptr : std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
}

void *vxAllocScratchZeroed(uint64_t size, int32_t, int32_t, const wchar_t *) {
    return size > SIZE_MAX ? nullptr : std::calloc(size == 0 ? 1 : static_cast<size_t>(size), 1);
}

void vxFreeScratch(void *block, int32_t, const wchar_t *) { std::free(block); }
void vxFreeOutput(void *block, int32_t, const wchar_t *) { std::free(block); }
void vxTrackRelease(int32_t, void *, int32_t, const wchar_t *) {}
void vxTrackAdopt(int32_t, void *, int32_t, const wchar_t *) {}

// The core opens no files; a browser has none to open.
VxFile vxFileOpen(const char *, int32_t, int32_t) { return kVxNoFile; }
int32_t vxFileClose(VxFile) { return -1; }

}  // extern "C"
