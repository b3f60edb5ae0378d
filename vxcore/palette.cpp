// Palettes: a caller's entries, or the standard palette for a colour count.
#include <algorithm>

#include "vxcore/vxcore.h"

namespace {

constexpr int32_t kPaletteRefused = -13;  // no bitmap, no entries, or a count outside 1..256
constexpr int32_t kPaletteMax = 256;

constexpr VxPaletteEntry gray(int value) {
    auto level = static_cast<uint8_t>(value);
    return VxPaletteEntry{level, level, level, 0};
}

}  // namespace

extern "C" {

VX_API int32_t vxSetPalette(HostBitmap *bitmap, const VxPaletteEntry *entries, int32_t count) {
    if (bitmap == nullptr || entries == nullptr || count < 1 || count > kPaletteMax) return kPaletteRefused;
    std::copy_n(entries, count, bitmap->palette);
    return 1;
}

VX_API int32_t vxSetDefaultPalette(HostBitmap *bitmap) {
    if (bitmap == nullptr) return kPaletteRefused;
    int32_t count = bitmap->colorCount;
    if (count < 1 || count > kPaletteMax) return kPaletteRefused;
    if (count == 2) {
        bitmap->palette[0] = gray(255);  // a bilevel image shows 0 white
        bitmap->palette[1] = gray(0);    // and 1 black
        return 1;
    }
    // Black to white in even steps; for 16 colours entry i is 17 * i.
    for (int32_t i = 0; i < count; ++i) bitmap->palette[i] = gray(count == 1 ? 0 : 255 * i / (count - 1));
    return 1;
}

}  // extern "C"
