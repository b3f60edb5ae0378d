// Recognising image files by their content and dispatching to the netpbm, PNG and TIFF readers and writers.
#include "program/formats/image_io.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace abic_tool {
namespace {

// Decides what a file is from its first bytes, which format a name or word asks for, and which
// reader or writer handles it. image_content makes a quick choice on short signatures. read_image
// acts on that choice directly, while file_kind checks a netpbm header further and then tries
// other formats in a fixed order. No state is kept between calls, and reading and writing report
// failure as false with a reason in `why`. Streams opened here belong to a FilePtr, which closes
// them on the early returns.
struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// Each test checks `size` before it touches a byte, so a short or empty head falls through to
// Unknown. Eight bytes are enough for every signature here, the PNG one being the longest.
Content image_content(const unsigned char *head, size_t size) {
    if (size >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return Content::Netpbm;
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size >= 8 && std::memcmp(head, kPng, 8) == 0) return Content::Png;
    // The byte order mark decides where the 42 or 43 stands: "II" has the low byte first (2a 00),
    // "MM" the high byte first (00 2a).
    if (size >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                      (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
        return Content::Tiff;
    return Content::Unknown;
}

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char matters: std::tolower is undefined for a negative value, which a
    // plain char above 127 can be.
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "P1".."P7", then a width and a height (P7: its WIDTH line), comments allowed.
bool is_netpbm_header(const unsigned char *head, size_t size) {
    if (size < 3 || head[0] != 'P' || head[1] < '1' || head[1] > '7' || !std::isspace(head[2])) return false;
    size_t at = 2;
    auto skip = [&] {
        while (at < size && (std::isspace(head[at]) || head[at] == '#')) {
            // The comment skip stops on the newline itself, which the outer loop then takes as
            // white space, so several comment lines in a row are passed.
            if (head[at] == '#')
                while (at < size && head[at] != '\n') ++at;
            else ++at;
        }
    };
    auto number = [&] {
        const size_t start = at;
        while (at < size && std::isdigit(head[at])) ++at;
        // A number counts only if white space follows it within the head; digits that run to the
        // end of the bytes given are refused, since they may be cut short. In "P4\n16 8\n", `at`
        // stops on the space after 16, the next skip() passes it, and 8 is accepted because of its
        // newline.
        return at > start && at < size && std::isspace(head[at]);
    };
    skip();
    // `at` never passes `size`, so the subtraction cannot wrap; six bytes cover "WIDTH" and the
    // white space after it.
    if (head[1] == '7') return size - at >= 6 && std::memcmp(head + at, "WIDTH", 5) == 0 && std::isspace(head[at + 5]);
    if (!number()) return false;
    skip();
    return number();
}

}  // namespace

bool has_image_extension(std::string_view name) {
    // extension() keeps the dot and takes the last part only, so "a.b.PNG" gives ".png" here. A
    // name that is just ".png" has no extension and is refused.
    const std::string extension = lower(std::filesystem::path(name).extension().string());
    for (const char *known : {".pbm", ".pgm", ".ppm", ".pnm", ".pam", ".png", ".tif", ".tiff"})
        if (extension == known) return true;
    return false;
}

namespace {

uint32_t big_endian_32(const unsigned char *at) {
    // Each byte is widened to 32 unsigned bits before its shift, so a high bit in the top byte
    // never lands in the sign of an int. 00 00 06 c0 gives 6 * 256 + 192 = 1728.
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}
uint32_t little_endian_32(const unsigned char *at) {
    return uint32_t{at[3]} << 24 | uint32_t{at[2]} << 16 | uint32_t{at[1]} << 8 | at[0];
}
bool starts_with(const unsigned char *head, size_t size, std::string_view signature) {
    return size >= signature.size() && std::memcmp(head, signature.data(), signature.size()) == 0;
}

// "%PDF-1.7": the header line's version.
bool is_pdf(const unsigned char *head, size_t size) {
    // The signature alone proves five bytes, so the size is tested again before bytes 5 to 7 are
    // read.
    return starts_with(head, size, "%PDF-") && size >= 8 && std::isdigit(head[5]) && head[6] == '.' &&
           std::isdigit(head[7]);
}

// Magic 1f 8b, method 8 (deflate), no reserved flag, extra flags 0, 2 or 4,
// an operating system of the list (0 to 13) or 255 (unknown).
bool is_gzip(const unsigned char *head, size_t size) {
    return size >= 10 && head[0] == 0x1f && head[1] == 0x8b && head[2] == 8 && (head[3] & 0xe0) == 0 &&
           (head[8] == 0 || head[8] == 2 || head[8] == 4) && (head[9] <= 13 || head[9] == 255);
}

// A local file header (PK 3 4) whose version needed and method are of the
// format's list, or the end record of an empty archive (PK 5 6, all zero).
bool is_zip(const unsigned char *head, size_t size) {
    // The end record is 22 bytes: four of signature, then 18 that are all zero when the archive
    // has no entries and no comment.
    if (starts_with(head, size, std::string_view("PK\x05\x06", 4)))
        return size >= 22 && std::all_of(head + 4, head + 22, [](unsigned char b) { return b == 0; });
    if (!starts_with(head, size, std::string_view("PK\x03\x04", 4)) || size < 30) return false;
    // Both fields are stored low byte first: 14 00 is version 20, and 08 00 is method 8.
    const unsigned version = head[4] | unsigned{head[5]} << 8, method = head[8] | unsigned{head[9]} << 8;
    static constexpr unsigned kMethods[] = {0, 1, 6, 8, 9, 12, 14, 93, 95, 98, 99};
    return version <= 63 && std::find(std::begin(kMethods), std::end(kMethods), method) != std::end(kMethods);
}

// SOI (ff d8), then a marker segment: JFIF or Exif application data, or
// the tables or frame a JPEG may begin with, with a length that fits.
bool is_jpeg(const unsigned char *head, size_t size) {
    // Twelve bytes cover the longest comparison below, six bytes from offset 6.
    if (size < 12 || head[0] != 0xff || head[1] != 0xd8 || head[2] != 0xff) return false;
    const unsigned marker = head[3], length = unsigned{head[4]} << 8 | head[5];
    if (marker == 0xe0) return std::memcmp(head + 6, "JFIF\0", 5) == 0 || std::memcmp(head + 6, "JFXX\0", 5) == 0;
    if (marker == 0xe1) return std::memcmp(head + 6, "Exif\0\0", 6) == 0 || std::memcmp(head + 6, "http:", 5) == 0;
    // e0 and e1 have been decided above by their identifiers, so the range starts at e2. The
    // length is high byte first and counts its own two bytes, hence the minimum of 2: ff d8 ff db
    // 00 43 gives 67 and passes.
    const bool begins = marker == 0xdb || marker == 0xc4 || marker == 0xc0 || marker == 0xc2 || marker == 0xee ||
                        marker == 0xfe || (marker >= 0xe2 && marker <= 0xef);
    return begins && length >= 2 && length < 0x1000;
}

bool is_gif(const unsigned char *head, size_t size) {
    return starts_with(head, size, "GIF87a") || starts_with(head, size, "GIF89a");
}

// "BM", reserved fields 0, and a DIB header of one of the sizes Windows and
// OS/2 write.
bool is_bmp(const unsigned char *head, size_t size) {
    if (size < 18 || head[0] != 'B' || head[1] != 'M') return false;
    // The two 16-bit reserved fields are read as one 32-bit value, which is zero exactly when both
    // are. The DIB header's size follows at offset 14, so 18 bytes suffice.
    if (little_endian_32(head + 6) != 0) return false;
    const uint32_t dib = little_endian_32(head + 14);
    return dib == 12 || dib == 16 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124;
}

// A JBIG bi-level image header (BIH, 20 bytes): lowest and highest
// resolution layers DL <= D < 32, 1 or more planes, a zero fill byte, a
// width of 1 to 2^24 - 1, a height of 1 or more (0xffffffff: set later), a
// stripe of 1 to 65535 lines, MX at most 127, MY 0, and no reserved bit of
// the order and option bytes set.
bool is_jbig(const unsigned char *head, size_t size) {
    if (size < 20) return false;
    const uint32_t width = big_endian_32(head + 4), height = big_endian_32(head + 8), stripe = big_endian_32(head + 12);
    return head[0] <= head[1] && head[1] < 32 && head[2] >= 1 && head[3] == 0 && width >= 1 && width < (1u << 24) &&
           height >= 1 && stripe >= 1 && stripe <= 0xffff && head[16] <= 127 && head[17] == 0 &&
           (head[18] & 0xf0) == 0 && (head[19] & 0x80) == 0;
}

}  // namespace

FileKind file_kind(const unsigned char *head, size_t size) {
    switch (image_content(head, size)) {
        case Content::Png: return {"PNG", true, "a PNG image"};
        case Content::Tiff: return {"TIFF", true, "a TIFF image"};
        case Content::Netpbm:
            // image_content is content with "P" and a digit. Without a whole header the switch is
            // left, not the function, so the same bytes still go through the tests below.
            if (!is_netpbm_header(head, size)) break;
            if (head[1] == '1' || head[1] == '4') return {"PBM", true, "a PBM image"};
            if (head[1] == '2' || head[1] == '5') return {"PGM", true, "a PGM image"};
            if (head[1] == '3' || head[1] == '6') return {"PPM", true, "a PPM image"};
            // image_content lets only the digits 1 to 7 through, so 7 is what remains here.
            return {"PAM", true, "a PAM image"};
        case Content::Unknown: break;
    }
    if (is_pdf(head, size)) return {"PDF", false, "a PDF document"};
    if (is_gzip(head, size)) return {"gzip", false, "a gzip file"};
    if (is_zip(head, size)) return {"zip", false, "a zip archive"};
    if (is_jpeg(head, size)) return {"JPEG", false, "a JPEG image"};
    if (is_gif(head, size)) return {"GIF", false, "a GIF image"};
    if (is_bmp(head, size)) return {"BMP", false, "a BMP image"};
    // This test stays last because a BIH has no signature, just plausible field values; a format
    // with a firmer mark must have its chance first.
    if (is_jbig(head, size)) return {"JBIG", false, "a JBIG image"};
    return {};
}

FileKind file_kind(std::FILE *file) {
    // A file shorter than the buffer gives a smaller `got`, and the tests see only that many
    // bytes. The stream is left after them, so a caller that wants the image next must go back
    // itself.
    unsigned char head[kKindHeadBytes] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    return file_kind(head, got);
}

std::string image_kind(std::FILE *file) {
    FileKind kind = file_kind(file);
    return kind.encodable ? std::move(kind.name) : std::string();
}

// "ppm" is not in the list and gives Unknown, although has_image_extension accepts ".ppm": a PPM
// can be read, but is not an output format.
ImageFormat format_from_word(std::string_view given) {
    const std::string word = lower(given);
    if (word == "pbm") return ImageFormat::Pbm;
    if (word == "pgm") return ImageFormat::Pgm;
    if (word == "pnm") return ImageFormat::Pnm;
    if (word == "pam") return ImageFormat::Pam;
    if (word == "png") return ImageFormat::Png;
    if (word == "tif" || word == "tiff") return ImageFormat::Tiff;
    if (word == "abic") return ImageFormat::Abic;
    if (word == "pdf") return ImageFormat::Pdf;
    return ImageFormat::Unknown;
}

ImageFormat format_from_name(std::string_view name) {
    const std::string extension = std::filesystem::path(name).extension().string();
    // Drops both a name without an extension and one ending in a bare dot, so that substr(1)
    // leaves at least one character.
    if (extension.size() < 2) return ImageFormat::Unknown;
    return format_from_word(std::string_view(extension).substr(1));
}

// Each extension returned is a word format_from_word maps back to the same format; Unknown gives
// an empty string, not null.
const char *format_extension(ImageFormat format) {
    switch (format) {
        case ImageFormat::Pbm: return "pbm";
        case ImageFormat::Pgm: return "pgm";
        case ImageFormat::Pnm: return "pnm";
        case ImageFormat::Pam: return "pam";
        case ImageFormat::Png: return "png";
        case ImageFormat::Tiff: return "tif";
        case ImageFormat::Abic: return "abic";
        case ImageFormat::Pdf: return "pdf";
        case ImageFormat::Unknown: break;
    }
    return "";
}

bool read_image(const std::string &path, uint64_t max_pixels, Raster &image, LossySteps &lossy, std::string &why) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        why = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    unsigned char head[8] = {};
    const size_t got = std::fread(head, 1, sizeof head, file.get());
    // Tested before the empty case, since a failed read may also deliver no bytes and would
    // otherwise be reported as an empty file.
    if (std::ferror(file.get())) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    if (got == 0) {
        why = "is empty, not an image";
        return false;
    }
    // The readers parse from the signature on, so the bytes taken for recognition must be given
    // back first.
    std::rewind(file.get());
    switch (image_content(head, got)) {
        case Content::Netpbm: return netpbm_read(file.get(), max_pixels, image, lossy, why);
        case Content::Png: return png_read(file.get(), max_pixels, image, lossy, why);
        // tiff_read takes the path instead of a stream, so this one is closed before the call.
        case Content::Tiff: file.reset(); return tiff_read(path, max_pixels, image, lossy, why);
        case Content::Unknown: break;
    }
    why = "is not an image this program reads (PBM, PGM, PPM, PAM, PNG or TIFF)";
    return false;
}

bool write_image(ImageFormat format, const Raster &image, const Resolution &dpi, int fd, const std::string &path,
                 std::string &why) {
    if (format == ImageFormat::Tiff) return tiff_write(fd, path, image, dpi, why);
    // The stream gets a duplicate descriptor, because fclose closes the one it owns; the caller's
    // `fd` stays open and remains the caller's to close.
    const int own = ::dup(fd);
    FilePtr file(own >= 0 ? ::fdopen(own, "wb") : nullptr);
    if (!file) {
        // When fdopen fails no stream has taken over the duplicate, so it has to be closed by
        // hand.
        if (own >= 0) ::close(own);
        why = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    // PBM, PGM, PNM and PAM share netpbm_write, which chooses the layout from `format` and the
    // image's depth.
    const bool ok = format == ImageFormat::Png ? png_write(file.get(), image, dpi, why)
                                               : netpbm_write(file.get(), format, image, why);
    if (!ok) return false;
    // Buffered bytes may fail only when they are pushed out, for instance on a full disk; ferror
    // also catches a failure from an earlier write.
    if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
        why = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    // release() comes first so that the deleter does not close the stream a second time, and
    // closing here keeps the result of fclose, which the deleter would discard.
    if (std::fclose(file.release()) != 0) {
        why = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace abic_tool
