// Shared by the fuzz targets: splits an input into image parameters and payload, and checks the kernel after each run.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vxcore/vxcore.h"

namespace abic_fuzz {

// What the caller hands the codec, whether or not the codec should take it.
struct ImageParams {
    int32_t alignment;
    int32_t width;
    int32_t height;
    int32_t bilevel;  // as passed: 0 a 16-level image, anything else bilevel
};

// The sizes the codec must work with, in 64-bit arithmetic so that nothing
// wraps here; `fits` says whether every one of them stays a signed 32-bit
// value, which is what decides between decoding and StatusInvalidParameter.
struct ImageSizes {
    bool fits;
    int64_t lines;
    int64_t plane_stride;
    int64_t plane_data_size;
    int64_t result_size;  // what V_DecodeABIC returns: plane data, or nibble stride * height
};

inline ImageSizes image_sizes(const ImageParams &p) {
    ImageSizes s{};
    if (p.alignment < 1 || p.width < 0 || p.height < 0) return s;
    const int64_t unit = 8 * static_cast<int64_t>(p.alignment);
    const int64_t bits = p.bilevel != 0 ? p.width : 4 * static_cast<int64_t>(p.width);
    s.lines = p.bilevel != 0 ? p.height : 4 * static_cast<int64_t>(p.height);
    // The codec's own formulas run in 32 bits: every intermediate must fit too.
    if (unit > INT32_MAX || bits + unit - 1 > INT32_MAX || s.lines > INT32_MAX) return s;
    // Each factor is now below 2^31, so no product below wraps.
    s.plane_stride = p.alignment * ((p.width + unit - 1) / unit);
    s.plane_data_size = s.plane_stride * s.lines;
    s.result_size = p.bilevel != 0 ? s.plane_data_size : p.alignment * ((bits + unit - 1) / unit) * p.height;
    s.fits = s.plane_data_size <= INT32_MAX && s.result_size <= INT32_MAX;
    return s;
}

// An image cheap enough to code on every input: few pixels, little memory.
inline bool affordable(const ImageParams &p, const ImageSizes &s) {
    constexpr int64_t kMostPixels = 1 << 20;
    constexpr int64_t kMostBytes = 8 << 20;
    return s.fits && static_cast<int64_t>(p.width) * s.lines <= kMostPixels && s.lines <= kMostPixels &&
           s.plane_data_size <= kMostBytes && s.result_size <= kMostBytes;
}

// Mostly small images at the alignments hosts use, sometimes raw 32-bit
// values (negative, zero, near 2^31) that the codec must refuse or handle.
inline ImageParams take_image_params(FuzzedDataProvider *in) {
    ImageParams p{};
    const uint8_t mode = in->ConsumeIntegral<uint8_t>();
    if (mode < 224) {
        p.alignment = in->PickValueInArray({1, 2, 3, 4, 4, 4, 8, 16});
        p.width = in->ConsumeIntegralInRange<int32_t>(0, mode < 160 ? 80 : 520);
        p.height = in->ConsumeIntegralInRange<int32_t>(0, mode < 160 ? 24 : 48);
        p.bilevel = in->PickValueInArray({0, 1, 1, 2});
    } else {
        p.alignment = in->ConsumeIntegral<int32_t>();
        p.width = in->ConsumeIntegral<int32_t>();
        p.height = in->ConsumeIntegral<int32_t>();
        p.bilevel = in->ConsumeIntegral<int32_t>();
    }
    return p;
}

[[noreturn]] inline void fail(const char *what) {
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

inline void require(bool condition, const char *what) {
    if (!condition) fail(what);
}

// Every run ends with the kernel as it started: no live block, no misuse,
// no fault plan left armed.
inline void require_kernel_clean() {
    vxFaultClear();
    if (vxTrackLiveCount() != 0) {
        vxTrackReport();
        fail("kernel blocks leaked");
    }
    if (vxTrackMisuseCount() != 0) {
        std::fprintf(stderr, "%s\n", vxTrackLastMisuse());
        fail("kernel block misused");
    }
}

// Arms a memory fault for some inputs: the nth kernel allocation from here
// fails (and with `every_after` all later ones). Returns whether one is armed.
inline bool take_memory_fault(FuzzedDataProvider *in) {
    const uint8_t choice = in->ConsumeIntegral<uint8_t>();
    if (choice < 200) return false;
    vxFaultSet(kVxFaultMemory, 1 + (choice & 7), (choice & 8) != 0 ? 1 : 0);
    return true;
}

}  // namespace abic_fuzz
