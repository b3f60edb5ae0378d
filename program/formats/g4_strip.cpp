// Pages coded through libtiff: each written as a TIFF in memory, its raw strips taken back, and written later into a
// file as they are; and a raw fax strip written into one and decoded.
#include "program/formats/g4_strip.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "program/formats/tiff_file.h"

namespace abic_tool {
namespace {

// A file in memory for TIFFClientOpen.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    // The one position that reads and writes share, so it must go back to 0 before a second TIFF
    // reads what the first wrote.
    uint64_t at = 0;
};

tmsize_t memory_read(thandle_t handle, void *data, tmsize_t size) {
    auto *file = static_cast<MemoryFile *>(handle);
    if (size < 0 || file->at >= file->bytes.size()) return 0;
    // A read near the end is cut short: with 10 bytes held and the position at 8, a request for 4
    // returns 2.
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), file->bytes.size() - file->at);
    std::memcpy(data, file->bytes.data() + file->at, n);
    file->at += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t memory_write(thandle_t handle, void *data, tmsize_t size) {
    auto *file = static_cast<MemoryFile *>(handle);
    if (size < 0) return -1;
    const uint64_t end = file->at + static_cast<uint64_t>(size);
    try {
        // Only ever grows: libtiff seeks back to patch offsets it wrote earlier, and such a write
        // must keep what follows it. A write past the end leaves zeros in the gap.
        if (end > file->bytes.size()) file->bytes.resize(end);
    } catch (const std::bad_alloc &) {
        // The exception must not travel through libtiff's C code, so it becomes a failed write
        // that libtiff reports.
        return -1;
    }
    std::memcpy(file->bytes.data() + file->at, data, static_cast<size_t>(size));
    file->at = end;
    return size;
}

toff_t memory_seek(thandle_t handle, toff_t offset, int whence) {
    auto *file = static_cast<MemoryFile *>(handle);
    const uint64_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->bytes.size() : 0;
    // toff_t is unsigned, so a step back arrives as a huge number and the sum wraps to the right
    // place: 100 plus the offset for -4 gives 96. Seeking past the end is allowed; only a write
    // there extends the file.
    file->at = base + offset;
    return file->at;
}

// Nothing to release: the caller owns the MemoryFile and reads its bytes after the writer has
// closed.
int memory_close(thandle_t) { return 0; }
toff_t memory_size(thandle_t handle) { return static_cast<MemoryFile *>(handle)->bytes.size(); }
// 0 means that the file cannot be mapped, so libtiff goes through memory_read instead.
int memory_map(thandle_t, void **, toff_t *) { return 0; }
void memory_unmap(thandle_t, void *, toff_t) {}

bool open_memory(TiffFile &tiff, MemoryFile &file, const char *mode) {
    return tiff.open_client("page", mode, &file, memory_read, memory_write, memory_seek, memory_close, memory_size,
                            memory_map, memory_unmap);
}

}  // namespace

bool tiff_code_page(const Raster &image, bool compress_gray, CodedPage &page, std::string &why) {
    // Starts from a fresh page, so no strips of an earlier use remain.
    page = CodedPage{image.width, image.height, image.depth, compress_gray, 0, {}};
    MemoryFile file;
    {
        TiffFile writer;
        if (!open_memory(writer, file, "w")) {
            why = "cannot code the page: " + writer.error("libtiff refused an in-memory file");
            return false;
        }
        // The resolution does not affect the coded strips, so an empty one does here;
        // tiff_write_coded_page sets the real one.
        if (!tiff_write_page(writer, image, Resolution{}, compress_gray, false, why)) return false;
        // Closing flushes the strips and the directory into the memory file. It must come before
        // the reader opens it, and its failure is still reported here.
        if (!writer.close()) {
            why = "cannot code the page: " + writer.error("it cannot be flushed");
            return false;
        }
    }
    file.at = 0;
    TiffFile reader;
    // The rows for each strip are read back as the file records them, because the final file must
    // divide the page in the same way.
    if (!open_memory(reader, file, "r") ||
        TIFFGetField(reader.get(), TIFFTAG_ROWSPERSTRIP, &page.rows_per_strip) != 1) {
        why = "cannot code the page: " + reader.error("libtiff's file cannot be read back");
        return false;
    }
    const uint32_t count = TIFFNumberOfStrips(reader.get());
    try {
        page.strips.resize(count);
        for (uint32_t s = 0; s < count; ++s) {
            // The size in coded bytes, not the decoded size.
            const tmsize_t size = TIFFRawStripSize(reader.get(), s);
            std::string &strip = page.strips[s];
            strip.resize(size > 0 ? static_cast<size_t>(size) : 0);
            // An empty strip or a short read fails the whole page, so a true result means that
            // every strip is complete.
            if (size <= 0 || TIFFReadRawStrip(reader.get(), s, strip.data(), size) != size) {
                why = "cannot code the page: " + reader.error("its strips cannot be read back");
                return false;
            }
        }
    } catch (const std::bad_alloc &) {
        why = "out of memory";
        return false;
    }
    return true;
}

bool tiff_write_coded_page(TiffFile &file, const CodedPage &page, const Resolution &dpi, bool end_page,
                           std::string &why) {
    TIFF *tiff = file.get();
    // The fields must be set before the first strip and match those the strips were coded with:
    // libtiff does not check raw data against them, and a mismatch would only show when the file
    // is read.
    tiff_set_page_fields(tiff, static_cast<uint32_t>(page.width), static_cast<uint32_t>(page.height), page.depth, dpi,
                         page.compress_gray, page.rows_per_strip);
    for (size_t s = 0; s < page.strips.size(); ++s) {
        // libtiff only reads the data of a raw strip.
        void *data = const_cast<char *>(page.strips[s].data());
        // Stores the bytes as they are, without running the encoder again, under the same strip
        // number they were read from.
        if (TIFFWriteRawStrip(tiff, static_cast<uint32_t>(s), data, static_cast<tmsize_t>(page.strips[s].size())) < 0) {
            why = "cannot write the TIFF: " + file.error("a strip was refused");
            return false;
        }
    }
    // Without end_page the directory is left open for the caller to finish.
    if (end_page && TIFFWriteDirectory(tiff) != 1) {
        why = "cannot write the TIFF: " + file.error("a page cannot be finished");
        return false;
    }
    return true;
}

// The code is not decoded directly: it is wrapped as the only strip of a TIFF in memory, whose
// tags describe it, and libtiff decodes it when reading that back. A negative k means Group 4, 0
// means Group 3 with one-dimensional rows, and a positive k means Group 3 with two-dimensional
// coding.
bool ccitt_decode(const uint8_t *code, size_t size, int32_t width, int32_t height, int32_t k, bool byte_align,
                  Raster &image, std::string &why) {
    if (!raster_allocate(image, width, height, 1, why)) return false;
    MemoryFile file;
    {
        TiffFile writer;
        if (!open_memory(writer, file, "w")) {
            why = "cannot decode its CCITT code: " + writer.error("libtiff refused an in-memory file");
            return false;
        }
        TIFF *tiff = writer.get();
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        // The whole image is one strip, so strip 0 below yields all the rows.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height));
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);  // a black run decodes as 1 bits
        TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, k < 0 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
        if (k >= 0) TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, k > 0 ? GROUP3OPT_2DENCODING : 0);
        if (TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t *>(code), static_cast<tmsize_t>(size)) < 0 ||
            !writer.close()) {
            why = "cannot decode its CCITT code: " + writer.error("libtiff cannot hold it");
            return false;
        }
    }
    file.at = 0;
    TiffFile reader;
    if (!open_memory(reader, file, "r")) {
        why = "cannot decode its CCITT code: " + reader.error("libtiff's file cannot be read back");
        return false;
    }
    // This setting belongs to the codec and is not stored in the file, so it has to be set on the
    // reader, before it decodes. Each row's code then starts on a byte boundary.
    if (byte_align) TIFFSetField(reader.get(), TIFFTAG_FAXMODE, FAXMODE_BYTEALIGN);
    // One bit for each pixel, rounded up to whole bytes: a width of 13 takes 2.
    const size_t row_bytes = (static_cast<size_t>(width) + 7) / 8;
    std::vector<uint8_t> rows;
    try {
        rows.resize(row_bytes * static_cast<size_t>(height));
    } catch (const std::bad_alloc &) {
        why = "out of memory";
        return false;
    }
    if (TIFFReadEncodedStrip(reader.get(), 0, rows.data(), static_cast<tmsize_t>(rows.size())) < 0) {
        why = "cannot decode its CCITT code: " + reader.error("libtiff's fax decoder failed");
        return false;
    }
    // Copied row by row through raster_row, so nothing here relies on the raster's rows being
    // packed as tightly as libtiff's.
    for (int32_t y = 0; y < height; ++y) std::memcpy(raster_row(image, y), rows.data() + y * row_bytes, row_bytes);
    // The last byte's bits past the width stay 0, as the raster's padding.
    if (width % 8 != 0) {
        // For a width of 13, 13 % 8 = 5 bits are in use: 0xff shifted left by 3 and cut to a byte
        // is 0xf8, which keeps the top five. A width divisible by 8 has no spare bits.
        const auto keep = static_cast<uint8_t>(0xff << (8 - width % 8));
        for (int32_t y = 0; y < height; ++y) raster_row(image, y)[row_bytes - 1] &= keep;
    }
    return true;
}

}  // namespace abic_tool
