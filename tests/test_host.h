// A test host for the filters: bitmaps with pixels, host callbacks, request builders, the loaded module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vxcore/host_records.h"
#include "vxcore/vxcore.h"

namespace testhost {

// The filter module, loaded through the kernel as a host loads it (once per process).
const VxModule &module();

// Row length at 32-bit rows, as the codec lays rows out.
uint32_t row_bytes(int32_t width, int32_t bits_per_pixel);

// A host bitmap with its own pixel storage; bits points into pixels.
struct Image {
    HostBitmap bitmap{};
    std::vector<uint8_t> pixels;

    uint8_t *row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * bitmap.bytesPerLine; }
    const uint8_t *row(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * bitmap.bytesPerLine; }
    uint32_t pixel(int32_t x, int32_t y) const;
    void set_pixel(int32_t x, int32_t y, uint32_t value);
};

// A bitmap of width x height at 1, 4 or 8 bits per pixel, rows 32-bit padded, all 0.
std::unique_ptr<Image> make_image(int32_t width, int32_t height, int32_t bits_per_pixel, int32_t row_order = 0);
// Fills an 8-bit image with shapes (a disc, bars, a ramp) that compress at both depths.
void fill_shapes(Image *image, uint32_t seed);
// The pixels of image at bits_per_pixel (1: level >> 7, 4: level >> 4), packed, padding 0.
std::unique_ptr<Image> reduce(const Image &image, int32_t bits_per_pixel);
// True when both images hold the same pixels (row padding not compared).
bool same_pixels(const Image &a, const Image &b);

// ---- Loading ----------------------------------------------------------------
struct RowCall {
    FileInfo *info;
    HostBitmap *bitmap;
    int32_t flags;
    int32_t index;
    int32_t count;
    void *context;
};

// The row callback's record: every call, and the result to give at one row.
struct LoadHost {
    std::vector<RowCall> calls;
    int32_t stop_index = -1;  // the row at which the callback returns stopResult
    int32_t stop_result = 0;
};

// Stores the row into bitmap->bits at its index and records the call.
int32_t load_row_callback(FileInfo *info, HostBitmap *bitmap, uint8_t *row, int32_t flags, int32_t row_index,
                          int32_t row_count, void *host_context);

// A load of path into image, with the callback above reporting to host.
struct LoadSetup {
    FileInfo info{};
    LoadHost host;
    LoadRequest request{};
};
void init_load(LoadSetup *setup, const char *path, Image *image, int32_t format_id = kFormatAbic);

// ---- Saving -----------------------------------------------------------------
enum class SaveEvent { Prepare, GetRow, Release };

// The save callbacks' host: serves a working bitmap at the requested depth
// from an 8-bit source, records every call, and can be scripted.
struct SaveHost {
    Image *source = nullptr;
    std::unique_ptr<Image> working;
    std::vector<uint8_t> row_buffer;
    std::vector<uint8_t> aux = std::vector<uint8_t>(16, 255);

    // Scripting.
    int32_t prepare_result = 1;
    int32_t prepare_sets_row_param = 0;  // stored through the rowParam pointer when non-zero
    int32_t fail_get_row_call = -1;      // the getRow call (0-based) that returns getRowResult
    int32_t get_row_result = 1;
    bool null_working = false;
    bool null_row_buffer = false;      // prepare yields no row buffer
    bool null_aux = false;             // prepare yields no auxiliary block
    int32_t working_height_delta = 0;  // working height = source height + this
    int32_t working_bytes_per_line_delta = 0;

    // Records.
    std::vector<SaveEvent> events;
    std::vector<int32_t> row_indices;
    std::vector<int32_t> row_params_seen;                     // the rowParam each getRow received
    std::vector<std::vector<uint8_t>> row_buffer_at_get_row;  // the row buffer as the filter left it
    std::vector<uint8_t> row_buffer_at_release;
    int32_t prepare_depth = 0;
    int32_t prepare_one = 0;
    int32_t row_param_on_entry = 0;
    bool arguments_matched = true;  // every callback saw the same pointers and contexts
    int32_t live_blocks_at_release = -1;
    int32_t open_fds_at_release = -1;
    void *context2 = reinterpret_cast<void *>(static_cast<uintptr_t>(0x5ca1ab1e0ddba11ULL));

    int32_t count(SaveEvent event) const;
};

int32_t save_prepare(HostBitmap *source, HostBitmap **working, int32_t bits_per_pixel, int32_t *row_param,
                     uint8_t **row_buffer, int32_t one, void *host_context1, void *host_context2, uint8_t **aux_block);
int32_t save_get_row(HostBitmap *source, HostBitmap *working, uint8_t *row_buffer, int32_t row_index, int32_t row_count,
                     int32_t row_param, void *host_context1, void *host_context2, uint8_t *aux_block);
int32_t save_release(HostBitmap *source, HostBitmap **working, int32_t *row_param, uint8_t **row_buffer,
                     uint8_t **aux_block);

// A save of source to path at bits_per_pixel through the callbacks above;
// host becomes the one the release callback reports to.
void init_save(SaveHost *host, SaveRequest *request, const char *path, Image *source, int32_t bits_per_pixel);

// The raw buffer the filter should hand the encoder for this host's save:
// working rows in fetch order, inverted (padding included) when the aux byte says so.
std::vector<uint8_t> expected_raw(const SaveHost &host, int32_t bits_per_pixel);

// The stream the module's own encoder gives for a raw buffer; empty on failure.
std::vector<uint8_t> encode_with_module(const std::vector<uint8_t> &raw, int32_t width, int32_t height,
                                        int32_t bilevel);

// ---- Files and the process --------------------------------------------------
// A fresh path in the test's scratch directory (the file is not created).
std::string temp_path(const std::string &name);
std::vector<uint8_t> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
bool file_exists(const std::string &path);
// A sparse file of exactly size bytes.
void make_sparse_file(const std::string &path, int64_t size);
int32_t open_fd_count();

// Checks that a test leaves the kernel clean: no live block, no misuse, no
// fault plan, as many open files as before.
class KernelTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    int32_t live_before_ = 0;
    int32_t fds_before_ = 0;
};

}  // namespace testhost
