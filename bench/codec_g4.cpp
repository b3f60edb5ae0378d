// libtiff's CCITT Group 4 coder in the benchmark: one strip in a TIFF file held in memory.
#include <algorithm>
#include <cstring>

#include <tiffio.h>

#include "bench/codec.h"

namespace bench {
namespace {

// A TIFF file in a byte vector, reached through libtiff's client procedures.
struct MemoryFile {
    // Borrowed from the CodecWork. A write may move its storage, which is why the place in the
    // file is kept as an offset and not as a pointer.
    std::vector<uint8_t> *bytes;  // the file
    uint64_t position;            // where the next read or write goes
};

tmsize_t memory_read(thandle_t handle, void *buffer, tmsize_t size) {
    auto *file = static_cast<MemoryFile *>(handle);
    const uint64_t length = file->bytes->size();
    // The position may lie past the end after a seek. Testing that first keeps the subtraction
    // below from wrapping around.
    if (size < 0 || file->position >= length) return 0;
    // A read near the end is cut short: at position 90 of 100 bytes, a request for 20 returns 10.
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(size), length - file->position);
    std::memcpy(buffer, file->bytes->data() + file->position, count);
    file->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t memory_write(thandle_t handle, void *buffer, tmsize_t size) {
    auto *file = static_cast<MemoryFile *>(handle);
    if (size < 0) return -1;
    const uint64_t end = file->position + static_cast<uint64_t>(size);
    // The file only grows when a write passes its end, and a gap left by a seek is filled with
    // zeros. A write further back, as when libtiff patches an offset, replaces bytes and keeps the
    // length.
    if (end > file->bytes->size()) file->bytes->resize(end);
    std::memcpy(file->bytes->data() + file->position, buffer, static_cast<size_t>(size));
    file->position = end;
    return size;
}

toff_t memory_seek(thandle_t handle, toff_t offset, int whence) {
    auto *file = static_cast<MemoryFile *>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = file->position;
    else if (whence == SEEK_END) base = file->bytes->size();
    // A negative offset arrives as a large unsigned value, and the wrapping sum still comes out
    // right: 10 plus 2^64 - 4 is 6. SEEK_SET keeps the base at 0.
    file->position = base + offset;
    return file->position;
}

// Nothing to close: the bytes must outlive the TIFF handle, since they are the encoded stream.
int memory_close(thandle_t) { return 0; }

toff_t memory_size(thandle_t handle) { return static_cast<MemoryFile *>(handle)->bytes->size(); }

// Hands libtiff a pointer straight into the vector, which holds only while the vector is not
// resized. libtiff maps files opened for reading only, and nothing is written then.
int memory_map(thandle_t handle, void **base, toff_t *size) {
    auto *file = static_cast<MemoryFile *>(handle);
    *base = file->bytes->data();
    *size = file->bytes->size();
    return 1;
}

void memory_unmap(thandle_t, void *, toff_t) {}

// The handle keeps the MemoryFile pointer, so the caller's object must live until TIFFClose.
TIFF *memory_open(MemoryFile *file, const char *mode) {
    return TIFFClientOpen("memory", mode, file, memory_read, memory_write, memory_seek, memory_close, memory_size,
                          memory_map, memory_unmap);
}

bool g4_accepts(const Image &image) { return image.bilevel; }

// Sets up the buffers outside the timed calls. The decoded buffer gets exactly the size of the
// packed image, which is also the limit given to libtiff when decoding.
void g4_prepare(const Image &image, CodecWork *work) {
    work->input = image.rows;
    work->decoded.assign(image.rows.size(), 0);
    work->stream.reserve(image.rows.size() + 4096);
}

Outcome g4_encode(const Image &image, CodecWork *work) {
    // Empties the file but keeps its capacity, so repeated encodes need not allocate it again.
    work->stream.clear();
    MemoryFile file{&work->stream, 0};
    TIFF *tiff = memory_open(&file, "w");
    if (tiff == nullptr) {
        work->error = "TIFFClientOpen failed";
        return Outcome::Failed;
    }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // In a PBM a set bit is black, which is what this setting declares, so the rows go in without
    // inversion.
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One strip holds the whole image, so the first byte count below is the complete compressed
    // size.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(image.height));
    const tmsize_t written =
        TIFFWriteEncodedStrip(tiff, 0, work->input.data(), static_cast<tmsize_t>(work->input.size()));
    uint64_t *counts = nullptr;
    const bool counted = TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts) == 1 && counts != nullptr;
    // The count array belongs to libtiff and goes away with the handle, so it must be read before
    // TIFFClose.
    work->payload_bytes = counted ? static_cast<size_t>(counts[0]) : 0;
    TIFFClose(tiff);
    if (written < 0 || !counted) {
        work->error = "TIFFWriteEncodedStrip failed";
        return Outcome::Failed;
    }
    // Taken only after TIFFClose, which writes the directory and can still lengthen or move the
    // vector.
    work->stream_data = work->stream.data();
    work->stream_size = work->stream.size();
    return Outcome::Ok;
}

bool g4_decode(const Image &, CodecWork *work) {
    // Reset first, so that after a failed decode g4_matches cannot accept the image left by an
    // earlier run.
    work->decoded_length = 0;
    MemoryFile file{&work->stream, 0};
    TIFF *tiff = memory_open(&file, "r");
    if (tiff == nullptr) {
        work->error = "TIFFClientOpen failed";
        return false;
    }
    const tmsize_t read =
        TIFFReadEncodedStrip(tiff, 0, work->decoded.data(), static_cast<tmsize_t>(work->decoded.size()));
    TIFFClose(tiff);
    if (read < 0) {
        work->error = "TIFFReadEncodedStrip failed";
        return false;
    }
    work->decoded_length = static_cast<size_t>(read);
    return true;
}

bool g4_matches(const Image &image, const CodecWork *work) {
    // The length is needed as well as the bytes: the buffer is reused, so a short decode could
    // leave correct pixels of the run before in its tail.
    return work->decoded_length == image.rows.size() && work->decoded == image.rows;
}

// Each call closes its own TIFF handle and the rest is in vectors, so nothing is left to free.
void g4_release(CodecWork *) {}

}  // namespace

const Codec kG4Codec = {"G4", g4_accepts, g4_prepare, g4_encode, g4_decode, g4_matches, g4_release};

}  // namespace bench
