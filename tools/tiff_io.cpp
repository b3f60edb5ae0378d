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
    std::string error;
};

int keep_error(TIFF *, void *user, const char *, const char *format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto *messages = static_cast<TiffMessages *>(user);
    if (messages->error.empty()) messages->error = text;
    return 1;  // handled: nothing printed
}
int ignore_warning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// An open TIFF with its own message handlers, closed on every path.
class TiffFile {
public:
    TiffFile() : options_(TIFFOpenOptionsAlloc()) {
        if (options_ != nullptr) {
            TIFFOpenOptionsSetErrorHandlerExtR(options_, keep_error, &messages_);
            TIFFOpenOptionsSetWarningHandlerExtR(options_, ignore_warning, nullptr);
        }
    }
    TiffFile(const TiffFile &) = delete;
    TiffFile &operator=(const TiffFile &) = delete;
    ~TiffFile() {
        if (tiff_ != nullptr) TIFFClose(tiff_);
        if (options_ != nullptr) TIFFOpenOptionsFree(options_);
    }
    [[nodiscard]] bool open(const std::string &path, const char *mode) {
        if (options_ != nullptr) tiff_ = TIFFOpenExt(path.c_str(), mode, options_);
        return tiff_ != nullptr;
    }
    [[nodiscard]] bool open_fd(int fd, const std::string &path, const char *mode) {
        if (options_ != nullptr) tiff_ = TIFFFdOpenExt(fd, path.c_str(), mode, options_);
        return tiff_ != nullptr;
    }
    // Closes, flushing what is pending; false if that fails.
    [[nodiscard]] bool close() {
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

// A 1-bit image is bilevel unless it is a palette of other colours than
// pure black and white.
bool colours_are_black_and_white(TIFF *tiff) {
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1 || photometric != PHOTOMETRIC_PALETTE) return true;
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) return false;
    // Some writers store 8-bit values in the 16-bit map.
    const bool eightBit = std::max({red[0], red[1], green[0], green[1], blue[0], blue[1]}) <= 255;
    const uint16_t full = eightBit ? 255 : 65535;
    for (int i = 0; i < 2; ++i) {
        const bool black = red[i] == 0 && green[i] == 0 && blue[i] == 0;
        const bool white = red[i] == full && green[i] == full && blue[i] == full;
        if (!black && !white) return false;
    }
    return true;
}

}  // namespace

bool tiff_read(const std::string &path, uint64_t maxPixels, Raster &image, LossySteps &lossy, std::string &why) {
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
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    const int32_t depth = bitsPerSample == 1 && samplesPerPixel == 1 && colours_are_black_and_white(tiff) ? 1 : 4;
    if (!size_is_codable(width, height, depth, maxPixels, why)) return false;

    char message[1024] = {};
    if (TIFFRGBAImageOK(tiff, message) != 1) {
        why = std::string("is a TIFF this program cannot render: ") + message;
        return false;
    }
    uint16_t extraCount = 0;
    uint16_t *extraKinds = nullptr;
    lossy.alphaDropped = TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) == 1 && extraCount > 0;
    TIFFRGBAImage render{};
    if (TIFFRGBAImageBegin(&render, tiff, 0, message) != 1) {
        why = std::string("is a TIFF this program cannot render: ") + message;
        return false;
    }
    render.req_orientation = ORIENTATION_TOPLEFT;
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
                if (TIFFGetR(p) != TIFFGetG(p) || TIFFGetG(p) != TIFFGetB(p)) lossy.colourToGray = true;
                put_luminance(out, static_cast<int32_t>(x), depth, luminance_of(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)),
                              255, lossy);
            }
        }
    }
    TIFFRGBAImageEnd(&render);
    if (!ok) image.bits.clear();
    return ok;
}

bool tiff_write(int fd, const std::string &path, const Raster &image, const Resolution &dpi, std::string &why) {
    const int own = ::dup(fd);  // TIFFClose closes the descriptor it was given
    if (own < 0) {
        why = "cannot write the TIFF";
        return false;
    }
    TiffFile file;
    if (!file.open_fd(own, path, "w")) {
        ::close(own);
        why = "cannot write the TIFF: " + file.error("cannot create it");
        return false;
    }
    TIFF *tiff = file.get();
    const bool bilevel = image.depth == 1;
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
    // libtiff's horizontal predictor takes 8 bits a sample or more, so 4-bit gray is Deflate alone.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_ADOBE_DEFLATE);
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
    if (!file.close()) {
        why = "cannot write the TIFF: " + file.error("it cannot be flushed");
        return false;
    }
    return true;
}

}  // namespace abic_tool
