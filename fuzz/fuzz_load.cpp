// Fuzz target: fltLoad of an arbitrary file into a bitmap whose fields also come from the input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "module/entry_points.h"
#include "module/status.h"
#include "module/kernel_guard.h"
#include "fuzz/fuzz_input.h"

using namespace abic;
using namespace abic_fuzz;

namespace {

// The file lives in memory; the filter opens it by name like any other.
struct MemoryFile {
    int fd = -1;
    std::string path;
    MemoryFile() {
        fd = memfd_create("abic-fuzz-load", 0);
        if (fd < 0) fail("memfd_create");
        // Opening this path gives a fresh file description with its own offset at 0, so each load
        // reads from the start.
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    void hold(const std::vector<uint8_t> &bytes) const {
        // Emptying the file first keeps the tail of a longer earlier input from showing behind a
        // shorter one.
        if (ftruncate(fd, 0) != 0) fail("ftruncate");
        if (!bytes.empty() && pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            fail("pwrite");
    }
};

// What the row callback saw; the rows themselves are kept when the image is small.
struct Delivery {
    HostBitmap *bitmap = nullptr;
    FileInfo *info = nullptr;
    // Also the count of rows delivered so far, which the checks after the load compare with the
    // height.
    int32_t next_row = 0;
    int32_t stop_at = -1;  // the row whose callback result ends the load
    int32_t stop_result = 1;
    // Rows back to back, bytesPerLine bytes each, so row y starts at y * bytesPerLine.
    std::vector<uint8_t> rows;
};

int32_t row_callback(FileInfo *info, HostBitmap *bitmap, uint8_t *row, int32_t flags, int32_t row_index,
                     int32_t row_count, void *host_context) {
    auto *d = static_cast<Delivery *>(host_context);
    require(info == d->info && bitmap == d->bitmap, "row callback got foreign records");
    require(row_index == d->next_row && row_count == 1, "rows delivered out of order");
    // An image of one row must carry both the first and the last flag on that row.
    const int32_t expected_flags =
        kRowFlagsAlways + (row_index == 0 ? kRowFlagFirst : 0) + (row_index == bitmap->height - 1 ? kRowFlagLast : 0);
    require(flags == expected_flags, "row flags wrong");
    // Reading the whole row lets ASan check that the filter's row buffer holds it.
    d->rows.insert(d->rows.end(), row, row + bitmap->bytesPerLine);
    // Counted before the result is returned, so the row that stops the load is included.
    ++d->next_row;
    return row_index == d->stop_at ? d->stop_result : 1;
}

}  // namespace

// Draws the settings, runs fltLoad once, then checks the outcome from the earliest refusal to a
// full load. Each check returns, so a later one can rely on the earlier conditions being ruled
// out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // One memory file serves every input in the process; hold replaces its contents each time.
    static const MemoryFile file;
    FuzzedDataProvider in(data, size);

    FileInfo info{};
    info.recordSize = sizeof info;
    info.formatId = in.PickValueInArray({kFormatAbic, kFormatAbicAlt, kFormatAbic, kFormatAbicAlt, 0, 187});
    const bool no_name = in.ConsumeIntegral<uint8_t>() >= 250;

    // The bitmap: dimensions and depth as the decode target draws them, and a
    // row length that mostly matches the depth.
    ImageParams p = take_image_params(&in);
    const int32_t depth_choice = in.ConsumeIntegral<uint8_t>();
    const int32_t bits_per_pixel = depth_choice < 120 ? 1 : depth_choice < 240 ? 4 : in.ConsumeIntegral<int32_t>();
    // Overrides the drawn alignment and bilevel flag: bitmap rows are padded to 4 bytes, and the
    // flag has to follow the depth. Any depth other than 1 is sized as 4 bits here, and `sound`
    // later rejects those that are neither 1 nor 4.
    p.alignment = 4;
    p.bilevel = bits_per_pixel == 1 ? 1 : 0;
    const ImageSizes s = image_sizes(p);
    // Returning -1 tells libFuzzer not to add the input to its corpus. Dimensions that do not fit
    // go on, because the filter has to refuse them.
    if (s.fits && !affordable(p, s)) return -1;
    // The row length in whole 32-bit words: 9 pixels at 4 bits are 36 bits, so 2 words or 8 bytes.
    // A negative width counts as 0.
    const int64_t matching = p.width < 0 ? 0 : (static_cast<int64_t>(p.width) * (p.bilevel != 0 ? 1 : 4) + 31) / 32 * 4;
    const uint8_t row_choice = in.ConsumeIntegral<uint8_t>();
    uint32_t bytes_per_line = static_cast<uint32_t>(matching);
    // From 240 the length is any 32-bit value; 220 to 239 shift the matching one by -10 to +9
    // bytes, and 230 leaves it unchanged.
    if (row_choice >= 240) bytes_per_line = in.ConsumeIntegral<uint32_t>();
    else if (row_choice >= 220) bytes_per_line += static_cast<uint32_t>(row_choice - 230);

    auto bitmap = std::make_unique<HostBitmap>();
    bitmap->recordSize = sizeof(HostBitmap);
    bitmap->width = p.width;
    bitmap->height = p.height;
    bitmap->bitsPerPixel = bits_per_pixel;
    bitmap->bytesPerLine = bytes_per_line;
    // A value no successful load leaves behind, so the check for 2 or 16 colours proves that the
    // filter wrote the field.
    bitmap->colorCount = -1;

    Delivery delivery;
    delivery.bitmap = bitmap.get();
    delivery.info = &info;
    const uint8_t stop_choice = in.ConsumeIntegral<uint8_t>();
    // Stops at one of rows 0 to 25: 230 returns 0 at row 0, 231 returns -1234 at row 1. A row at
    // or past the height is never reached, and such a load must run to its end.
    if (stop_choice >= 230) {
        delivery.stop_at = stop_choice - 230;
        delivery.stop_result = stop_choice % 2 == 0 ? 0 : -1234;
    }
    const uint8_t file_fault = in.ConsumeIntegral<uint8_t>();
    const bool faulted = take_memory_fault(&in);
    // The low three bits choose which call fails and the next bit whether later ones fail too: 220
    // gives the fifth and all after it.
    if (file_fault >= 220) vxFaultSet(kVxFaultFile, 1 + (file_fault & 7), (file_fault & 8) != 0 ? 1 : 0);
    // Must come after every other draw, as it takes all that is left of the input.
    const std::vector<uint8_t> contents = in.ConsumeRemainingBytes<uint8_t>();
    file.hold(contents);

    LoadRequest request{};
    request.fileName = no_name ? nullptr : file.path.c_str();
    request.bitmap = bitmap.get();
    request.rowCallback = &row_callback;
    request.hostContext = &delivery;
    request.fileInfo = &info;
    const int32_t status = fltLoad(&request);
    // Disarms the faults before any check, so the reference decode below runs without them.
    vxFaultClear();
    require_kernel_clean();

    // Only a clean load into a sound bitmap has a result to check.
    const bool sound =
        s.fits && (bits_per_pixel == 1 || bits_per_pixel == 4) && static_cast<int64_t>(bytes_per_line) == matching;
    // This refusal and the next two are demanded even with a fault armed, and none may deliver a
    // row.
    if (info.formatId != kFormatAbic && info.formatId != kFormatAbicAlt) {
        require(status == StatusFormatNotHandled && delivery.next_row == 0, "foreign format not refused");
        return 0;
    }
    if (no_name) {
        require(status == StatusNoFileName && delivery.next_row == 0, "a load without a file name went on");
        return 0;
    }
    if (!sound) {
        require(status != StatusOk && delivery.next_row == 0, "an unsound bitmap loaded");
        return 0;
    }
    if (faulted || file_fault >= 220) return 0;  // any status; the kernel is clean
    if (contents.empty()) {
        require(status == StatusReadFailed && delivery.next_row == 0, "an empty file loaded");
        return 0;
    }
    if (delivery.stop_at >= 0 && delivery.stop_at < p.height) {
        require(status == delivery.stop_result && delivery.next_row == delivery.stop_at + 1,
                "the callback's result did not end the load");
        return 0;
    }
    require(status == StatusOk, "a sound load failed");
    require(delivery.next_row == p.height, "not every row delivered");
    require(bitmap->colorCount == (p.bilevel != 0 ? 2 : 16), "colour count not set");

    // The rows are what the buffer decoder gives for the same bytes.
    ReceivedBlock decoded;
    // Alignment 4 gives the same stride as bytes_per_line, which `sound` has tied to the matching
    // length, so both buffers can be indexed alike below.
    const int32_t direct = V_DecodeABIC(contents.data(), static_cast<int32_t>(contents.size()), decoded.slot(), 4,
                                        p.width, p.height, p.bilevel);
    require(direct == StatusOk, "direct decode failed");
    decoded.adopt();
    // Only bytes that hold pixels are compared, not the padding: 9 pixels at 4 bits compare 5 of
    // the row's 8 bytes. A width of 0 skips the loop.
    const uint32_t pixel_bytes = static_cast<uint32_t>(p.bilevel != 0 ? (p.width + 7) / 8 : (p.width + 1) / 2);
    for (int32_t y = 0; pixel_bytes > 0 && y < p.height; ++y)
        require(std::memcmp(delivery.rows.data() + static_cast<size_t>(y) * bytes_per_line,
                            decoded.get() + static_cast<size_t>(y) * bytes_per_line, pixel_bytes) == 0,
                "loaded rows differ from V_DecodeABIC");
    decoded.free();
    require_kernel_clean();
    return 0;
}
