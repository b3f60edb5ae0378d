// TIFF files read (any kind libtiff renders, first page) and written (Group 4 bilevel, 4-bit gray) with libtiff.
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "program/formats/image_io.h"
#include "program/formats/tiff_file.h"

namespace abic_tool {
namespace {

// RGBA rendering of the whole image would take 4 bytes a pixel at once;
// bands of rows keep that small.
constexpr uint64_t kBandBytes = 16u << 20;

// Read with read(), not mapped ('m'): unmapping a file in a process of many
// threads interrupts every core that runs one of them to flush its address
// translations, which a batch did twice a file.
constexpr const char *kReadMode = "rm";

// A bilevel strip image, top row first, read as it is stored: libtiff's
// decoders give its rows most significant bit first whatever the fill
// order, 1 black where the minimum is white (as ours) and inverted where it
// is black. Rendering such a page through RGBA took twice its coding.
bool read_bilevel_rows(TiffFile &file, uint32_t width, uint32_t height, bool min_is_black, Raster &image,
                       std::string &why) {
    TIFF *tiff = file.get();
    const size_t row_bytes = (size_t{width} + 7) / 8;
    if (!raster_allocate(image, static_cast<int32_t>(width), static_cast<int32_t>(height), 1, why)) return false;
    const uint8_t flip = min_is_black ? 0xFF : 0x00;
    const uint8_t last_mask = static_cast<uint8_t>(0xFF00u >> (width % 8 == 0 ? 8 : width % 8));
    std::vector<uint8_t> row(
        std::max<size_t>(row_bytes, static_cast<size_t>(std::max<tmsize_t>(TIFFScanlineSize(tiff), 0))));
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, row.data(), y, 0) != 1) {
            why = "is a damaged TIFF file: " + file.error("its pixels cannot be read");
            image.bits.clear();
            return false;
        }
        uint8_t *out = raster_row(image, static_cast<int32_t>(y));
        for (size_t i = 0; i < row_bytes; ++i) out[i] = static_cast<uint8_t>(row[i] ^ flip);
        out[row_bytes - 1] &= last_mask;  // the row padding stays 0
    }
    return true;
}

// A 1-bit image is bilevel unless it is a palette of other colours than
// pure black and white.
bool colours_are_black_and_white(TIFF *tiff) {
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1 || photometric != PHOTOMETRIC_PALETTE) return true;
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) return false;
    // Some writers store 8-bit values in the 16-bit map.
    const bool eight_bit = std::max({red[0], red[1], green[0], green[1], blue[0], blue[1]}) <= 255;
    const uint16_t full = eight_bit ? 255 : 65535;
    for (int i = 0; i < 2; ++i) {
        const bool black = red[i] == 0 && green[i] == 0 && blue[i] == 0;
        const bool white = red[i] == full && green[i] == full && blue[i] == full;
        if (!black && !white) return false;
    }
    return true;
}

// Where the pixels of a stored row go in the upright image: the pixel in
// column c of stored row r lands at (x0 + c dx, y0 + c dy). Orientations 5
// to 8 store the image transposed.
struct Placement {
    int64_t x0, y0, dx, dy;
};

Placement place_row(uint16_t orientation, int64_t r, int64_t stored_width, int64_t stored_height) {
    switch (orientation) {
        case ORIENTATION_TOPRIGHT: return {stored_width - 1, r, -1, 0};
        case ORIENTATION_BOTRIGHT: return {stored_width - 1, stored_height - 1 - r, -1, 0};
        case ORIENTATION_BOTLEFT: return {0, stored_height - 1 - r, 1, 0};
        case ORIENTATION_LEFTTOP: return {r, 0, 0, 1};
        case ORIENTATION_RIGHTTOP: return {stored_height - 1 - r, 0, 0, 1};
        case ORIENTATION_RIGHTBOT: return {stored_height - 1 - r, stored_width - 1, 0, -1};
        case ORIENTATION_LEFTBOT: return {r, stored_width - 1, 0, -1};
        default: return {0, r, 1, 0};  // top-left, and values outside the eight
    }
}

// The page's resolution in dots per inch along the upright image's axes; none
// without a resolution or with unit "none" (an aspect ratio only).
Resolution read_resolution(TIFF *tiff, bool transposed) {
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    const bool has_x = TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) == 1 && x > 0;
    const bool has_y = TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) == 1 && y > 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if ((!has_x && !has_y) || (unit != RESUNIT_INCH && unit != RESUNIT_CENTIMETER)) return {};
    if (!has_x) x = y;
    if (!has_y) y = x;
    const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    Resolution dpi{x * scale, y * scale};
    if (transposed) std::swap(dpi.x, dpi.y);
    if (!(dpi.x > 0 && dpi.x <= 1e6 && dpi.y > 0 && dpi.y <= 1e6)) return {};
    return dpi;
}

// Whether a page with extra samples is read from its raw samples (gray or
// RGB of 8 or 16 bits an unsigned sample): libtiff's RGBA rendering
// multiplies the colours of an RGB image by an unassociated alpha, which
// composites it over black, and an alpha that is dropped must leave the
// colours as they are.
bool reads_raw_samples(TIFF *tiff, uint16_t bits_per_sample, uint16_t samples_per_pixel, uint16_t extra_count) {
    uint16_t photometric = 0, sample_format = SAMPLEFORMAT_UINT;
    if (extra_count == 0 || TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1) return false;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sample_format);
    const int colours = photometric == PHOTOMETRIC_RGB                                                   ? 3
                        : photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ? 1
                                                                                                         : 0;
    return colours > 0 && (bits_per_sample == 8 || bits_per_sample == 16) && sample_format == SAMPLEFORMAT_UINT &&
           samples_per_pixel > colours;
}

// A page of gray or RGB samples with extra ones, read raw (row by row, a
// strip of separate planes or a row of tiles at a time), its colours kept
// and its extra samples dropped. An associated alpha (colours stored
// multiplied by it) is divided out where it is not 0.
bool read_raw_samples(TiffFile &file, uint32_t width, uint32_t height, uint16_t bits_per_sample,
                      uint16_t samples_per_pixel, Raster &image, LossySteps &lossy, Resolution *dpi, std::string &why) {
    TIFF *tiff = file.get();
    uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT, extra_count = 0;
    uint16_t *extra_kinds = nullptr;
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_kinds);
    const uint32_t colours = photometric == PHOTOMETRIC_RGB ? 3 : 1;
    const bool associated = extra_count > 0 && extra_kinds[0] == EXTRASAMPLE_ASSOCALPHA;
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    const size_t sample_bytes = bits_per_sample / 8;
    const uint32_t maxval = bits_per_sample == 8 ? 255 : 65535;
    const bool tiled = TIFFIsTiled(tiff) != 0;
    uint32_t band_rows = 0, tile_width = 0;
    if (tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &band_rows);
    } else if (separate) {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &band_rows);
    } else {
        band_rows = 1;  // row by row: a page of one strip is not held whole
    }
    band_rows = std::clamp<uint32_t>(band_rows, 1, height);
    if (tiled && tile_width == 0) {
        why = "is a damaged TIFF file: its tiles have no width";
        return false;
    }
    const bool transposed = orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT;
    if (dpi != nullptr) *dpi = read_resolution(tiff, transposed);
    if (!raster_allocate(image, static_cast<int32_t>(transposed ? height : width),
                         static_cast<int32_t>(transposed ? width : height), 4, why))
        return false;
    // A band's rows: one plane of each sample (separate), or one of all of them.
    const size_t planes = separate ? samples_per_pixel : 1;
    const size_t row_bytes = size_t{width} * (separate ? 1 : samples_per_pixel) * sample_bytes;
    std::vector<std::vector<uint8_t>> band(planes);
    std::vector<uint8_t> piece;
    try {
        for (std::vector<uint8_t> &plane : band) plane.resize(row_bytes * band_rows);
        if (tiled) piece.resize(static_cast<size_t>(std::max<tmsize_t>(TIFFTileSize(tiff), 0)));
    } catch (const std::bad_alloc &) {
        why = "out of memory";
        image.bits.clear();
        return false;
    }
    auto damaged = [&] {
        why = "is a damaged TIFF file: " + file.error("its pixels cannot be read");
        image.bits.clear();
        return false;
    };
    for (uint32_t top = 0; top < height; top += band_rows) {
        const uint32_t rows = std::min(band_rows, height - top);
        for (size_t p = 0; p < planes; ++p) {
            if (!tiled && !separate) {
                if (TIFFReadScanline(tiff, band[p].data(), top, 0) != 1) return damaged();
                continue;
            }
            if (!tiled) {
                const tstrip_t strip = TIFFComputeStrip(tiff, top, static_cast<uint16_t>(p));
                if (TIFFReadEncodedStrip(tiff, strip, band[p].data(), static_cast<tmsize_t>(row_bytes * rows)) < 0)
                    return damaged();
                continue;
            }
            const size_t tile_row_bytes = size_t{tile_width} * (separate ? 1 : samples_per_pixel) * sample_bytes;
            for (uint32_t left = 0; left < width; left += tile_width) {
                if (TIFFReadTile(tiff, piece.data(), left, top, 0, static_cast<uint16_t>(p)) < 0) return damaged();
                const size_t used = std::min<size_t>(tile_width, width - left) * tile_row_bytes / tile_width;
                for (uint32_t r = 0; r < rows; ++r)
                    std::copy_n(piece.data() + r * tile_row_bytes, used,
                                band[p].data() + r * row_bytes + left * (tile_row_bytes / tile_width));
            }
        }
        auto sample = [&](uint32_t r, uint32_t c, uint32_t s) -> uint32_t {
            const uint8_t *at =
                separate ? band[s].data() + r * row_bytes + size_t{c} * sample_bytes
                         : band[0].data() + r * row_bytes + (size_t{c} * samples_per_pixel + s) * sample_bytes;
            if (sample_bytes == 1) return *at;
            uint16_t value = 0;
            std::memcpy(&value, at, sizeof value);  // libtiff gives samples in this machine's order
            return value;
        };
        for (uint32_t r = 0; r < rows; ++r) {
            const Placement at = place_row(orientation, top + r, width, height);
            for (uint32_t c = 0; c < width; ++c) {
                uint32_t value[3] = {};
                const uint32_t alpha = sample(r, c, colours);
                for (uint32_t s = 0; s < colours; ++s) {
                    value[s] = sample(r, c, s);
                    if (associated && alpha > 0)
                        value[s] =
                            static_cast<uint32_t>(std::min<uint64_t>(maxval, uint64_t{value[s]} * maxval / alpha));
                    if (photometric == PHOTOMETRIC_MINISWHITE) value[s] = maxval - value[s];
                }
                const uint32_t gray = colours == 1 ? value[0] : luminance_of(value[0], value[1], value[2]);
                if (colours == 3 && (value[0] != value[1] || value[1] != value[2])) lossy.colour_to_gray = true;
                const auto x = static_cast<int32_t>(at.x0 + at.dx * c);
                put_luminance(raster_row(image, static_cast<int32_t>(at.y0 + at.dy * c)), x, 4, gray, maxval, lossy);
            }
        }
    }
    return true;
}

}  // namespace

bool tiff_page_count(const std::string &path, size_t &pages, std::string &why) {
    TiffFile file;
    if (!file.open(path, kReadMode)) {
        why = "is not a valid TIFF file: " + file.error("cannot open it");
        return false;
    }
    pages = TIFFNumberOfDirectories(file.get());
    if (pages == 0) {
        why = "is not a valid TIFF file: " + file.error("it holds no page");
        return false;
    }
    return true;
}

bool tiff_read(const std::string &path, uint64_t max_pixels, Raster &image, LossySteps &lossy, std::string &why,
               size_t page, Resolution *dpi) {
    TiffFile file;
    if (!file.open(path, kReadMode)) {
        why = "is not a valid TIFF file: " + file.error("cannot open it");
        return false;
    }
    TIFF *tiff = file.get();
    if (page > 0 && (page > UINT32_MAX - 1 || TIFFSetDirectory(tiff, static_cast<tdir_t>(page)) != 1)) {
        why = "page " + std::to_string(page + 1) + " cannot be read: " + file.error("there is no such page");
        return false;
    }
    uint32_t width = 0, height = 0;
    uint16_t bits_per_sample = 1, samples_per_pixel = 1;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits_per_sample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples_per_pixel);
    const int32_t depth = bits_per_sample == 1 && samples_per_pixel == 1 && colours_are_black_and_white(tiff) ? 1 : 4;
    if (!size_is_codable(width, height, depth, max_pixels, why)) return false;
    uint16_t photometric = 0, stored_orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &stored_orientation);
    if (depth == 1 && width > 0 && TIFFIsTiled(tiff) == 0 && stored_orientation == ORIENTATION_TOPLEFT &&
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1 &&
        (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK)) {
        if (dpi != nullptr) *dpi = read_resolution(tiff, false);
        return read_bilevel_rows(file, width, height, photometric == PHOTOMETRIC_MINISBLACK, image, why);
    }

    uint16_t extra_count = 0;
    uint16_t *extra_kinds = nullptr;
    lossy.alpha_dropped = TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_kinds) == 1 && extra_count > 0;
    if (reads_raw_samples(tiff, bits_per_sample, samples_per_pixel, extra_count))
        return read_raw_samples(file, width, height, bits_per_sample, samples_per_pixel, image, lossy, dpi, why);

    char message[1024] = {};
    if (TIFFRGBAImageOK(tiff, message) != 1) {
        why = std::string("is a TIFF this program cannot render: ") + message;
        return false;
    }
    TIFFRGBAImage render{};
    if (TIFFRGBAImageBegin(&render, tiff, 0, message) != 1) {
        why = std::string("is a TIFF this program cannot render: ") + message;
        return false;
    }
    // Rendered as stored; each row is placed upright below.
    const uint16_t orientation = render.orientation;
    render.req_orientation = orientation;
    const bool transposed = orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT;
    if (dpi != nullptr) *dpi = read_resolution(tiff, transposed);
    const uint32_t band_rows =
        static_cast<uint32_t>(std::clamp<uint64_t>(kBandBytes / (4 * uint64_t{width}), 1, height));
    bool ok = raster_allocate(image, static_cast<int32_t>(transposed ? height : width),
                              static_cast<int32_t>(transposed ? width : height), depth, why);
    std::vector<uint32_t> band;
    if (ok) {
        try {
            band.resize(static_cast<size_t>(width) * band_rows);
        } catch (const std::bad_alloc &) {
            why = "out of memory";
            ok = false;
        }
    }
    for (uint32_t top = 0; ok && top < height; top += band_rows) {
        const uint32_t rows = std::min(band_rows, height - top);
        render.row_offset = static_cast<int>(top);
        render.col_offset = 0;
        if (TIFFRGBAImageGet(&render, band.data(), width, rows) != 1) {
            why = "is a damaged TIFF file: " + file.error("its pixels cannot be read");
            ok = false;
            break;
        }
        for (uint32_t r = 0; r < rows; ++r) {
            const Placement at = place_row(orientation, top + r, width, height);
            const uint32_t *in = band.data() + static_cast<size_t>(r) * width;
            for (uint32_t c = 0; c < width; ++c) {
                const uint32_t p = in[c];
                if (TIFFGetR(p) != TIFFGetG(p) || TIFFGetG(p) != TIFFGetB(p)) lossy.colour_to_gray = true;
                const auto x = static_cast<int32_t>(at.x0 + at.dx * c);
                uint8_t *out = raster_row(image, static_cast<int32_t>(at.y0 + at.dy * c));
                put_luminance(out, x, depth, luminance_of(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)), 255, lossy);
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
    if (!tiff_write_page(file, image, dpi, true, false, why)) return false;
    if (!file.close()) {
        why = "cannot write the TIFF: " + file.error("it cannot be flushed");
        return false;
    }
    return true;
}

void tiff_set_page_fields(TIFF *tiff, uint32_t width, uint32_t height, int32_t depth, const Resolution &dpi,
                          bool compress_gray, uint32_t rows_per_strip) {
    const bool bilevel = depth == 1;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(depth));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(1));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // Ours are TIFF's own layouts: for min-is-white 1 is black, for
    // min-is-black the sample is the level.
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    // libtiff's horizontal predictor takes 8 bits a sample or more, so 4-bit gray is Deflate alone.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION,
                 bilevel         ? COMPRESSION_CCITTFAX4
                 : compress_gray ? COMPRESSION_ADOBE_DEFLATE
                                 : COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows_per_strip != 0 ? rows_per_strip : TIFFDefaultStripSize(tiff, 0));
    if (dpi.x > 0 && dpi.y > 0) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(dpi.x));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(dpi.y));
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
}

namespace {
constexpr size_t kWholeStripBytes = size_t{8} << 20;
}  // namespace

bool tiff_write_page(TiffFile &file, const Raster &image, const Resolution &dpi, bool compress_gray, bool end_page,
                     std::string &why) {
    TIFF *tiff = file.get();
    tiff_set_page_fields(tiff, static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height), image.depth,
                         dpi, compress_gray, image.depth == 1 ? static_cast<uint32_t>(image.height) : 0);
    // A bilevel page up to 8 MiB goes to libtiff as one strip handed over whole, so that its work
    // for each row call (a tenth of a millisecond on a fax page) is done once; a larger one row by
    // row, without a second copy of it in memory.
    const size_t row_bytes = (static_cast<size_t>(image.width) + 7) / 8;
    const size_t strip_bytes = row_bytes * static_cast<size_t>(image.height);
    if (image.depth == 1 && strip_bytes <= kWholeStripBytes) {
        // Rows with no padding bytes (as a fax page's 1728 pixels) are the strip as they stand.
        // libtiff alters a strip it is given only to swap the bytes of samples of 16 bits or
        // more, and Group 4 reads the rows without writing them.
        std::vector<uint8_t> strip;
        if (row_bytes != image.bytes_per_line) {
            try {
                strip.resize(strip_bytes);
            } catch (const std::bad_alloc &) {
                why = "cannot write the TIFF: out of memory for its strip";
                return false;
            }
            for (int32_t y = 0; y < image.height; ++y)
                std::copy_n(raster_row(image, y), row_bytes,
                            strip.begin() + static_cast<std::ptrdiff_t>(y * row_bytes));
        }
        void *data = strip.empty() ? const_cast<uint8_t *>(image.bits.data()) : strip.data();
        if (TIFFWriteEncodedStrip(tiff, 0, data, static_cast<tmsize_t>(strip_bytes)) < 0) {
            why = "cannot write the TIFF: " + file.error("the strip was refused");
            return false;
        }
    } else {
        std::vector<uint8_t> row(image.bytes_per_line);  // the codec may work in the buffer it is given
        for (int32_t y = 0; y < image.height; ++y) {
            std::copy_n(raster_row(image, y), image.bytes_per_line, row.begin());
            if (TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) != 1) {
                why = "cannot write the TIFF: " + file.error("a row was refused");
                return false;
            }
        }
    }
    if (end_page && TIFFWriteDirectory(tiff) != 1) {
        why = "cannot write the TIFF: " + file.error("a page cannot be finished");
        return false;
    }
    return true;
}

}  // namespace abic_tool
