// The benchmark corpus's images: what a corpus file holds, read with libnetpbm (the benchmarks and the
// codec's corpus test read them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corpus {

// Which totals an image counts towards.
enum class ImageSet { Charts, Dense, Office, White, Gray16, Other };

struct Image {
    std::string name;           // file name without its directory and extension
    ImageSet set;               // the totals it belongs to
    int32_t width;              // pixels per row
    int32_t height;             // rows
    bool bilevel;               // true: 1 bit per pixel (PBM); false: 16 levels (PGM, maxval 15)
    std::vector<uint8_t> rows;  // bilevel: rows of (width + 7) / 8 bytes, MSB the left pixel, 1 black,
                                // bits past the width 0; 16-level: one byte (0..15) per pixel
};

[[nodiscard]] inline int64_t image_pixels(const Image &image) {
    return static_cast<int64_t>(image.width) * image.height;
}

[[nodiscard]] inline int32_t packed_stride(int32_t width) { return (width + 7) / 8; }

// The pixel buffer the buffer codec takes for an image, rows padded to whole
// multiples of `alignment` bytes with zeros: bilevel rows as they are (which
// is also the plane coder's plane buffer), 16-level rows two pixels a byte,
// the left one in the high nibble.
[[nodiscard]] std::vector<uint8_t> codec_pixels(const Image &image, int32_t alignment);

// Reads one PBM or PGM file. A PGM must have a maxval of 15 or less. On a
// failure returns false with the reason in error (netpbm itself ends the
// process on a damaged file, naming it).
[[nodiscard]] bool image_read(const std::string &path, Image *image, std::string *error);

// Every .pbm and .pgm file of a directory, sorted so that the charts come
// first, then the dense pages, the office pages, the white pages, then the
// 16-level images, each by name.
[[nodiscard]] bool corpus_read(const std::string &dir, std::vector<Image> *images, std::string *error);

[[nodiscard]] const char *image_set_title(ImageSet set);

}  // namespace corpus
