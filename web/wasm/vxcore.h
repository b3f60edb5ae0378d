// The kernel calls the codec core names, declared for the browser build without the host's packed records.
//
// The core takes its blank lines from the kernel (Kernel_Guard.h). The kernel's own header also
// declares the host's records, whose layout is fixed for 64-bit pointers and cannot be built for
// 32-bit WebAssembly, so the browser build puts this header first on the include path and links
// kernel.cpp in place of the kernel library. Once the core no longer includes the kernel,
// scripts/build-web.sh stops using both.
#pragma once

#include <cstdint>

extern "C" {

void *vxAllocScratch(uint64_t size, int32_t one, int32_t line, const wchar_t *file);
void *vxAllocScratchZeroed(uint64_t size, int32_t one, int32_t line, const wchar_t *file);
void vxFreeScratch(void *block, int32_t line, const wchar_t *file);
void vxFreeOutput(void *block, int32_t line, const wchar_t *file);
void vxTrackRelease(int32_t one, void *block, int32_t line, const wchar_t *file);
void vxTrackAdopt(int32_t one, void *block, int32_t line, const wchar_t *file);

using VxFile = intptr_t;
inline constexpr VxFile kVxNoFile = -1;
VxFile vxFileOpen(const char *name, int32_t flags, int32_t permission);
int32_t vxFileClose(VxFile file);

}  // extern "C"
