// Reads the corpus: PBM and PGM files through libnetpbm.
#include "corpus/corpus_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

extern "C" {
#include <netpbm/pbm.h>
#include <netpbm/pgm.h>
}

namespace corpus {
namespace {

// Turns netpbm files on disk into Image records and turns those records into the padded pixel
// buffers the codec takes. corpus_read lists a directory, passes each path to image_read, then
// sorts the result; image_read picks the reader by extension and files the image under a set. The
// two readers leave different layouts in rows, packed bits for bilevel and one byte per pixel for
// 16-level, and codec_pixels branches on the bilevel flag to match.
struct FileCloser {
    // unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
    // fclose.
    void operator()(FILE *file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The depth is tested first, so a 16-level image lands in Gray16 whatever its name; the name rules
// sort bilevel images only.
ImageSet set_of(const std::string &name, bool bilevel) {
    if (!bilevel) return ImageSet::Gray16;
    if (name.starts_with("ccitt")) return ImageSet::Charts;
    if (name == "mx" || name == "test-t82") return ImageSet::Dense;
    if (name.starts_with("office-")) return ImageSet::Office;
    if (name.starts_with("white-")) return ImageSet::White;
    return ImageSet::Other;
}

bool read_pbm(FILE *file, Image *image) {
    int cols = 0, rows = 0, format = 0;
    pbm_readpbminit(file, &cols, &rows, &format);
    image->width = cols;
    image->height = rows;
    image->bilevel = true;
    const int32_t stride = packed_stride(cols);
    image->rows.assign(static_cast<size_t>(stride) * rows, 0);
    for (int y = 0; y < rows; ++y) {
        uint8_t *row = image->rows.data() + static_cast<size_t>(y) * stride;
        pbm_readpbmrow_packed(file, row, cols, format);
        // Clears the bits past the width in the last byte, which Image promises are 0;
        // codec_pixels copies that byte whole, so stray bits would reach the codec's input.
        pbm_cleanrowend_packed(row, static_cast<unsigned>(cols));
    }
    return true;
}

bool read_pgm(FILE *file, Image *image, std::string *error) {
    int cols = 0, rows = 0, format = 0;
    gray maxval = 0;
    pgm_readpgminit(file, &cols, &rows, &maxval, &format);
    // Refused before any row is read: a sample above 15 would not fit the nibble codec_pixels
    // gives it. Samples of a smaller maxval are kept as they are, not rescaled to 15.
    if (maxval > 15) {
        *error = "maxval " + std::to_string(maxval) + " is more than 16 levels";
        return false;
    }
    image->width = cols;
    image->height = rows;
    image->bilevel = false;
    image->rows.assign(static_cast<size_t>(cols) * rows, 0);
    gray *row = pgm_allocrow(static_cast<unsigned>(cols));
    for (int y = 0; y < rows; ++y) {
        pgm_readpgmrow(file, row, cols, maxval, format);
        uint8_t *out = image->rows.data() + static_cast<size_t>(y) * cols;
        for (int x = 0; x < cols; ++x) out[x] = static_cast<uint8_t>(row[x]);
    }
    pgm_freerow(row);
    return true;
}

}  // namespace

bool image_read(const std::string &path, Image *image, std::string *error) {
    const std::filesystem::path p(path);
    const std::string extension = p.extension().string();
    if (extension != ".pbm" && extension != ".pgm") {
        *error = "not a .pbm or .pgm file";
        return false;
    }
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *error = "cannot open it";
        return false;
    }
    // The name is set before the pixels are read, but the set only afterwards, since set_of needs
    // the bilevel flag the reader fills in.
    image->name = p.stem().string();
    const bool ok = extension == ".pbm" ? read_pbm(file.get(), image) : read_pgm(file.get(), image, error);
    if (ok) image->set = set_of(image->name, image->bilevel);
    return ok;
}

std::vector<uint8_t> codec_pixels(const Image &image, int32_t alignment) {
    const int32_t bits = image.bilevel ? image.width : 4 * image.width;
    const int32_t unit = 8 * alignment;
    // Rounds the row up to whole alignment units: 9 pixels of 16 levels are 36 bits, which at
    // alignment 4 (32-bit units) take 2 units, so 8 bytes.
    const int32_t stride = alignment * ((bits + unit - 1) / unit);
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * static_cast<size_t>(image.height), 0);
    for (int32_t y = 0; y < image.height; ++y) {
        uint8_t *row = pixels.data() + static_cast<size_t>(y) * stride;
        if (image.bilevel) {
            const int32_t packed = packed_stride(image.width);
            std::memcpy(row, image.rows.data() + static_cast<size_t>(y) * packed, static_cast<size_t>(packed));
            continue;
        }
        const uint8_t *src = image.rows.data() + static_cast<size_t>(y) * image.width;
        // ORs into bytes that start at zero: pixels 3 and 10 give 0x3A, and an odd width leaves
        // the last low nibble 0.
        for (int32_t x = 0; x < image.width; ++x) row[x / 2] |= static_cast<uint8_t>(src[x] << (x % 2 == 0 ? 4 : 0));
    }
    return pixels;
}

bool corpus_read(const std::string &dir, std::vector<Image> *images, std::string *error) {
    std::error_code ec;
    std::vector<std::filesystem::path> paths;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".pbm" || extension == ".pgm")) paths.push_back(entry.path());
    }
    // A directory that cannot be opened gives an end iterator, so the loop above is skipped and
    // the error shows here.
    if (ec) {
        *error = dir + ": " + ec.message();
        return false;
    }
    for (const auto &path : paths) {
        Image image;
        std::string why;
        if (!image_read(path.string(), &image, &why)) {
            *error = path.string() + ": " + why;
            return false;
        }
        images->push_back(std::move(image));
    }
    // Directory order is unspecified, so sorting makes the order repeatable. Sets compare by their
    // position in the ImageSet enum; reordering the enum reorders the corpus.
    std::sort(images->begin(), images->end(), [](const Image &a, const Image &b) {
        if (a.set != b.set) return a.set < b.set;
        return a.name < b.name;
    });
    if (images->empty()) {
        *error = dir + ": no .pbm or .pgm files";
        return false;
    }
    return true;
}

const char *image_set_title(ImageSet set) {
    switch (set) {
        case ImageSet::Charts: return "CCITT charts";
        case ImageSet::Dense: return "dense pages";
        case ImageSet::Office: return "office pages";
        case ImageSet::White: return "white pages";
        case ImageSet::Gray16: return "16-level images";
        case ImageSet::Other: return "other images";
    }
    return "";
}

}  // namespace corpus
