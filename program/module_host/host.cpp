// Host bitmaps handed to the module, and the row, prepare, get-row and release callbacks it calls back.
#include "program/module_host/host.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "module/status.h"

namespace abic_tool {
namespace {

// The aux block byte that asks the filter to invert bilevel rows: below 127
// inverts, 127 leaves them.
constexpr uint8_t kAuxKeep = 127;
constexpr uint8_t kAuxInvert = 126;
// Callbacks refuse a call with one of the module's own status codes, the same numbering that
// status_text turns into words.
constexpr int32_t kHostBadRequest = abic::StatusInvalidParameter;

// Builds a view that owns nothing: bits points into the raster's own storage, so the raster must
// outlive the bitmap and its storage must not be resized meanwhile. Fields not set here stay zero.
HostBitmap describe(const Raster &image) {
    HostBitmap bitmap{};
    bitmap.recordSize = sizeof(HostBitmap);
    bitmap.bits = const_cast<uint8_t *>(image.bits.data());  // the module never writes through it
    bitmap.width = image.width;
    bitmap.height = image.height;
    bitmap.bitsPerPixel = image.depth;
    bitmap.bytesPerLine = image.bytes_per_line;
    bitmap.colorCount = image.depth == 1 ? 2 : 16;
    bitmap.rowOrder = 0;  // rows top first
    return bitmap;
}

// ---- Loading ------------------------------------------------------------

struct LoadContext {
    HostBitmap *bitmap;
    Raster *image;
};

// Writes into the raster at the index the module gives, not at a running position, so the result
// does not depend on the order in which rows arrive.
int32_t store_row(FileInfo *, HostBitmap *bitmap, uint8_t *row, int32_t, int32_t row_index, int32_t row_count,
                  void *host_context) {
    auto *context = static_cast<LoadContext *>(host_context);
    // The bitmap must be the very object named in the request, and the index is checked before it
    // is turned into an address. One call carries one row, since only one is copied below.
    if (bitmap != context->bitmap || row_count != 1 || row_index < 0 || row_index >= context->image->height)
        return kHostBadRequest;
    // The length is the raster's own line size, so the module's row must hold at least that many
    // bytes.
    std::memcpy(raster_row(*context->image, row_index), row, context->image->bytes_per_line);
    return abic::StatusOk;
}

// ---- Saving -------------------------------------------------------------

struct SaveContext {
    const Raster *source;
    int32_t depth;  // of the working bitmap
    bool invert;
    HostBitmap working;               // the image at the requested depth
    std::vector<uint8_t> row_buffer;  // one working row
    std::array<uint8_t, 16> aux;      // byte 10 asks for inversion
};

// Gives the module pointers into the SaveContext, which must therefore stay in place, with
// row_buffer not resized, until the save is over.
int32_t prepare_working(HostBitmap *, HostBitmap **working, int32_t bits_per_pixel, int32_t *, uint8_t **row_buffer,
                        int32_t, void *host_context1, void *, uint8_t **aux_block) {
    auto *context = static_cast<SaveContext *>(host_context1);
    if (bits_per_pixel != context->depth) return kHostBadRequest;
    const Raster &source = *context->source;
    HostBitmap &bitmap = context->working;
    bitmap = HostBitmap{};
    bitmap.recordSize = sizeof(HostBitmap);
    // At an unchanged depth the working bitmap shares the source's pixels. When a 1-bit source is
    // saved at 4 bits, no whole converted image exists, so bits is null and the rows come from
    // fetch_row alone.
    bitmap.bits = bits_per_pixel == source.depth ? const_cast<uint8_t *>(source.bits.data()) : nullptr;
    bitmap.width = source.width;
    bitmap.height = source.height;
    bitmap.bitsPerPixel = bits_per_pixel;
    bitmap.bytesPerLine = static_cast<uint32_t>(aligned_row_bytes(static_cast<uint64_t>(source.width), bits_per_pixel));
    bitmap.colorCount = bits_per_pixel == 1 ? 2 : 16;
    // Running out of memory becomes a status here, so that the exception does not travel up
    // through the module that made the call.
    try {
        context->row_buffer.assign(bitmap.bytesPerLine, 0);
    } catch (const std::bad_alloc &) {
        return abic::StatusNoMemory;
    }
    context->aux.fill(0);
    // This byte must be set even when nothing is to be inverted: the 0 left by the fill is below
    // 127 and would itself ask for inversion. So invert gives 126 and no invert gives 127.
    context->aux[kAuxInvertOffset] = context->invert ? kAuxInvert : kAuxKeep;
    *working = &bitmap;
    *row_buffer = context->row_buffer.data();
    *aux_block = context->aux.data();
    return abic::StatusOk;
}

// Working rows are made one at a time from the source, so a depth change
// needs no second copy of the image.
int32_t fetch_row(HostBitmap *, HostBitmap *working, uint8_t *row_buffer, int32_t row_index, int32_t row_count, int32_t,
                  void *host_context1, void *, uint8_t *) {
    auto *context = static_cast<SaveContext *>(host_context1);
    // Accepts only the bitmap and buffer that prepare_working handed out; the buffer is sized for
    // exactly one working row.
    if (working != &context->working || row_buffer != context->row_buffer.data() || row_count != 1 || row_index < 0 ||
        row_index >= context->source->height)
        return kHostBadRequest;
    // Each call overwrites the same buffer, so a row is valid only until the next one is fetched.
    row_at_depth(*context->source, row_index, context->depth, row_buffer);
    return abic::StatusOk;
}

// Frees nothing, only clears the module's pointers: the memory belongs to the SaveContext and goes
// when host_save_abic returns.
int32_t release_working(HostBitmap *, HostBitmap **working, int32_t *, uint8_t **row_buffer, uint8_t **aux_block) {
    *working = nullptr;
    *row_buffer = nullptr;
    *aux_block = nullptr;
    return abic::StatusOk;
}

}  // namespace

int32_t host_load_abic(const VxModule &module, const std::string &path, Raster &image) {
    HostBitmap bitmap = describe(image);
    FileInfo info{};
    info.recordSize = sizeof(FileInfo);
    info.formatId = kFormatAbic;
    // Holds the same bitmap address as the request, which is what store_row compares against.
    LoadContext context{&bitmap, &image};
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = store_row;
    request.hostContext = &context;
    request.fileInfo = &info;
    return module.load(&request);
}

// The inversion wish is not part of the request; it reaches the module only through the aux block
// that prepare_working fills.
int32_t host_save_abic(const VxModule &module, const Raster &source, int32_t depth, bool invert,
                       const std::string &path) {
    HostBitmap bitmap = describe(source);
    SaveContext context{&source, depth, invert, HostBitmap{}, {}, {}};
    SaveRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.bitsPerPixel = depth;
    request.hostContext1 = &context;
    request.prepare = prepare_working;
    request.release = release_working;
    request.getRow = fetch_row;
    return module.save(&request);
}

// A code without a name still gives readable text: an unnamed 99 would become "status 99".
std::string status_text(int32_t status) {
    const char *name = abic::status_name(status);
    if (name == nullptr) return "status " + std::to_string(status);
    return std::string(name) + ": " + abic::status_meaning(status);
}

}  // namespace abic_tool
