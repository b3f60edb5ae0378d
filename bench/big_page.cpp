// A 32768 x 32768 bilevel page (a scanned chart tiled over it) through the buffer codec: time and peak memory.
#include <sys/resource.h>

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "module/entry_points.h"
#include "module/status.h"
#include "corpus/corpus_image.h"
#include "vxcore/vxcore.h"

namespace {

constexpr int32_t kAlignment = 4;
constexpr const wchar_t *kTrackFile = L"bench\\big_page";

// The figure is the highest the process has reached so far and does not fall when memory is freed.
// The peak printed after decoding therefore includes the page and whatever encoding needed.
double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// The steady clock does not jump when the system time is set, so a difference is a true duration.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{
        "Encodes and decodes one bilevel page of SIZE x SIZE pixels, a corpus chart tiled over it, "
        "and prints the time and the peak memory of each step."};
    std::string tile_path = "build/corpus/ccitt1.pbm";
    int32_t size = 32768;
    app.add_option("tile", tile_path, "PBM image to tile over the page")->capture_default_str();
    app.add_option("--size", size, "width and height of the page")->check(CLI::Range(3, 65536))->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    corpus::Image tile;
    std::string error;
    // An image that reads well but is not bilevel leaves the error text empty, and the message
    // then says that it is not a PBM.
    if (!corpus::image_read(tile_path, &tile, &error) || !tile.bilevel) {
        std::fprintf(stderr, "big_page: %s: %s\n", tile_path.c_str(), error.empty() ? "not a PBM" : error.c_str());
        return 1;
    }

    // Rounds the line up to a whole number of 4-byte groups. 32768 pixels give (32768 + 31) / 32 =
    // 1024 groups, or 4096 bytes; 33 pixels give 2 groups, or 8 bytes.
    const int32_t stride = kAlignment * ((size + 8 * kAlignment - 1) / (8 * kAlignment));
    std::vector<uint8_t> page(static_cast<size_t>(stride) * static_cast<size_t>(size), 0);
    const int32_t tile_stride = corpus::packed_stride(tile.width);
    for (int32_t y = 0; y < size; ++y) {
        const uint8_t *src = tile.rows.data() + static_cast<size_t>(y % tile.height) * tile_stride;
        uint8_t *dst = page.data() + static_cast<size_t>(y) * stride;
        for (int32_t x = 0; x < size; ++x) {
            const int32_t tx = x % tile.width;
            // Pixels run from the top bit down: x = 10 is mask 0x20 in byte 1. Only set bits are
            // written, so the page must start out zeroed, and the padding at the end of a line
            // stays zero.
            if ((src[tx / 8] >> (7 - tx % 8)) & 1) dst[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    // Computed as a double because the largest size, 65536, squared is 2^32, which overflows a
    // 32-bit integer.
    const double pixels = static_cast<double>(size) * size;
    std::printf("page: %d x %d pixels (%.0f MiB of planes), tiles of %s; peak memory so far %.0f MiB\n", size, size,
                static_cast<double>(page.size()) / (1 << 20), tile.name.c_str(), peak_mib());

    uint8_t *stream = nullptr;
    uint64_t stream_size = 0;
    auto start = std::chrono::steady_clock::now();
    int32_t status = V_EncodeABIC(page.data(), kAlignment, size, size, &stream, &stream_size, 1);
    const double encode_seconds = seconds_since(start);
    if (status != abic::StatusOk) {
        std::fprintf(stderr, "big_page: V_EncodeABIC: %s\n", abic::status_name(status));
        // A failed encode can still leave an output block, so the pointer is tested and not just
        // the status.
        if (stream != nullptr) vxFreeOutput(stream, __LINE__, kTrackFile);
        return 1;
    }
    vxTrackAdopt(1, stream, __LINE__, kTrackFile);
    std::printf("encode: %.2f s, %.0f Mpixel/s, %llu bytes; peak memory %.0f MiB\n", encode_seconds,
                pixels / encode_seconds / 1e6, static_cast<unsigned long long>(stream_size), peak_mib());

    uint8_t *decoded = nullptr;
    start = std::chrono::steady_clock::now();
    // Alignment, size and the bilevel flag must repeat those of the encode, as they are passed in
    // here and not taken from a result of that call.
    status = V_DecodeABIC(stream, static_cast<int32_t>(stream_size), &decoded, kAlignment, size, size, 1);
    const double decode_seconds = seconds_since(start);
    // Freed before the status is looked at, so that both paths release it, and after the clock is
    // read, so that the free is not timed.
    vxFreeOutput(stream, __LINE__, kTrackFile);
    if (status != abic::StatusOk) {
        std::fprintf(stderr, "big_page: V_DecodeABIC: %s\n", abic::status_name(status));
        if (decoded != nullptr) vxFreeOutput(decoded, __LINE__, kTrackFile);
        return 1;
    }
    vxTrackAdopt(1, decoded, __LINE__, kTrackFile);
    // Compares whole lines with their padding, so the padding bits must come back as zero too.
    // Both buffers have the same layout because the decode used the page's alignment.
    const bool exact = std::memcmp(decoded, page.data(), page.size()) == 0;
    vxFreeOutput(decoded, __LINE__, kTrackFile);
    std::printf("decode: %.2f s, %.0f Mpixel/s; peak memory %.0f MiB; round trip %s\n", decode_seconds,
                pixels / decode_seconds / 1e6, peak_mib(), exact ? "exact" : "NOT exact");
    return exact ? 0 : 1;
}
