// The file filters: fltLoad reads an ABIC file into a host bitmap, fltSave writes a host bitmap as one.
#include <cstdint>
#include <cstring>

#include "module/entry_points.h"
#include "core/geometry.h"
#include "module/status.h"
#include "module/kernel_guard.h"

namespace abic {
namespace {

constexpr int32_t kRowAlignment = 4;            // bytes; every row the codec sees is padded to 32 bits
constexpr int64_t kLargestStream = 0x7FFFFFFF;  // a stream size must fit a signed 32-bit count
constexpr int32_t kLoadOpenFlags = kVxOpenReadOnly;
constexpr int32_t kLoadPermission = kVxPermRead;
constexpr int32_t kSaveOpenFlags = kVxOpenReadWrite | kVxOpenCreate;  // 0x102: never truncates
constexpr int32_t kSavePermission = kVxPermWrite;

// An open kernel file, closed on every path.
class OpenFile {
  public:
    OpenFile() = default;
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    ~OpenFile() { close(); }
    [[nodiscard]] bool open(const char *name, int32_t flags, int32_t permission) {
        close();
        file_ = vxFileOpen(name, flags, permission);
        return file_ != kVxNoFile;
    }
    void close() {
        if (file_ != kVxNoFile) vxFileClose(file_);
        file_ = kVxNoFile;
    }
    [[nodiscard]] VxFile get() const { return file_; }

  private:
    VxFile file_ = kVxNoFile;
};

// Bilevel palette: a 0 bit shows white, a 1 bit black.
constexpr VxPaletteEntry kBilevelPalette[2] = {
    {0xFF, 0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0x00, 0x00},
};

// Bytes in a row of width pixels at the given depth, padded to 32 bits;
// -1 for a negative width.
[[nodiscard]] int64_t filter_row_bytes(int32_t width, int32_t bits_per_pixel) {
    if (width < 0) return -1;
    return padded_row_bytes(static_cast<int64_t>(width) * bits_per_pixel, kRowAlignment);
}

// The size of an open file, the position being left where it was found.
// A kernel that reports an end at 0x7FFFFFFF may be clamping a larger file:
// step back one byte, read it, and take the position from there.
[[nodiscard]] int32_t filter_file_size(VxFile file, int64_t *size) {
    const int64_t remembered = vxFileSeek(file, 0, kVxSeekCurrent);
    int64_t end = vxFileSeek(file, 0, kVxSeekEnd);
    if (end < 0) return StatusReadFailed;
    if (end == kLargestStream) {
        if (vxFileSeek(file, -1, kVxSeekCurrent) <= 0) return StatusReadFailed;
        uint8_t last = 0;
        if (vxFileRead(file, &last, 1) != 1) return StatusReadFailed;
        end = vxFileSeek(file, 0, kVxSeekCurrent);
        if (end <= 0 || end == kLargestStream) return StatusReadFailed;
    } else if (end == 0) {
        return StatusReadFailed;
    }
    (void)vxFileSeek(file, remembered, kVxSeekStart);
    *size = end;
    return StatusOk;
}

// Reads the whole file and decodes it into the decoded buffer, which the
// caller frees whatever the result (it may hold a block after a failure).
[[nodiscard]] int32_t filter_read_decode(const LoadRequest *request, VxFile file, ReceivedBlock *decoded) {
    int64_t size = 0;
    int32_t status = filter_file_size(file, &size);
    if (status != StatusOk) return status;
    // 2 GiB or more does not fit the decoder's stream size.
    if (size > kLargestStream) return StatusReadFailed;
    (void)vxFileSeek(file, 0, kVxSeekStart);

    ScratchBlock stream;
    if (!stream.allocate(static_cast<uint64_t>(size))) return StatusNoMemory;
    const uint32_t count = static_cast<uint32_t>(size);
    if (vxFileRead(file, stream.get(), count) != count) {
        stream.reset();
        return StatusReadFailed;
    }

    const HostBitmap *bitmap = request->bitmap;
    const int32_t bilevel = bitmap->bitsPerPixel == 1 ? 1 : 0;
    status = V_DecodeABIC(stream.get(), static_cast<int32_t>(size), decoded->slot(), kRowAlignment, bitmap->width,
                          bitmap->height, bilevel);
    stream.reset();
    if (status == StatusOk) decoded->adopt();
    return status;
}

[[nodiscard]] int32_t filter_set_palette(HostBitmap *bitmap) {
    if (bitmap->bitsPerPixel == 1) {
        bitmap->colorCount = 2;
        return vxSetPalette(bitmap, kBilevelPalette, 2);
    }
    bitmap->colorCount = 16;
    return vxSetDefaultPalette(bitmap);
}

// Gives the host back what prepare yielded, once, on whichever path ends
// the save; the owner calls call() where the order of clean-up wants it.
class ReleaseOnce {
  public:
    ReleaseOnce(const SaveRequest *request, HostBitmap **working, int32_t *row_param, uint8_t **row_buffer,
                uint8_t **aux_block)
        : request_(request), working_(working), row_param_(row_param), row_buffer_(row_buffer), aux_block_(aux_block) {}
    ReleaseOnce(const ReleaseOnce &) = delete;
    ReleaseOnce &operator=(const ReleaseOnce &) = delete;
    ~ReleaseOnce() { call(); }
    void call() {
        if (done_) return;
        done_ = true;
        const VxReleaseCallback release = request_->release;
        (void)release(request_->bitmap, working_, row_param_, row_buffer_, aux_block_);
    }

  private:
    const SaveRequest *request_;
    HostBitmap **working_;
    int32_t *row_param_;
    uint8_t **row_buffer_;
    uint8_t **aux_block_;
    bool done_ = false;
};

}  // namespace
}  // namespace abic

using namespace abic;

extern "C" int32_t fltLoad(LoadRequest *request) {
    const FileInfo *info = request->fileInfo;
    if (info->formatId != kFormatAbic && info->formatId != kFormatAbicAlt) return StatusFormatNotHandled;
    const char *name = request->fileName;
    if (name == nullptr) return StatusNoFileName;

    HostBitmap *bitmap = request->bitmap;
    const int32_t bits_per_pixel = bitmap->bitsPerPixel;
    if (bits_per_pixel != 1 && bits_per_pixel != 4) return StatusBadBitsPerPixel;
    const uint32_t row_bytes = bitmap->bytesPerLine;
    if (filter_row_bytes(bitmap->width, bits_per_pixel) != static_cast<int64_t>(row_bytes))
        return StatusInvalidParameter;

    OpenFile file;
    if (!file.open(name, kLoadOpenFlags, kLoadPermission)) return StatusOpenFailed;
    ScratchBlock row;
    if (!row.allocate(row_bytes)) {
        file.close();
        return StatusNoMemory;
    }
    int32_t status = filter_set_palette(bitmap);
    if (status != 1) {
        file.close();
        row.reset();
        return status;
    }
    ReceivedBlock decoded;
    status = filter_read_decode(request, file.get(), &decoded);
    if (status != StatusOk) {
        file.close();
        row.reset();
        decoded.free();
        return status;
    }

    const VxRowCallback deliver = request->rowCallback;
    void *host_context = request->hostContext;
    FileInfo *callback_info = request->fileInfo;
    const int32_t height = bitmap->height;
    int32_t result = 1;
    for (int32_t i = 0; i < height; ++i) {
        std::memcpy(row.get(), decoded.get() + static_cast<uint64_t>(i) * row_bytes, row_bytes);
        int32_t flags = kRowFlagsAlways;
        if (i == 0) flags += kRowFlagFirst;
        if (i == height - 1) flags += kRowFlagLast;
        result = deliver(callback_info, bitmap, row.get(), flags, i, 1, host_context);
        if (result != 1) break;
    }
    row.reset();
    decoded.free();
    file.close();
    return result;
}

extern "C" int32_t fltSave(SaveRequest *request) {
    const int32_t bits_per_pixel = request->bitsPerPixel;
    if (bits_per_pixel != 1 && bits_per_pixel != 4) return StatusBadBitsPerPixel;

    HostBitmap *source = request->bitmap;
    HostBitmap *working = nullptr;
    uint8_t *row_buffer = nullptr;
    uint8_t *aux_block = nullptr;
    int32_t row_param = request->rowParam;
    void *context1 = request->hostContext1;
    void *context2 = request->hostContext2;

    const VxPrepareCallback prepare = request->prepare;
    int32_t status =
        prepare(source, &working, bits_per_pixel, &row_param, &row_buffer, 1, context1, context2, &aux_block);
    request->rowParam = row_param;
    ReleaseOnce release(request, &working, &row_param, &row_buffer, &aux_block);
    if (status < 1) return status;  // release runs on the way out

    // The raw buffer is the encoder's input at 4-byte rows: the working
    // bitmap must match the source's height and that row length, and the
    // row buffer that getRow fills must be there, and for a bilevel save the
    // auxiliary block whose byte says whether to invert (a 4-bit save never
    // reads it, so a host may give none).
    if (row_buffer == nullptr || (bits_per_pixel == 1 && aux_block == nullptr)) return StatusInvalidParameter;
    if (working == nullptr || working->height != source->height ||
        filter_row_bytes(working->width, bits_per_pixel) != static_cast<int64_t>(working->bytesPerLine))
        return StatusInvalidParameter;

    OpenFile file;
    if (!file.open(request->fileName, kSaveOpenFlags, kSavePermission)) {
        release.call();
        return StatusCreateFailed;
    }
    const int32_t height = source->height;
    const bool bottom_up = source->rowOrder == 4;
    if (vxFileSeek(file.get(), 0, kVxSeekStart) == -1) {
        release.call();
        file.close();
        return StatusSeekFailed;
    }

    const uint32_t row_bytes = working->bytesPerLine;
    ScratchBlock raw;
    if (!raw.allocate(static_cast<uint64_t>(static_cast<int64_t>(height) * row_bytes))) {
        release.call();
        file.close();
        return StatusNoMemory;
    }

    const VxGetRowCallback get_row = request->getRow;
    uint64_t fill = 0;
    for (int32_t n = 0; n < height; ++n) {
        const int32_t index = bottom_up ? height - 1 - n : n;
        status = get_row(source, working, row_buffer, index, 1, request->rowParam, context1, context2, aux_block);
        if (status != 1) {
            release.call();
            raw.reset();
            file.close();
            return status;
        }
        if (bits_per_pixel == 1 && aux_block[kAuxInvertOffset] < kAuxInvertBelow) {
            for (uint32_t b = 0; b < row_bytes; ++b) row_buffer[b] ^= 0xFF;
        }
        std::memcpy(raw.get() + fill, row_buffer, row_bytes);
        fill += row_bytes;
    }

    ReceivedBlock stream;
    uint64_t stream_size = 0;
    const int32_t encoded = V_EncodeABIC(raw.get(), kRowAlignment, working->width, working->height, stream.slot(),
                                         &stream_size, bits_per_pixel == 1 ? 1 : 0);
    status = encoded;
    release.call();
    raw.reset();

    if (status == StatusOk && stream.get() != nullptr) {
        const uint32_t count = static_cast<uint32_t>(stream_size);
        if (vxFileWrite(file.get(), stream.get(), count) != count) status = StatusWriteFailed;
        else if (vxFileTruncate(file.get(), static_cast<int64_t>(stream_size)) != 1)
            status = StatusWriteFailed;  // an older, longer file would keep its tail
    }
    // Only a block the encoder handed over is adopted; one it left behind
    // after a failure is simply freed.
    if (encoded == StatusOk) stream.adopt();
    stream.free();
    file.close();
    return status;
}
