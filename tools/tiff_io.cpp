// TIFF files read (any kind libtiff renders, first page) and written (Group 4 bilevel, 4-bit gray) with libtiff.
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <vector>

#include "image_io.h"

namespace abic_tool {
namespace {

// libtiff's messages for one file, caught by handlers of that file alone.
struct TiffMessages {
    // The first error reported; empty means none so far, which close() takes as part of its
    // success test.
    std::string error;
};

int keep_error(TIFF *, void *user, const char *, const char *format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto *messages = static_cast<TiffMessages *>(user);
    // Later errors are often consequences of the first, so the first is kept. Text beyond 511
    // characters is cut by vsnprintf.
    if (messages->error.empty()) messages->error = text;
    return 1;  // handled: nothing printed
}
// Warnings leave no trace in TiffMessages, so a file with odd tags can still close without error.
int ignore_warning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// An open TIFF with its own message handlers, closed on every path.
class TiffFile {
public:
    // The handlers receive the address of messages_, so the object must stay where it is; that is
    // why copying is deleted.
    TiffFile() : options_(TIFFOpenOptionsAlloc()) {
        if (options_ != nullptr) {
            TIFFOpenOptionsSetErrorHandlerExtR(options_, keep_error, &messages_);
            TIFFOpenOptionsSetWarningHandlerExtR(options_, ignore_warning, nullptr);
        }
    }
    TiffFile(const TiffFile &) = delete;
    TiffFile &operator=(const TiffFile &) = delete;
    ~TiffFile() {
        // messages_ still exists while this body runs, so an error raised during the close has a
        // place to go.
        if (tiff_ != nullptr) TIFFClose(tiff_);
        if (options_ != nullptr) TIFFOpenOptionsFree(options_);
    }
    [[nodiscard]] bool open(const std::string &path, const char *mode) {
        // Without options the open fails rather than falling back to libtiff's global handlers,
        // and error() then gives the caller's own words.
        if (options_ != nullptr) tiff_ = TIFFOpenExt(path.c_str(), mode, options_);
        return tiff_ != nullptr;
    }
    [[nodiscard]] bool open_fd(int fd, const std::string &path, const char *mode) {
        if (options_ != nullptr) tiff_ = TIFFFdOpenExt(fd, path.c_str(), mode, options_);
        return tiff_ != nullptr;
    }
    // Closes, flushing what is pending; false if that fails.
    [[nodiscard]] bool close() {
        // The messages are tested after TIFFClose, so an error it reports counts too. Clearing
        // tiff_ keeps the destructor from closing a second time.
        const bool flushed = TIFFFlush(tiff_) == 1;
        TIFFClose(tiff_);
        tiff_ = nullptr;
        return flushed && messages_.error.empty();
    }
    [[nodiscard]] TIFF *get() const { return tiff_; }
    [[nodiscard]] std::string error(const char *otherwise) const {
        return messages_.error.empty() ? otherwise : messages_.error;
    }

private:
    TIFFOpenOptions *options_;
    TiffMessages messages_;
    TIFF *tiff_ = nullptr;
};

// RGBA rendering of the whole image would take 4 bytes a pixel at once;
// bands of rows keep that small.
constexpr uint64_t kBandBytes = 16u << 20;

// A bilevel strip image, top row first, read as it is stored: libtiff's
// decoders give its rows most significant bit first whatever the fill
// order, 1 black where the minimum is white (as ours) and inverted where it
// is black. Rendering such a page through RGBA took twice its coding.
bool read_bilevel_rows(TiffFile &file, uint32_t width, uint32_t height, bool minIsBlack, Raster &image,
                       std::string &why) {
    TIFF *tiff = file.get();
    const size_t rowBytes = (size_t{width} + 7) / 8;
    if (!raster_allocate(image, static_cast<int32_t>(width), static_cast<int32_t>(height), 1, why)) return false;
    const uint8_t flip = minIsBlack ? 0xFF : 0x00;
    // Ones for the pixels of the last byte: width 10 leaves 2, and 0xFF00 >> 2 = 0x3FC0 gives
    // 0xC0. A multiple of 8 shifts by 8 and keeps all of 0xFF.
    const uint8_t lastMask = static_cast<uint8_t>(0xFF00u >> (width % 8 == 0 ? 8 : width % 8));
    // libtiff fills a whole scanline by its own count while the loop below reads rowBytes, so the
    // buffer holds the larger of the two.
    std::vector<uint8_t> row(std::max<size_t>(rowBytes, static_cast<size_t>(std::max<tmsize_t>(TIFFScanlineSize(tiff), 0))));
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, row.data(), y, 0) != 1) {
            why = "is a damaged TIFF file: " + file.error("its pixels cannot be read");
            image.bits.clear();
            return false;
        }
        uint8_t *out = raster_row(image, static_cast<int32_t>(y));
        // With minIsBlack a stored 0x0F becomes 0xF0, its four black pixels now ones. The flip
        // also turns zero padding into ones, which the mask then removes.
        for (size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(row[i] ^ flip);
        out[rowBytes - 1] &= lastMask;  // the row padding stays 0
    }
    return true;
}

}  // namespace

// Reads through one of two routes: plain bilevel strip pages are copied row by row, and the rest
// are rendered to RGBA in bands and reduced to levels. On failure why holds a phrase that follows
// the file's name, and no pixels are left in image by a failed read.
bool tiff_read(const std::string &path, uint64_t maxPixels, Raster &image, std::string &why) {
    TiffFile file;
    if (!file.open(path, "r")) {
        why = "is not a valid TIFF file: " + file.error("cannot open it");
        return false;
    }
    TIFF *tiff = file.get();
    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 1, samplesPerPixel = 1;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // The defaulted call supplies the TIFF default of 1 when the tag is absent, as bilevel files
    // may leave it out.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    // One sample of one bit stays bilevel; 8-bit gray, palette and RGB pages all become 16 levels.
    const int32_t depth = bitsPerSample == 1 && samplesPerPixel == 1 ? 1 : 4;
    // Comes before the raster and band allocations, which are sized from the file's own header.
    if (!size_is_codable(width, height, depth, maxPixels, why)) return false;
    uint16_t photometric = 0, orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    // Direct reading needs strips, top-left order and a stated photometric of the two plain kinds.
    // A tiled, rotated or palette page of one bit goes through RGBA below and still ends as depth
    // 1.
    if (depth == 1 && width > 0 && TIFFIsTiled(tiff) == 0 && orientation == ORIENTATION_TOPLEFT &&
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1 &&
        (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK))
        return read_bilevel_rows(file, width, height, photometric == PHOTOMETRIC_MINISBLACK, image, why);

    char message[1024] = {};
    if (TIFFRGBAImageOK(tiff, message) != 1) {
        why = std::string("is a TIFF this program cannot render: ") + message;
        return false;
    }
    TIFFRGBAImage render{};
    // The 0 asks libtiff to carry on past read errors where it can. Once this succeeds,
    // TIFFRGBAImageEnd must run, so later failures set ok instead of returning.
    if (TIFFRGBAImageBegin(&render, tiff, 0, message) != 1) {
        why = std::string("is a TIFF this program cannot render: ") + message;
        return false;
    }
    // libtiff would otherwise deliver the bottom row first, and band row r would not match image
    // row top + r.
    render.req_orientation = ORIENTATION_TOPLEFT;
    // Width 1728 takes 6912 bytes a row, so 16777216 / 6912 gives 2427 rows; an image of 3000 rows
    // needs bands of 2427 and 573. The lower bound of 1 serves rows wider than a whole band.
    const uint32_t bandRows = static_cast<uint32_t>(std::clamp<uint64_t>(kBandBytes / (4 * uint64_t{width}), 1, height));
    bool ok = raster_allocate(image, static_cast<int32_t>(width), static_cast<int32_t>(height), depth, why);
    std::vector<uint32_t> band;
    if (ok) {
        try {
            band.resize(static_cast<size_t>(width) * bandRows);
        } catch (const std::bad_alloc &) {
            why = "out of memory";
            ok = false;
        }
    }
    for (uint32_t top = 0; ok && top < height; top += bandRows) {
        const uint32_t rows = std::min(bandRows, height - top);
        render.row_offset = static_cast<int>(top);
        render.col_offset = 0;
        if (TIFFRGBAImageGet(&render, band.data(), width, rows) != 1) {
            why = "is a damaged TIFF file: " + file.error("its pixels cannot be read");
            ok = false;
            break;
        }
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t *out = raster_row(image, static_cast<int32_t>(top + r));
            const uint32_t *in = band.data() + static_cast<size_t>(r) * width;
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t p = in[x];
                // The weights add up to 1000 and the 500 rounds to nearest, so white stays exactly
                // 255; pure red gives 76745 / 1000 = 76.
                const uint32_t luma = (299 * TIFFGetR(p) + 587 * TIFFGetG(p) + 114 * TIFFGetB(p) + 500) / 1000;
                const uint32_t level = level_of(luma, 255);
                if (depth == 1) {
                    if (level_is_black(level)) set_bit(out, static_cast<int32_t>(x));
                } else {
                    set_nibble(out, static_cast<int32_t>(x), level);
                }
            }
        }
    }
    TIFFRGBAImageEnd(&render);
    if (!ok) image.bits.clear();
    return ok;
}

// Writes bilevel images as Group 4 and the others as uncompressed gray. The caller's descriptor
// stays open, because libtiff works on and closes a duplicate.
bool tiff_write(int fd, const std::string &path, const Raster &image, const Resolution &dpi, std::string &why) {
    const int own = ::dup(fd);  // TIFFClose closes the descriptor it was given
    if (own < 0) {
        why = "cannot write the TIFF";
        return false;
    }
    TiffFile file;
    // On failure libtiff has not taken over the duplicate, so it is closed by hand; after success
    // TiffFile closes it, also on the early returns below.
    if (!file.open_fd(own, path, "w")) {
        ::close(own);
        why = "cannot write the TIFF: " + file.error("cannot create it");
        return false;
    }
    TIFF *tiff = file.get();
    const bool bilevel = image.depth == 1;
    // The layout tags must be set before the first scanline, since libtiff fixes the layout when
    // writing starts.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(image.depth));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(1));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // Ours are TIFF's own layouts: for min-is-white 1 is black, for
    // min-is-black the sample is the level.
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE);
    // Group 4 codes each row against the one above and starts every strip from a white row, so a
    // single strip keeps that gain down the page. The default size for gray is computed from the
    // tags set so far, so this follows them.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                 bilevel ? static_cast<uint32_t>(image.height) : TIFFDefaultStripSize(tiff, 0));
    if (dpi.x > 0 && dpi.y > 0) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(dpi.x));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(dpi.y));
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    std::vector<uint8_t> row(image.bytesPerLine);  // the codec may work in the buffer it is given
    for (int32_t y = 0; y < image.height; ++y) {
        std::copy_n(raster_row(image, y), image.bytesPerLine, row.begin());
        if (TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) != 1) {
            why = "cannot write the TIFF: " + file.error("a row was refused");
            return false;
        }
    }
    // Closed explicitly because the destructor has no way to report that the last data or the
    // directory could not be written.
    if (!file.close()) {
        why = "cannot write the TIFF: " + file.error("it cannot be flushed");
        return false;
    }
    return true;
}

}  // namespace abic_tool
