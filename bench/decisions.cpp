// Decodes one bilevel page for an instruction counter (callgrind's Ir, perf's instructions) and prints its
// decisions: every pixel, and the single ones, those outside the all-white and all-black contexts, which the
// fast decoder decides one at a time.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/plane_coder.h"
#include "corpus/corpus_image.h"

namespace {

constexpr int32_t kAlignment = 1;

int pixel(const std::vector<uint8_t> &rows, int32_t stride, int32_t width, int64_t n) {
    if (n < 0) return 0;  // before the first line: white
    const int64_t y = n / width;
    const int64_t x = n % width;
    return (rows[static_cast<size_t>(y * stride + x / 8)] >> (7 - x % 8)) & 1;
}

// Pixels whose context (core/plane_coder.h) is neither 0 nor 127.
int64_t single_decisions(const std::vector<uint8_t> &rows, int32_t stride, int32_t width, int32_t height) {
    int64_t singles = 0;
    const int64_t w = width;
    // Distances back in raster order: two pixels to the left, then five on the line above, from
    // two columns right to two columns left. At a line's edge they run on into the neighbouring
    // line. Width 3 is the least that works: at width 2 the third distance would be 0, the pixel
    // itself.
    const int64_t offsets[7] = {1, 2, w - 2, w - 1, w, w + 1, w + 2};
    for (int64_t n = 0; n < w * height; ++n) {
        int context = 0;
        for (int b = 0; b < 7; ++b) context |= pixel(rows, stride, width, n - offsets[b]) << b;
        // Seven bits give 0 for all white and 127 for all black. A pixel with just its left
        // neighbour black has context 1 and counts.
        if (context != 0 && context != 127) ++singles;
    }
    return singles;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{
        "Encodes a PBM page, decodes its stream DECODES times and prints its pixels and its single decisions "
        "(scripts/decode-instructions.sh divides a decode's instructions by them)."};
    std::string path;
    int decodes = 1;
    app.add_option("page", path, "PBM image, 3 pixels wide or more")->required();
    // Zero is allowed, so a run without decodes can be set against one with many to leave the
    // decoding cost.
    app.add_option("--decodes", decodes, "decodes of the stream")->check(CLI::Range(0, 100000))->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    corpus::Image image;
    std::string error;
    if (!corpus::image_read(path, &image, &error) || !image.bilevel || image.width < 3) {
        std::fprintf(stderr, "decisions: %s: %s\n", path.c_str(),
                     error.empty() ? "not a PBM 3 pixels wide or more" : error.c_str());
        return 1;
    }
    const std::vector<uint8_t> planes = corpus::codec_pixels(image, kAlignment);
    std::vector<uint8_t> stream(planes.size() * 2 + 1024);
    // Goes in as the buffer's capacity and comes back as the stream's length.
    int32_t size = static_cast<int32_t>(stream.size());
    if (abic::abic_encode_lines(planes.data(), kAlignment, image.width, image.height, stream.data(), &size) !=
        abic::PlaneOk) {
        std::fprintf(stderr, "decisions: %s does not encode\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> decoded(planes.size());
    for (int i = 0; i < decodes; ++i)
        (void)abic::abic_decode_lines(stream.data(), size, decoded.data(), kAlignment, image.width, image.height);
    // Checked once after the loop, so the comparison costs the same for any nonzero number of
    // decodes. With none, the buffer still holds zeros and is not judged.
    if (decodes > 0 && decoded != planes) {
        std::fprintf(stderr, "decisions: %s does not decode to itself\n", path.c_str());
        return 1;
    }
    const int32_t stride = abic::plane_stride(kAlignment, image.width);
    std::printf("pixels %lld single %lld bytes %d\n", static_cast<long long>(corpus::image_pixels(image)),
                static_cast<long long>(single_decisions(planes, stride, image.width, image.height)), size);
    return 0;
}
