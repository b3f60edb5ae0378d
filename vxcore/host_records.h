// The host's packed records: bitmaps, load and save requests, and their callbacks.
//
// They describe the 64-bit host: pointers are 8 bytes at the offsets the
// static_asserts hold, so this header, and everything that includes it (the
// module's adapter, the kernel, the program), builds for 64-bit targets
// only. The codec core never includes it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The host names its record fields in lower camel case; they keep its names.
// NOLINTBEGIN(readability-identifier-naming)

// A palette entry is four bytes: blue, green, red, reserved.
struct VxPaletteEntry {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
};
static_assert(sizeof(VxPaletteEntry) == 4);

// The host's bitmap description. The module reads width, height, depth,
// bytes per line and the row-order code, and writes the colour count; the
// kernel keeps the palette here; the pixel storage belongs to the host.
struct __attribute__((packed)) HostBitmap {
    uint32_t recordSize;          // 0x00 sizeof(HostBitmap), set by the host
    uint32_t reserved04;          // 0x04
    uint8_t *bits;                // 0x08 the host's pixel storage (rows bytesPerLine apart), not the module's
    uint32_t reserved10;          // 0x10
    int32_t width;                // 0x14 pixels per row
    int32_t height;               // 0x18 rows
    int32_t bitsPerPixel;         // 0x1c 1 or 4
    uint32_t bytesPerLine;        // 0x20 row length in bytes
    uint8_t reserved24[16];       // 0x24
    int32_t colorCount;           // 0x34 entries of the palette in use
    uint8_t reserved38[8];        // 0x38
    int32_t rowOrder;             // 0x40 4: rows are fetched bottom-up when saving
    uint32_t reserved44;          // 0x44
    VxPaletteEntry palette[256];  // 0x48 kept by vxSetPalette / vxSetDefaultPalette
};
static_assert(offsetof(HostBitmap, bits) == 0x08);
static_assert(offsetof(HostBitmap, width) == 0x14);
static_assert(offsetof(HostBitmap, height) == 0x18);
static_assert(offsetof(HostBitmap, bitsPerPixel) == 0x1c);
static_assert(offsetof(HostBitmap, bytesPerLine) == 0x20);
static_assert(offsetof(HostBitmap, colorCount) == 0x34);
static_assert(offsetof(HostBitmap, rowOrder) == 0x40);
static_assert(offsetof(HostBitmap, palette) == 0x48);
static_assert(sizeof(HostBitmap) == 0x448);

// The host's description of a file; the module reads only formatId.
struct __attribute__((packed)) FileInfo {
    uint32_t recordSize;  // 0x00
    int32_t formatId;     // 0x04 185 or 186 for ABIC
    uint8_t reserved08[24];
};
static_assert(offsetof(FileInfo, formatId) == 0x04);
static_assert(sizeof(FileInfo) == 0x20);

inline constexpr int32_t kFormatAbic = 185;
inline constexpr int32_t kFormatAbicAlt = 186;

// Loading hands the host one decoded row at a time. Flags: 3 always, +4 on
// the first row, +8 on the last. A result of 1 goes on; anything else stops.
using VxRowCallback = int32_t (*)(FileInfo *info, HostBitmap *bitmap, uint8_t *row, int32_t flags, int32_t rowIndex,
                                  int32_t rowCount, void *hostContext);

inline constexpr int32_t kRowFlagsAlways = 3;
inline constexpr int32_t kRowFlagFirst = 4;
inline constexpr int32_t kRowFlagLast = 8;

struct __attribute__((packed)) LoadRequest {
    const char *fileName;       // 0x00 passed unchanged to vxFileOpen; may be null
    HostBitmap *bitmap;         // 0x08
    uint32_t reserved10;        // 0x10
    VxRowCallback rowCallback;  // 0x14
    void *hostContext;          // 0x1c handed back as the callback's last argument
    uint8_t reserved24[0x24];   // 0x24
    FileInfo *fileInfo;         // 0x48
    uint8_t reserved50[0x7f0];  // 0x50 .. 0x840: the host's (load offsets, options)
};
static_assert(offsetof(LoadRequest, fileName) == 0x00);
static_assert(offsetof(LoadRequest, bitmap) == 0x08);
static_assert(offsetof(LoadRequest, rowCallback) == 0x14);
static_assert(offsetof(LoadRequest, hostContext) == 0x1c);
static_assert(offsetof(LoadRequest, fileInfo) == 0x48);
static_assert(sizeof(LoadRequest) == 0x840);

// Saving: prepare yields a working bitmap at the requested depth, a row
// buffer and an auxiliary block; getRow fills the row buffer; release gives
// them back. Pointers are 8 bytes, the other arguments 32-bit.
using VxPrepareCallback = int32_t (*)(HostBitmap *source, HostBitmap **working, int32_t bitsPerPixel, int32_t *rowParam,
                                      uint8_t **rowBuffer, int32_t one, void *hostContext1, void *hostContext2,
                                      uint8_t **auxBlock);
using VxGetRowCallback = int32_t (*)(HostBitmap *source, HostBitmap *working, uint8_t *rowBuffer, int32_t rowIndex,
                                     int32_t rowCount, int32_t rowParam, void *hostContext1, void *hostContext2,
                                     uint8_t *auxBlock);
using VxReleaseCallback = int32_t (*)(HostBitmap *source, HostBitmap **working, int32_t *rowParam, uint8_t **rowBuffer,
                                      uint8_t **auxBlock);

// Byte of the auxiliary block that says whether bilevel rows are inverted:
// below 127 they are.
inline constexpr size_t kAuxInvertOffset = 10;
inline constexpr uint8_t kAuxInvertBelow = 127;

struct __attribute__((packed)) SaveRequest {
    const char *fileName;       // 0x000
    HostBitmap *bitmap;         // 0x008 the source bitmap
    int32_t bitsPerPixel;       // 0x010 1 or 4
    uint32_t reserved14;        // 0x014
    int32_t rowParam;           // 0x018 set by prepare, handed to every getRow
    void *hostContext1;         // 0x01c
    void *hostContext2;         // 0x024
    uint8_t reserved2c[0x37c];  // 0x02c .. 0x3a8: the host's (save options among them)
    VxPrepareCallback prepare;  // 0x3a8
    VxReleaseCallback release;  // 0x3b0
    VxGetRowCallback getRow;    // 0x3b8
};
static_assert(offsetof(SaveRequest, fileName) == 0x000);
static_assert(offsetof(SaveRequest, bitmap) == 0x008);
static_assert(offsetof(SaveRequest, bitsPerPixel) == 0x010);
static_assert(offsetof(SaveRequest, rowParam) == 0x018);
static_assert(offsetof(SaveRequest, hostContext1) == 0x01c);
static_assert(offsetof(SaveRequest, hostContext2) == 0x024);
static_assert(offsetof(SaveRequest, prepare) == 0x3a8);
static_assert(offsetof(SaveRequest, release) == 0x3b0);
static_assert(offsetof(SaveRequest, getRow) == 0x3b8);
static_assert(sizeof(SaveRequest) == 0x3c0);

// NOLINTEND(readability-identifier-naming)

}  // extern "C"
