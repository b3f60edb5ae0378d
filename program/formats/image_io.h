// Reading and writing image files (netpbm, PNG, TIFF) as the program's rasters.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "program/formats/raster.h"

namespace abic_tool {

// Pnm is PBM for a bilevel image and PGM for a 16-level one; Pam is P7.
enum class ImageFormat { Unknown, Pbm, Pgm, Pnm, Pam, Png, Tiff, Abic, Pdf };

// The format that a file name's extension names (".pbm", ".pgm", ".pnm",
// ".pam", ".png", ".tif", ".tiff", ".abic", ".pdf"), or Unknown.
[[nodiscard]] ImageFormat format_from_name(std::string_view name);
// The format named by a word of --to ("pbm", "pgm", "pnm", "pam", "png", "tif", "tiff", "abic", "pdf"), in any case.
[[nodiscard]] ImageFormat format_from_word(std::string_view word);
// True for a name whose extension is one of an image format this program
// reads or writes (.pbm .pgm .ppm .pnm .pam .png .tif .tiff), in any case.
[[nodiscard]] bool has_image_extension(std::string_view name);
// A file of a common format that is not ABIC, told by its first bytes.
struct FileKind {
    std::string name;        // "PNG", "TIFF", "PBM", "PGM", "PPM", "PAM", "PDF", "gzip", "zip",
                             // "JPEG", "GIF", "BMP", "JBIG"; empty: none of them
    bool encodable = false;  // an image that encode reads (PNG, TIFF, netpbm)
    std::string words;       // the kind in words: "a PNG image", "a PDF document", "a gzip file", ...
};
// Recognises the common formats that are not ABIC by the first bytes of a
// file (kKindHeadBytes are enough; fewer are taken as the file's whole
// length): an image this program reads, a PDF, a gzip or zip file, a JPEG,
// GIF, BMP or JBIG (BIH header, as JBIG-KIT's .jbg files) image. Each test
// takes a signature and the fields after it that its format fixes, so that
// the first bytes of an ABIC stream (any bytes at all) are not taken for
// one: a netpbm file counts only with a whole header.
inline constexpr size_t kKindHeadBytes = 256;
[[nodiscard]] FileKind file_kind(const unsigned char *head, size_t size);
// The kind of an open file, by the bytes from where it stands (it reads them).
[[nodiscard]] FileKind file_kind(std::FILE *file);
// The name of file_kind(file) when it is an image this program reads, else empty.
[[nodiscard]] std::string image_kind(std::FILE *file);
[[nodiscard]] const char *format_extension(ImageFormat format);

// Resolution in dots per inch; 0 records none.
struct Resolution {
    double x = 0;
    double y = 0;
};

// What a file holds, told by its first bytes.
enum class Content { Unknown, Netpbm, Png, Tiff };
[[nodiscard]] Content image_content(const unsigned char *head, size_t size);

// Reads the image at `path`, recognised by its content: PBM, PGM, PPM or
// PAM, PNG, or TIFF (its first page). A bilevel image (one of pure black and
// white: a 1-bit gray image, or a 1-bit palette of black and white) gives
// depth 1; any other gray or colour one depth 4, its luminance quantised to
// 16 levels. Images of
// more than `max_pixels` pixels are refused before their pixels are read.
// `lossy` says what the reading lost.
[[nodiscard]] bool read_image(const std::string &path, uint64_t max_pixels, Raster &image, LossySteps &lossy,
                              std::string &why);

// Writes `image` in `format` into the open, empty file `fd` (named `path`).
// PBM is raw P4; PGM raw P5 with maxval 15 (a bilevel image: maxval 255,
// black 0 and white 255); PNG 1-bit gray (black 0) or 4-bit gray (sample =
// level); TIFF bilevel CCITT Group 4 min-is-white, or 4-bit gray
// min-is-black, Deflate. A 16-level image written as PBM is thresholded at
// half. PNM is PBM or PGM by the image's depth; PAM is P7, BLACKANDWHITE
// (maxval 1) or GRAYSCALE (maxval 15). A PDF is a document, which
// program/documents/pdf_writer.h writes (pdf_write_page), not this.
[[nodiscard]] bool write_image(ImageFormat format, const Raster &image, const Resolution &dpi, int fd,
                               const std::string &path, std::string &why);

// ---- One library each (netpbm_io.cpp, png_io.cpp, tiff_io.cpp) -----------

[[nodiscard]] bool netpbm_read(std::FILE *file, uint64_t max_pixels, Raster &image, LossySteps &lossy,
                               std::string &why);
[[nodiscard]] bool netpbm_write(std::FILE *file, ImageFormat format, const Raster &image, std::string &why);
// png_read gives the resolution of pHYs in `dpi`, and tiff_read reads page
// `page` (from 0) upright, with its resolution.
[[nodiscard]] bool png_read(std::FILE *file, uint64_t max_pixels, Raster &image, LossySteps &lossy, std::string &why,
                            Resolution *dpi = nullptr);
[[nodiscard]] bool png_write(std::FILE *file, const Raster &image, const Resolution &dpi, std::string &why);
// netpbm_more: whether another image follows the one just read.
[[nodiscard]] bool netpbm_more(std::FILE *file, bool &more, std::string &why);
[[nodiscard]] bool tiff_read(const std::string &path, uint64_t max_pixels, Raster &image, LossySteps &lossy,
                             std::string &why, size_t page = 0, Resolution *dpi = nullptr);
[[nodiscard]] bool tiff_page_count(const std::string &path, size_t &pages, std::string &why);
[[nodiscard]] bool tiff_write(int fd, const std::string &path, const Raster &image, const Resolution &dpi,
                              std::string &why);

}  // namespace abic_tool
