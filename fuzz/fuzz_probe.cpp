// Fuzz target: every size abic_probe_width finds for an arbitrary stream is exact, an encoded image is always found,
// and a search over many widths finds what each alone does, with the proof beside the decoder or without it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "abic.h"

namespace {

constexpr uint64_t kMostPixels = 1 << 16;  // a width is given up past this, to keep each input fast

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

void require(bool condition, const char *what) {
    if (!condition) fail(what);
}

size_t row_bytes(uint32_t width, int depth) { return depth == 1 ? (width + 7) / 8 : (width + 1) / 2; }

// Whether the stream is exactly the encoding of an image of this size, or (trailing > 0) that
// encoding followed by `trailing` bytes of padding.
bool exact(const std::vector<uint8_t> &stream, uint32_t width, uint32_t height, int depth, uint64_t trailing = 0) {
    std::vector<uint8_t> pixels(row_bytes(width, depth) * height);
    if (abic_decode(pixels.data(), pixels.size(), row_bytes(width, depth), stream.data(), stream.size(), width, height,
                    depth) != 0)
        return false;
    abic_verify_result r;
    abic_verify_result_init(&r);
    return abic_verify(stream.data(), stream.size(), pixels.data(), row_bytes(width, depth), width, height, depth,
                       &r) == ABIC_OK &&
           r.verdict == (trailing == 0 ? ABIC_EXACT : ABIC_EXACT_TRAILING) && r.trailing == trailing;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool encoded = in.ConsumeBool();
    const int depth = in.ConsumeBool() ? 4 : 1;
    const uint32_t width = in.ConsumeIntegralInRange<uint32_t>(1, 200);
    const uint32_t height = in.ConsumeIntegralInRange<uint32_t>(1, 24);
    std::vector<uint8_t> stream;
    if (encoded) {
        // An image from the input's bytes, or a dense one from a seed among them (lines of noise,
        // which the search decodes in its lanes), whose size the probe must find again.
        std::vector<uint8_t> pixels;
        if (in.ConsumeBool()) {
            uint32_t seed = in.ConsumeIntegral<uint32_t>() | 1u;
            const int sparse = in.ConsumeIntegralInRange<int>(0, 2);  // words ANDed together: denser to sparser
            pixels.resize(row_bytes(width, depth) * height);
            auto next = [&seed] {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                return seed;
            };
            for (uint8_t &b : pixels) {
                uint32_t v = next();
                for (int k = 0; k < sparse; ++k) v &= next();
                b = static_cast<uint8_t>(v);
            }
        } else {
            pixels = in.ConsumeBytes<uint8_t>(row_bytes(width, depth) * height);
        }
        pixels.resize(row_bytes(width, depth) * height, 0);
        stream.resize(abic_encode_bound(width, height, depth));
        const int64_t length =
            abic_encode(stream.data(), stream.size(), pixels.data(), row_bytes(width, depth), width, height, depth);
        if (length < 0) return 0;  // incompressible: no stream
        stream.resize(static_cast<size_t>(length));
    } else {
        stream = in.ConsumeRemainingBytes<uint8_t>();
    }

    std::vector<abic_candidate> found(8);
    size_t count = 0;
    require(abic_probe_width(stream.data(), stream.size(), width, 0, kMostPixels, found.data(), found.size(), &count) ==
                ABIC_OK,
            "abic_probe_width failed");
    bool own = false;
    for (size_t i = 0; i < count && i < found.size(); ++i) {
        const abic_candidate &c = found[i];
        require(c.width == width, "a candidate of another width");
        require(exact(stream, c.width, c.height, c.depth, c.trailing), "a candidate that is not exact");
        own = own || (c.height == height && c.depth == depth && c.trailing == 0);
    }
    const uint64_t lines = uint64_t{height} * (depth == 4 ? 4 : 1);
    if (encoded && width * lines <= kMostPixels && count <= found.size())
        require(own, "an encoded image not found at its width");
    const size_t stored = std::min(count, found.size());
    if (stored > 1)
        require(abic_probe_rank(stream.data(), stream.size(), found.data(), stored) == ABIC_OK, "rank failed");

    // A search over sixteen widths from 64 on (where the processor has them, in the probe's AVX-512
    // lanes) finds exactly what the probe of each width alone finds; an encoded image's own width
    // among them where it is wide enough.
    abic_probe_options options;
    abic_probe_options_init(&options);
    options.min_width = width >= 71 ? width - 7 : 64 + width % 128;  // around the image's own width
    options.max_width = options.min_width + 15;
    options.max_pixels = kMostPixels;
    options.threads = 1;
    options.padding = 1;  // exact sizes only, as abic_probe_width's
    std::vector<abic_candidate> all(64);
    abic_probe_result result;
    abic_probe_result_init(&result);
    require(abic_probe(stream.data(), stream.size(), &options, all.data(), all.size(), &result) == ABIC_OK,
            "abic_probe failed");
    if (result.blank == 0) {
        size_t each = 0;
        for (uint32_t w = options.min_width; w <= options.max_width; ++w) {
            size_t at_w = 0;
            std::vector<abic_candidate> at(64);
            require(abic_probe_width(stream.data(), stream.size(), w, 0, kMostPixels, at.data(), at.size(), &at_w) ==
                        ABIC_OK,
                    "abic_probe_width failed");
            for (size_t i = 0; i < std::min(at_w, at.size()); ++i) each += at[i].trailing == 0 ? 1 : 0;
        }
        require(result.count == each, "the search and the widths alone find different sizes");
        // And the search that decodes every width to the stream's end and encodes its candidates
        // again, in place of the encoder followed beside the decoder.
        options.flags = ABIC_PROBE_NO_PROOF;
        abic_probe_result again;
        abic_probe_result_init(&again);
        std::vector<abic_candidate> all_again(64);
        require(
            abic_probe(stream.data(), stream.size(), &options, all_again.data(), all_again.size(), &again) == ABIC_OK,
            "abic_probe without the proof failed");
        require(again.count == result.count, "the search finds other sizes without the proof");
        for (size_t i = 0; i < std::min(result.count, all.size()); ++i)
            require(all[i].width == all_again[i].width && all[i].height == all_again[i].height &&
                        all[i].depth == all_again[i].depth,
                    "the search ranks other sizes without the proof");
        for (size_t i = 0; i < std::min(result.count, all.size()); ++i)
            require(exact(stream, all[i].width, all[i].height, all[i].depth), "a searched candidate that is not exact");
    }

    uint64_t blank = 0;
    const int is_blank = abic_probe_blank(stream.data(), stream.size(), kMostPixels, &blank);
    require(is_blank == (blank != 0 ? 1 : 0), "abic_probe_blank's answer and count differ");
    // Any shape of that many pixels whose planes can hold the stream: one pixel a line.
    if (is_blank == 1 && blank >= stream.size())
        require(exact(stream, 1, static_cast<uint32_t>(blank), 1), "a blank stream that is not exact");
    return 0;
}
