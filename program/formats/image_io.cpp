// Recognising image files by their content and dispatching to the netpbm, PNG and TIFF readers and writers.
#include "program/formats/image_io.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace abic_tool {
namespace {

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

Content image_content(const unsigned char *head, size_t size) {
    if (size >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return Content::Netpbm;
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size >= 8 && std::memcmp(head, kPng, 8) == 0) return Content::Png;
    if (size >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                      (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
        return Content::Tiff;
    return Content::Unknown;
}

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "P1".."P7", then a width and a height (P7: its WIDTH line), comments allowed.
bool is_netpbm_header(const unsigned char *head, size_t size) {
    if (size < 3 || head[0] != 'P' || head[1] < '1' || head[1] > '7' || !std::isspace(head[2])) return false;
    size_t at = 2;
    auto skip = [&] {
        while (at < size && (std::isspace(head[at]) || head[at] == '#')) {
            if (head[at] == '#')
                while (at < size && head[at] != '\n') ++at;
            else ++at;
        }
    };
    auto number = [&] {
        const size_t start = at;
        while (at < size && std::isdigit(head[at])) ++at;
        return at > start && at < size && std::isspace(head[at]);
    };
    skip();
    if (head[1] == '7') return size - at >= 6 && std::memcmp(head + at, "WIDTH", 5) == 0 && std::isspace(head[at + 5]);
    if (!number()) return false;
    skip();
    return number();
}

}  // namespace

bool has_image_extension(std::string_view name) {
    const std::string extension = lower(std::filesystem::path(name).extension().string());
    for (const char *known : {".pbm", ".pgm", ".ppm", ".pnm", ".pam", ".png", ".tif", ".tiff"})
        if (extension == known) return true;
    return false;
}

std::string image_kind(std::FILE *file) {
    unsigned char head[256] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    switch (image_content(head, got)) {
        case Content::Png: return "PNG";
        case Content::Tiff: return "TIFF";
        case Content::Netpbm:
            if (!is_netpbm_header(head, got)) return "";
            if (head[1] == '1' || head[1] == '4') return "PBM";
            if (head[1] == '2' || head[1] == '5') return "PGM";
            if (head[1] == '3' || head[1] == '6') return "PPM";
            return "PAM";
        case Content::Unknown: break;
    }
    return "";
}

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
    if (extension.size() < 2) return ImageFormat::Unknown;
    return format_from_word(std::string_view(extension).substr(1));
}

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
    if (std::ferror(file.get())) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    if (got == 0) {
        why = "is empty, not an image";
        return false;
    }
    std::rewind(file.get());
    switch (image_content(head, got)) {
        case Content::Netpbm: return netpbm_read(file.get(), max_pixels, image, lossy, why);
        case Content::Png: return png_read(file.get(), max_pixels, image, lossy, why);
        case Content::Tiff: file.reset(); return tiff_read(path, max_pixels, image, lossy, why);
        case Content::Unknown: break;
    }
    why = "is not an image this program reads (PBM, PGM, PPM, PAM, PNG or TIFF)";
    return false;
}

bool write_image(ImageFormat format, const Raster &image, const Resolution &dpi, int fd, const std::string &path,
                 std::string &why) {
    if (format == ImageFormat::Tiff) return tiff_write(fd, path, image, dpi, why);
    const int own = ::dup(fd);
    FilePtr file(own >= 0 ? ::fdopen(own, "wb") : nullptr);
    if (!file) {
        if (own >= 0) ::close(own);
        why = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    const bool ok = format == ImageFormat::Png ? png_write(file.get(), image, dpi, why)
                                               : netpbm_write(file.get(), format, image, why);
    if (!ok) return false;
    if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
        why = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    if (std::fclose(file.release()) != 0) {
        why = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace abic_tool
