// Test helper: reads images with libnetpbm, libpng and libtiff alone, to compare pixels and report formats.
//
//   image_check same A B   exit 0 if A and B hold the same pixels (as gray 0..255), else 1
//   image_check info FILE  one line: the format and what the tests look at
#include <netpbm/pam.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Compares two image files as 8-bit gray pixels, or prints one line about a single file. Both
// commands pick the library by the file's leading bytes, not by its name. For a comparison each
// reader fills a Gray with the top row first and no padding, so that images of different formats
// can be compared index by index. The info command bypasses Gray and asks the libraries for header
// fields. The commands return 0 for success, 1 for a difference, and 2 for a file they cannot read
// or a wrong command line.
struct Gray {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // 0 black .. 255 white
};

// The length is tested first, so a file shorter than the magic does not match and memcmp stays
// inside the vector.
bool starts_with(const std::vector<unsigned char> &head, const char *magic, size_t n) {
    return head.size() >= n && std::memcmp(head.data(), magic, n) == 0;
}

// Gives at most 8 bytes, fewer for a shorter file and none for one that cannot be opened. An empty
// result matches no format, so callers need no separate error check.
std::vector<unsigned char> head_of(const char *path) {
    std::vector<unsigned char> head(8, 0);
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return {};
    head.resize(std::fread(head.data(), 1, head.size(), file));
    std::fclose(file);
    return head;
}

// There is no path that returns false: libnetpbm prints a message and ends the process itself when
// it cannot open or parse a file.
bool read_netpbm(const char *path, Gray &image) {
    std::FILE *file = pm_openr(path);
    struct pam pam;
    pnm_readpaminit(file, &pam, PAM_STRUCT_SIZE(tuple_type));
    tuple *row = pnm_allocpamrow(&pam);
    image.width = static_cast<uint32_t>(pam.width);
    image.height = static_cast<uint32_t>(pam.height);
    image.pixels.resize(size_t{image.width} * image.height);
    for (int y = 0; y < pam.height; ++y) {
        pnm_readpamrow(&pam, row);
        // Only the first sample of each tuple is used. Half of maxval is added to round to
        // nearest: sample 1 of maxval 100 gives (255 + 50) / 100 = 3. A bitmap has maxval 1 with 1
        // for white, so it becomes 0 or 255.
        for (int x = 0; x < pam.width; ++x)
            image.pixels[size_t(y) * image.width + x] =
                static_cast<uint8_t>((row[x][0] * 255 + pam.maxval / 2) / pam.maxval);
    }
    pnm_freepamrow(row);
    pm_close(file);
    return true;
}

bool read_png(const char *path, Gray &image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path)) return false;
    // Set after the begin call, which fills in the file's own format. libpng then converts to
    // 8-bit gray, and PNG_IMAGE_SIZE below depends on this choice.
    png.format = PNG_FORMAT_GRAY;
    image.width = png.width;
    image.height = png.height;
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    const bool ok = png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return ok;
}

bool read_tiff(const char *path, Gray &image) {
    TIFF *tiff = TIFFOpen(path, "r");
    if (tiff == nullptr) return false;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &image.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &image.height);
    std::vector<uint32_t> rgba(size_t{image.width} * image.height);
    // libtiff's plain RGBA call puts the bottom row first, so the orientation is given to match
    // the other readers. The final 0 lets decoding go on after an error in the data.
    const bool ok =
        TIFFReadRGBAImageOriented(tiff, image.width, image.height, rgba.data(), ORIENTATION_TOPLEFT, 0) == 1;
    TIFFClose(tiff);
    image.pixels.resize(rgba.size());
    // Red alone will do for gray images, as libtiff expands them to equal red, green and blue,
    // with min-is-white already inverted.
    for (size_t i = 0; i < rgba.size(); ++i) image.pixels[i] = static_cast<uint8_t>(TIFFGetR(rgba[i]));
    return ok;
}

// II and MM are TIFF's two byte-order marks. The PNG signature starts with 0x89, so it cannot be
// taken for netpbm's P.
bool read_any(const char *path, Gray &image) {
    const std::vector<unsigned char> head = head_of(path);
    if (starts_with(head, "\x89PNG", 4)) return read_png(path, image);
    if (starts_with(head, "II", 2) || starts_with(head, "MM", 2)) return read_tiff(path, image);
    if (starts_with(head, "P", 1)) return read_netpbm(path, image);
    return false;
}

int same(const char *a, const char *b) {
    Gray first, second;
    if (!read_any(a, first) || !read_any(b, second)) {
        std::fprintf(stderr, "image_check: cannot read %s or %s\n", a, b);
        return 2;
    }
    // Sizes come first because the loop below uses one index for both images; a 4x2 and a 2x4
    // image would otherwise be compared as if they had one shape.
    if (first.width != second.width || first.height != second.height) {
        std::fprintf(stderr, "image_check: %s is %ux%u, %s is %ux%u\n", a, first.width, first.height, b, second.width,
                     second.height);
        return 1;
    }
    // The index turns back into a position for the message: at width 10, index 23 is x=3, y=2.
    for (size_t i = 0; i < first.pixels.size(); ++i) {
        if (first.pixels[i] != second.pixels[i]) {
            std::fprintf(stderr, "image_check: first difference at x=%zu y=%zu: %u vs %u\n", i % first.width,
                         i / first.width, first.pixels[i], second.pixels[i]);
            return 1;
        }
    }
    return 0;
}

int info(const char *path) {
    const std::vector<unsigned char> head = head_of(path);
    if (starts_with(head, "\x89PNG", 4)) {
        std::FILE *file = std::fopen(path, "rb");
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop png_info = png_create_info_struct(png);
        // libpng reports errors by jumping back here, so this has to be set before the first call
        // that reads the file.
        if (setjmp(png_jmpbuf(png))) return 2;
        png_init_io(png, file);
        png_read_info(png, png_info);
        png_uint_32 xres = 0, yres = 0;
        int unit = 0;
        // Without a pHYs chunk the values stay 0. PNG stores pixels per metre, so 11811 * 0.0254
        // prints as 300 dpi.
        png_get_pHYs(png, png_info, &xres, &yres, &unit);
        std::printf("png %ux%u depth=%d %s dpi=%.0fx%.0f\n", png_get_image_width(png, png_info),
                    png_get_image_height(png, png_info), png_get_bit_depth(png, png_info),
                    png_get_color_type(png, png_info) == PNG_COLOR_TYPE_GRAY ? "gray" : "other",
                    unit == PNG_RESOLUTION_METER ? xres * 0.0254 : 0.0,
                    unit == PNG_RESOLUTION_METER ? yres * 0.0254 : 0.0);
        png_destroy_read_struct(&png, &png_info, nullptr);
        std::fclose(file);
        return 0;
    }
    if (starts_with(head, "II", 2) || starts_with(head, "MM", 2)) {
        TIFF *tiff = TIFFOpen(path, "r");
        if (tiff == nullptr) return 2;
        uint32_t width = 0, height = 0;
        uint16_t bits = 0, compression = 0, photometric = 0, unit = 0;
        float xres = 0, yres = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        // The defaulted getter supplies the TIFF standard's value when a tag is absent, such as 1
        // bit per sample.
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yres);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
        std::printf("tiff %ux%u depth=%u %s %s dpi=%.0fx%.0f\n", width, height, bits,
                    compression == COMPRESSION_CCITTFAX4       ? "g4"
                    : compression == COMPRESSION_NONE          ? "none"
                    : compression == COMPRESSION_ADOBE_DEFLATE ? "deflate"
                                                               : "other",
                    photometric == PHOTOMETRIC_MINISWHITE   ? "min-is-white"
                    : photometric == PHOTOMETRIC_MINISBLACK ? "min-is-black"
                                                            : "other",
                    unit == RESUNIT_INCH ? xres : 0.0f, unit == RESUNIT_INCH ? yres : 0.0f);
        TIFFClose(tiff);
        return 0;
    }
    if (starts_with(head, "P", 1)) {
        std::FILE *file = pm_openr(path);
        struct pam pam;
        pnm_readpaminit(file, &pam, PAM_STRUCT_SIZE(tuple_type));
        // The header has just been read, so this is the offset of the first raster byte.
        const long header = std::ftell(file);
        std::fseek(file, 0, SEEK_END);
        // Bytes after the expected raster: 0 for an exact file, negative for a truncated one. Raw
        // bitmap rows round up to whole bytes, so 10 pixels count as 2; other formats are counted
        // at one byte a pixel.
        const long extra =
            std::ftell(file) - header -
            static_cast<long>(pam.height) * (pam.format == RPBM_FORMAT ? (pam.width + 7) / 8 : pam.width);
        std::printf("pnm %ux%u magic=P%c maxval=%lu extra=%ld\n", pam.width, pam.height, head[1], pam.maxval, extra);
        pm_close(file);
        return 0;
    }
    std::fprintf(stderr, "image_check: %s is no image\n", path);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    // libnetpbm wants this before its other calls, and uses the program name in its messages.
    pm_init(argv[0], 0);
    if (argc == 4 && std::strcmp(argv[1], "same") == 0) return same(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "info") == 0) return info(argv[2]);
    std::fprintf(stderr, "usage: image_check same A B | info FILE\n");
    return 2;
}
