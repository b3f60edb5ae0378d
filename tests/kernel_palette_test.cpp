// Palettes: copying a caller's entries, the standard palettes, refused requests.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vxcore/vxcore.h"

namespace {

// Checks vxSetPalette, which copies a caller's entries, and vxSetDefaultPalette, which builds
// entries from the bitmap's own colorCount. The bitmap built here has its palette filled with
// 0xEE, so an entry written beyond the requested count shows as a change. Success is 1 and a
// refusal is -13; after a refusal the whole bitmap is compared with a copy taken before the call.
HostBitmap bitmap_with(int32_t color_count) {
    HostBitmap bitmap{};
    bitmap.recordSize = sizeof(HostBitmap);
    bitmap.colorCount = color_count;
    std::memset(bitmap.palette, 0xEE, sizeof bitmap.palette);  // what must be left alone shows
    return bitmap;
}

bool entry_is(const VxPaletteEntry &e, int blue, int green, int red, int reserved) {
    return e.blue == blue && e.green == green && e.red == red && e.reserved == reserved;
}

TEST(KernelPalette, SetPaletteCopiesExactlyTheEntriesGiven) {
    // 1 and 256 are the two ends of the accepted range.
    for (int32_t count : {1, 2, 16, 256}) {
        SCOPED_TRACE(count);
        std::vector<VxPaletteEntry> entries(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            // The four bytes of an entry follow different rules, so swapped channels or shifted
            // entries show. Entry 1 is 1, 254, 3 and 0x54; the casts wrap larger products, so
            // entry 100 has 300 - 256 = 44 as its third byte.
            entries[static_cast<size_t>(i)] =
                VxPaletteEntry{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3),
                               static_cast<uint8_t>(i ^ 0x55)};
        }
        // 7 equals none of the counts tried, so finding it unchanged below proves that
        // vxSetPalette leaves colorCount alone.
        HostBitmap bitmap = bitmap_with(7);
        EXPECT_EQ(vxSetPalette(&bitmap, entries.data(), count), 1);
        EXPECT_EQ(std::memcmp(bitmap.palette, entries.data(), entries.size() * sizeof(VxPaletteEntry)), 0);
        // With 256 entries the table is full and there is no next entry to look at.
        if (count < 256) {
            EXPECT_TRUE(entry_is(bitmap.palette[count], 0xEE, 0xEE, 0xEE, 0xEE));
        }
        EXPECT_EQ(bitmap.colorCount, 7);
    }
}

TEST(KernelPalette, SetPaletteRefusesWhatItCannotStore) {
    // Really holds 257 entries, so the refusal of that count is about the palette's limit and not
    // about a short source.
    VxPaletteEntry entries[257] = {};
    HostBitmap bitmap = bitmap_with(2);
    const HostBitmap before = bitmap;
    for (int32_t count : {0, -1, 257}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(vxSetPalette(&bitmap, entries, count), -13);
    }
    EXPECT_EQ(vxSetPalette(&bitmap, nullptr, 2), -13);
    EXPECT_EQ(vxSetPalette(nullptr, entries, 2), -13);
    // One comparison covers the five refusals above: none of them may have changed a byte.
    EXPECT_EQ(std::memcmp(&bitmap, &before, sizeof bitmap), 0);
}

TEST(KernelPalette, BilevelDefaultIsWhiteThenBlack) {
    HostBitmap bitmap = bitmap_with(2);
    EXPECT_EQ(vxSetDefaultPalette(&bitmap), 1);
    EXPECT_TRUE(entry_is(bitmap.palette[0], 0xFF, 0xFF, 0xFF, 0));
    EXPECT_TRUE(entry_is(bitmap.palette[1], 0, 0, 0, 0));
    // The entry after the two written must keep its fill.
    EXPECT_TRUE(entry_is(bitmap.palette[2], 0xEE, 0xEE, 0xEE, 0xEE));
}

TEST(KernelPalette, OtherDefaultsAreEvenGrayRamps) {
    struct Case {
        int32_t count;
        std::vector<int> levels;
    };
    std::vector<int> sixteen;
    // Sixteen levels from 0 to 255 lie 255 / 15 = 17 apart, so entry 15 is exactly 255.
    for (int i = 0; i < 16; ++i) sixteen.push_back(17 * i);
    std::vector<int> full;
    for (int i = 0; i < 256; ++i) full.push_back(i);
    // Four entries step by 85. Three do not divide evenly: the middle one is 255 / 2 = 127,
    // rounded down. One entry has no step at all and is black. Two is left out because that
    // palette runs from white to black.
    for (const Case &c :
         {Case{16, sixteen}, Case{4, {0, 85, 170, 255}}, Case{3, {0, 127, 255}}, Case{1, {0}}, Case{256, full}}) {
        SCOPED_TRACE(c.count);
        HostBitmap bitmap = bitmap_with(c.count);
        EXPECT_EQ(vxSetDefaultPalette(&bitmap), 1);
        for (size_t i = 0; i < c.levels.size(); ++i) {
            EXPECT_TRUE(entry_is(bitmap.palette[i], c.levels[i], c.levels[i], c.levels[i], 0)) << "entry " << i;
        }
        if (c.count < 256) {
            EXPECT_TRUE(entry_is(bitmap.palette[c.count], 0xEE, 0xEE, 0xEE, 0xEE));
        }
    }
}

TEST(KernelPalette, DefaultRefusesCountsOutsideOneTo256) {
    // 257 cut to one byte would be 1, a valid count, so the full 32-bit value has to be tested.
    for (int32_t count : {0, -5, 257, 65536}) {
        SCOPED_TRACE(count);
        HostBitmap bitmap = bitmap_with(count);
        const HostBitmap before = bitmap;
        EXPECT_EQ(vxSetDefaultPalette(&bitmap), -13);
        EXPECT_EQ(std::memcmp(&bitmap, &before, sizeof bitmap), 0);
    }
    EXPECT_EQ(vxSetDefaultPalette(nullptr), -13);
}

}  // namespace
