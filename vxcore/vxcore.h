// The kernel library's operations, as the module and its hosts call them.
#pragma once

#include <cstdint>

#include "vxcore/host_records.h"

#if defined(VXCORE_BUILD)
#define VX_API __attribute__((visibility("default")))
#else
#define VX_API
#endif

extern "C" {

// ---- Memory ---------------------------------------------------------------
// Every call carries the caller's tracking location: a line and a wide file
// name, kept as the pointer given (pass a string literal). A request for 0
// bytes gets a block of its own; a size the machine cannot give gets null. Scratch blocks live inside one routine;
// output blocks are handed from a producer to its caller: the producer calls vxTrackRelease just before it returns one,
// the receiver vxTrackAdopt once it holds it.
VX_API void *vxAllocScratch(uint64_t size, int32_t one, int32_t line, const wchar_t *file);
VX_API void *vxAllocScratchZeroed(uint64_t size, int32_t one, int32_t line, const wchar_t *file);
VX_API void vxFreeScratch(void *block, int32_t line, const wchar_t *file);
VX_API void *vxAllocOutput(uint64_t size, int32_t one, int32_t line, const wchar_t *file);
// Null on failure; the old block then stays allocated.
VX_API void *vxReallocOutput(void *block, uint64_t new_size, int32_t line, const wchar_t *file);
VX_API void vxFreeOutput(void *block, int32_t line, const wchar_t *file);
VX_API void vxTrackRelease(int32_t one, void *block, int32_t line, const wchar_t *file);
VX_API void vxTrackAdopt(int32_t one, void *block, int32_t line, const wchar_t *file);

// ---- Files ----------------------------------------------------------------
// Handles are pointer-sized; -1 is "no file".
using VxFile = intptr_t;
inline constexpr VxFile kVxNoFile = -1;

inline constexpr int32_t kVxOpenReadOnly = 0x0;
inline constexpr int32_t kVxOpenReadWrite = 0x2;
inline constexpr int32_t kVxOpenCreate = 0x100;
inline constexpr int32_t kVxPermRead = 0x100;
inline constexpr int32_t kVxPermWrite = 0x80;
inline constexpr int32_t kVxSeekStart = 0;
inline constexpr int32_t kVxSeekCurrent = 1;
inline constexpr int32_t kVxSeekEnd = 2;

// Nothing truncates on open. A null name gives -1.
VX_API VxFile vxFileOpen(const char *name, int32_t flags, int32_t permission);
VX_API int32_t vxFileClose(VxFile file);
// Bytes moved; any number other than count is a failure (-1 as unsigned on error).
VX_API uint32_t vxFileRead(VxFile file, void *buffer, uint32_t count);
VX_API uint32_t vxFileWrite(VxFile file, const void *buffer, uint32_t count);
// New position from the start of the file, or -1.
VX_API int64_t vxFileSeek(VxFile file, int64_t offset, int32_t origin);
// Sets the file's length; 1 on success, -1 on failure.
VX_API int32_t vxFileTruncate(VxFile file, int64_t length);

// ---- Palettes -------------------------------------------------------------
// 1 on success; any other value is the caller's result.
VX_API int32_t vxSetPalette(HostBitmap *bitmap, const VxPaletteEntry *entries, int32_t count);
// The standard palette for the colour count stored in the bitmap: 2 gives
// white then black, 16 a gray ramp from black (entry i = 17 * i).
VX_API int32_t vxSetDefaultPalette(HostBitmap *bitmap);

// ---- Modules --------------------------------------------------------------
// A filter module's entry points, as the kernel resolves them for hosts.
using VxLoadFilter = int32_t (*)(LoadRequest *request);
using VxSaveFilter = int32_t (*)(SaveRequest *request);
using VxDecodeBuffer = int32_t (*)(const uint8_t *stream, int32_t stream_size, uint8_t **out_block, int32_t alignment,
                                   int32_t width, int32_t height, int32_t bilevel);
using VxEncodeBuffer = int32_t (*)(const uint8_t *pixels, int32_t alignment, int32_t width, int32_t height,
                                   uint8_t **out_block, uint64_t *out_size, int32_t bilevel);

struct VxModule {
    void *handle;           // the loader's handle
    VxLoadFilter load;      // fltLoad
    VxSaveFilter save;      // fltSave
    VxDecodeBuffer decode;  // V_DecodeABIC
    VxEncodeBuffer encode;  // V_EncodeABIC
    char path[4096];        // where the module was found
};

// A module's VEXA_Load continues here with its own entry address in place
// of its first argument. The kernel finds the module the address belongs to
// and fills the record. 1 on success, 0 on failure.
VX_API int32_t vxModuleEntry(void *entry_address, VxModule *record);

// Loads a filter module by path and resolves its entry points. 1 on
// success; otherwise 0, the record zeroed, the library closed again, and a
// message in error (when error is not null; cut to errorSize).
VX_API int32_t vxLoadModule(const char *path, VxModule *record, char *error, uint32_t error_size);
VX_API void vxUnloadModule(VxModule *record);

// ---- Diagnostics for tests and hosts -------------------------------------
enum VxBlockKind : int32_t { kVxScratch = 1, kVxOutput = 2 };
enum VxBlockState : int32_t { kVxHeld = 1, kVxReleased = 2, kVxAdopted = 3 };

struct VxBlockInfo {
    const void *block;
    uint64_t size;
    int32_t kind;         // VxBlockKind
    int32_t state;        // VxBlockState (output blocks; scratch blocks stay held)
    int32_t line;         // where it was taken
    const wchar_t *file;  // the caller's wide file name, as passed (a string literal)
};

// Live blocks: the count, and up to max of them.
VX_API int32_t vxTrackLiveCount(void);
VX_API int32_t vxTrackLiveBlocks(VxBlockInfo *out, int32_t max);
// Misuses seen (double free, unknown block, wrong kind, adopt without release,
// freeing a handed-over block nobody adopted, ...). Each is also printed on
// standard error with its location.
VX_API int32_t vxTrackMisuseCount(void);
// The last misuse's message, or "" if none.
VX_API const char *vxTrackLastMisuse(void);
// Clears the misuse count and message (live blocks stay).
VX_API void vxTrackResetMisuse(void);
// Prints every live block with its location to standard error; returns the count.
VX_API int32_t vxTrackReport(void);

// Fault injection: the nth operation (1-based) of a class fails as the kernel
// would (null, -1, a short count); with every_after, that one and all later.
// Counting starts at the call. nth 0 turns faults off for the class.
enum VxFaultClass : int32_t { kVxFaultMemory = 0, kVxFaultFile = 1 };
VX_API void vxFaultSet(int32_t fault_class, int64_t nth, int32_t every_after);
VX_API void vxFaultClear(void);
// Operations of the class counted since the last vxFaultSet / vxFaultClear.
VX_API int64_t vxFaultCount(int32_t fault_class);

}  // extern "C"
