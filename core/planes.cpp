// Split of 16-level rows into Gray-coded planes and their merge, a pixel pair at a time.
#include "core/planes.h"

#include <array>
#include <cstring>

namespace abic {

namespace {

// v -> g and back; the two tables are inverse to each other.
constexpr uint8_t kGray[16] = {0x00, 0x01, 0x03, 0x02, 0x06, 0x07, 0x05, 0x04,
                               0x0C, 0x0D, 0x0F, 0x0E, 0x0A, 0x0B, 0x09, 0x08};
constexpr uint8_t kInverseGray[16] = {0x00, 0x01, 0x03, 0x02, 0x07, 0x06, 0x04, 0x05,
                                      0x0F, 0x0E, 0x0C, 0x0D, 0x08, 0x09, 0x0B, 0x0A};

// A byte of two pixels -> their plane bits: plane k's two bits (left pixel
// high) at bits 2k+1 and 2k.
constexpr std::array<uint8_t, 256> make_split_table() {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        const int left = kGray[b >> 4];
        const int right = kGray[b & 15];
        int packed = 0;
        for (int k = 0; k < 4; ++k) {
            const int bit = 3 - k;
            packed |= (((left >> bit) & 1) << 1 | ((right >> bit) & 1)) << (2 * k);
        }
        table[static_cast<size_t>(b)] = static_cast<uint8_t>(packed);
    }
    return table;
}

// Two bits of each plane (plane 0's pair highest) -> the byte of two pixels.
constexpr std::array<uint8_t, 256> make_merge_table() {
    std::array<uint8_t, 256> table{};
    for (int index = 0; index < 256; ++index) {
        int left = 0;
        int right = 0;
        for (int k = 0; k < 4; ++k) {
            const int pair = (index >> (6 - 2 * k)) & 3;
            left |= (pair >> 1) << (3 - k);
            right |= (pair & 1) << (3 - k);
        }
        table[static_cast<size_t>(index)] = static_cast<uint8_t>(kInverseGray[left] << 4 | kInverseGray[right]);
    }
    return table;
}

constexpr auto kSplit = make_split_table();
constexpr auto kMerge = make_merge_table();

}  // namespace

void planes_from_nibbles(const uint8_t *nibbles, uint8_t *planes, int32_t alignment, int32_t width, int32_t height) {
    const int32_t pstride = plane_stride(alignment, width);
    const int32_t nstride = nibble_stride(alignment, width);
    const int64_t plane_size = static_cast<int64_t>(pstride) * height;
    if (plane_size <= 0) return;
    std::memset(planes, 0, static_cast<size_t>(4 * plane_size));

    const int32_t pair_bytes = (width + 1) / 2;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *row = nibbles + static_cast<int64_t>(y) * nstride;
        uint8_t *p0 = planes + static_cast<int64_t>(y) * pstride;
        uint8_t *p1 = p0 + plane_size;
        uint8_t *p2 = p1 + plane_size;
        uint8_t *p3 = p2 + plane_size;
        for (int32_t i = 0; i < pair_bytes; ++i) {
            uint8_t b = row[i];
            if ((width & 1) != 0 && i == pair_bytes - 1) b &= 0xF0;  // padding nibble
            const unsigned t = kSplit[b];
            if (t == 0) continue;
            const int shift = 6 - 2 * (i & 3);
            const int32_t j = i >> 2;
            p0[j] = static_cast<uint8_t>(p0[j] | ((t & 3u) << shift));
            p1[j] = static_cast<uint8_t>(p1[j] | (((t >> 2) & 3u) << shift));
            p2[j] = static_cast<uint8_t>(p2[j] | (((t >> 4) & 3u) << shift));
            p3[j] = static_cast<uint8_t>(p3[j] | (((t >> 6) & 3u) << shift));
        }
        // A padding nibble of an odd width maps to Gray 0: its bits stay clear.
    }
}

void nibbles_from_planes(const uint8_t *planes, uint8_t *nibbles, int32_t alignment, int32_t width, int32_t height) {
    if (height <= 0) return;
    const int32_t pstride = plane_stride(alignment, width);
    const int32_t nstride = nibble_stride(alignment, width);
    const int64_t plane_size = static_cast<int64_t>(pstride) * height;

    const int32_t pair_bytes = (width + 1) / 2;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = nibbles + static_cast<int64_t>(y) * nstride;
        const uint8_t *p0 = planes + static_cast<int64_t>(y) * pstride;
        const uint8_t *p1 = p0 + plane_size;
        const uint8_t *p2 = p1 + plane_size;
        const uint8_t *p3 = p2 + plane_size;
        for (int32_t i = 0; i < pair_bytes; ++i) {
            const int shift = 6 - 2 * (i & 3);
            const int32_t j = i >> 2;
            const unsigned index = ((p0[j] >> shift) & 3u) << 6 | ((p1[j] >> shift) & 3u) << 4 |
                                   ((p2[j] >> shift) & 3u) << 2 | ((p3[j] >> shift) & 3u);
            row[i] = kMerge[index];
        }
        // Plane bits beyond the width are not pixels: the low nibble after an
        // odd width's last pixel is 0.
        if ((width & 1) != 0) row[pair_bytes - 1] &= 0xF0;
    }
}

}  // namespace abic
