// micro_bench: Google Benchmark timings of the codec's inner pieces (Q-coder, plane coder, split and merge).
//
// Images come from the benchmark corpus ($ABIC_CORPUS, default build/corpus);
// an image that is missing skips its benchmarks.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <netpbm/pm.h>
}

#include "core/plane_coder.h"
#include "core/plain.h"
#include "core/planes.h"
#include "corpus/corpus_image.h"
#include "core/qcoder.h"

namespace {

// Every plane buffer here is built and read with this one row alignment; a buffer made with
// another would have a different stride.
constexpr int32_t kAlignment = 4;

std::string corpus_dir() {
    // An empty variable counts as unset, so both fall back to the default directory.
    const char *env = std::getenv("ABIC_CORPUS");
    return env != nullptr && *env != '\0' ? env : "build/corpus";
}

// A corpus image as the plane coder sees it: one plane buffer (16-level
// images as their four-plane area), with its stream.
struct PlaneImage {
    // Stays false when the image cannot be read or encoded. The benchmarks test it before they
    // touch the buffers, which may be empty.
    bool loaded = false;
    int32_t width = 0;
    // Lines of the plane buffer, not of the image: a 16-level image of 100 lines has 400 here, and
    // the split and merge benchmarks divide by 4 to get the 100 back.
    int32_t lines = 0;
    int64_t pixels = 0;            // image pixels (16-level: each counted once)
    std::vector<uint8_t> nibbles;  // 16-level images: the 16-level buffer
    std::vector<uint8_t> planes;   // plane buffer, alignment 4
    std::vector<uint8_t> stream;   // its ABIC stream
};

// Reads, splits and encodes an image on its first use and answers later calls from the cache.
// Failures are cached as well, so an absent file is tried once. The key is the name alone; the
// bilevel flag only picks the file suffix on a miss, so one name must not stand for both kinds.
const PlaneImage &plane_image(const std::string &name, bool bilevel) {
    // Adding an entry may move the others, so a returned reference holds only until the next call
    // that loads a new image. Each benchmark function calls once and finishes with its reference
    // before another begins.
    static std::vector<std::pair<std::string, PlaneImage>> cache;
    for (const auto &[key, image] : cache)
        if (key == name) return image;
    PlaneImage p;
    corpus::Image image;
    std::string error;
    const std::string path = corpus_dir() + "/" + name + (bilevel ? ".pbm" : ".pgm");
    if (corpus::image_read(path, &image, &error)) {
        p.width = image.width;
        p.pixels = corpus::image_pixels(image);
        if (image.bilevel) {
            p.lines = image.height;
            p.planes = corpus::codec_pixels(image, kAlignment);
        } else {
            // The four planes are stacked one below the other and coded as a single bilevel image
            // four times as high.
            p.lines = 4 * image.height;
            p.nibbles = corpus::codec_pixels(image, kAlignment);
            p.planes.assign(static_cast<size_t>(abic::plane_stride(kAlignment, image.width)) * p.lines, 0);
            abic::planes_from_nibbles(p.nibbles.data(), p.planes.data(), kAlignment, image.width, image.height);
        }
        // Room for a stream longer than the planes, so that every image has one.
        p.stream.assign(2 * p.planes.size() + 64, 0);
        int32_t size = static_cast<int32_t>(p.stream.size());
        // The plain coder makes the reference stream for all the decoders measured, so that they
        // work on the same bytes. The size goes in as capacity, and comes back as the length to
        // which the stream is cut.
        if (abic::abic_encode_lines_plain(p.planes.data(), kAlignment, p.width, p.lines, p.stream.data(), &size) == 0) {
            p.stream.resize(static_cast<size_t>(size));
            p.loaded = true;
        }
    }
    cache.emplace_back(name, std::move(p));
    return cache.back().second;
}

using EncodeLines = int (*)(const uint8_t *, int32_t, int32_t, int32_t, uint8_t *, int32_t *);
using DecodeLines = int (*)(const uint8_t *, int32_t, uint8_t *, int32_t, int32_t, int32_t);

void encode_lines(benchmark::State &state, const std::string &name, bool bilevel, EncodeLines encode) {
    const PlaneImage &p = plane_image(name, bilevel);
    if (!p.loaded) return state.SkipWithError(("no image " + name + " in " + corpus_dir()).c_str());
    std::vector<uint8_t> out(p.stream.size());
    for (auto _ : state) {
        // Reset on each pass, because the encoder overwrites the capacity with the length it
        // wrote.
        int32_t size = static_cast<int32_t>(out.size());
        // Using the result and declaring memory clobbered keep the compiler from dropping an
        // encode whose output nobody reads.
        benchmark::DoNotOptimize(encode(p.planes.data(), kAlignment, p.width, p.lines, out.data(), &size));
        benchmark::ClobberMemory();
    }
    // Counts image pixels, so a 16-level pixel is one item although four planes are coded for it.
    // Rates are thus per pixel of the picture.
    state.SetItemsProcessed(state.iterations() * p.pixels);
    state.counters["bytes"] = static_cast<double>(p.stream.size());
}

void decode_lines(benchmark::State &state, const std::string &name, bool bilevel, DecodeLines decode) {
    const PlaneImage &p = plane_image(name, bilevel);
    if (!p.loaded) return state.SkipWithError(("no image " + name + " in " + corpus_dir()).c_str());
    std::vector<uint8_t> planes(p.planes.size());
    for (auto _ : state) {
        // Clearing is inside the timed loop and so part of the figure, here and in decode_checked
        // alike, which keeps the two comparable.
        std::memset(planes.data(), 0, planes.size());
        decode(p.stream.data(), static_cast<int32_t>(p.stream.size()), planes.data(), kAlignment, p.width, p.lines);
        benchmark::ClobberMemory();
    }
    // Compared once after the loop, outside the measured time, so it judges the last pass. A
    // mismatch turns the result into an error instead of a timing.
    if (planes != p.planes) state.SkipWithError("the decoded planes differ");
    state.SetItemsProcessed(state.iterations() * p.pixels);
}

// A decode line by line, plain or proving its stream as it goes (Prove), or (Reencode) plain and then proved as
// before the proving decoder: the pixels encoded again and the encoding compared with the stream.
enum class Check { None, Prove, Reencode };

// All three modes share the same line loop, so the differences between their timings are the cost
// of the checking alone.
void decode_checked(benchmark::State &state, const std::string &name, bool bilevel, Check check) {
    const PlaneImage &p = plane_image(name, bilevel);
    if (!p.loaded) return state.SkipWithError(("no image " + name + " in " + corpus_dir()).c_str());
    const int32_t stride = abic::plane_stride(kAlignment, p.width);
    std::vector<uint8_t> planes(p.planes.size());
    std::vector<uint8_t> encoding(p.stream.size());
    bool exact = true;
    for (auto _ : state) {
        std::memset(planes.data(), 0, planes.size());
        // The decoder and the proof carry state from line to line, so every pass needs fresh ones.
        abic::LineDecoder decoder;
        abic::line_decoder_init(&decoder, p.stream.data(), static_cast<int32_t>(p.stream.size()), p.width, true);
        abic::LineProof proof;
        abic::line_proof_init(&proof);
        for (int32_t l = 0; l < p.lines; ++l) {
            uint8_t *line = planes.data() + static_cast<size_t>(l) * static_cast<size_t>(stride);
            // The line above is the one just decoded into the same buffer, so lines must be
            // decoded from the top down; the first has none.
            const uint8_t *above = l > 0 ? line - stride : nullptr;
            if (check == Check::Prove) abic::line_decoder_decode_proved(&decoder, &proof, line, above);
            else abic::line_decoder_decode(&decoder, line, above);
        }
        if (check == Check::Prove) {
            const abic::ProofEnd end =
                abic::line_proof_end(&proof, p.stream.data(), static_cast<int32_t>(p.stream.size()));
            // Both conditions are needed: no differing byte, and a proved length equal to the
            // stream's, since a stream with extra bytes at its end could agree up to there. One
            // failing pass leaves the flag false for the rest.
            exact = exact && end.first_difference < 0 && end.length == static_cast<int32_t>(p.stream.size());
        } else if (check == Check::Reencode) {
            // The room is exactly the stream's length, as a longer encoding could not equal it
            // anyway. The lengths are compared before the bytes.
            int32_t size = static_cast<int32_t>(encoding.size());
            exact = exact &&
                    abic::abic_encode_lines(planes.data(), kAlignment, p.width, p.lines, encoding.data(), &size) == 0 &&
                    size == static_cast<int32_t>(p.stream.size()) &&
                    std::memcmp(encoding.data(), p.stream.data(), p.stream.size()) == 0;
        }
        benchmark::ClobberMemory();
    }
    if (planes != p.planes) state.SkipWithError("the decoded planes differ");
    if (!exact) state.SkipWithError("the stream was not proved exact");
    state.SetItemsProcessed(state.iterations() * p.pixels);
}

void split_planes(benchmark::State &state, const std::string &name) {
    // Always asks for a 16-level image, since a bilevel one has no nibbles to split.
    const PlaneImage &p = plane_image(name, false);
    if (!p.loaded) return state.SkipWithError(("no image " + name + " in " + corpus_dir()).c_str());
    std::vector<uint8_t> planes(p.planes.size());
    for (auto _ : state) {
        abic::planes_from_nibbles(p.nibbles.data(), planes.data(), kAlignment, p.width, p.lines / 4);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * p.pixels);
}

// The reverse of split_planes, reading the cached planes and writing a buffer of its own, so the
// cached nibbles stay unchanged for other benchmarks.
void merge_planes(benchmark::State &state, const std::string &name) {
    const PlaneImage &p = plane_image(name, false);
    if (!p.loaded) return state.SkipWithError(("no image " + name + " in " + corpus_dir()).c_str());
    std::vector<uint8_t> nibbles(p.nibbles.size());
    for (auto _ : state) {
        abic::nibbles_from_planes(p.planes.data(), nibbles.data(), kAlignment, p.width, p.lines / 4);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * p.pixels);
}

// The coder alone: a fixed sequence of decisions, one in sixteen an LPS
// spread by a linear congruential generator, over eight contexts.
std::vector<uint8_t> decision_sequence() {
    // 1048576 decisions, the 1M in the benchmark names. The fixed seed gives the encoding and the
    // decoding benchmark the same sequence.
    std::vector<uint8_t> decisions(1 << 20);
    uint32_t seed = 12345;
    for (uint8_t &d : decisions) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 19, because the low bits of such a generator repeat after short
        // periods; the lowest merely alternates. One of the sixteen values yields a 1.
        d = ((seed >> 16) & 15) == 0 ? 1 : 0;
    }
    return decisions;
}

void qcoder_encode_run(benchmark::State &state) {
    const std::vector<uint8_t> decisions = decision_sequence();
    std::vector<uint8_t> out(decisions.size());
    for (auto _ : state) {
        // Sink, coder and contexts start anew on each pass. Contexts kept from the last pass would
        // already be adapted, and a sink kept would go on filling.
        abic::ByteSink sink{out.data(), static_cast<int32_t>(out.size()), 0, 0, 0};
        abic::QEncoder coder;
        abic::ContextState contexts[8] = {};
        abic::qcoder_init_encoder(&coder, &sink);
        // Contexts are taken in turn: decision 10 uses context 2. The decoder must pick the same
        // one for each decision, or its adaptation drifts from the encoder's.
        for (size_t i = 0; i < decisions.size(); ++i) abic::qcoder_encode(&coder, &contexts[i & 7], decisions[i]);
        abic::qcoder_flush(&coder);
        benchmark::DoNotOptimize(sink.length);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(decisions.size()));
}

void qcoder_decode_run(benchmark::State &state) {
    const std::vector<uint8_t> decisions = decision_sequence();
    std::vector<uint8_t> stream(decisions.size());
    abic::ByteSink sink{stream.data(), static_cast<int32_t>(stream.size()), 0, 0, 0};
    {
        // The stream is made once, before timing starts. The sink is declared outside this block
        // because its length is needed by every pass below.
        abic::QEncoder coder;
        abic::ContextState contexts[8] = {};
        abic::qcoder_init_encoder(&coder, &sink);
        for (size_t i = 0; i < decisions.size(); ++i) abic::qcoder_encode(&coder, &contexts[i & 7], decisions[i]);
        abic::qcoder_flush(&coder);
    }
    bool same = true;
    for (auto _ : state) {
        abic::ByteSource source = abic::byte_source(stream.data(), sink.length);
        abic::QDecoder coder;
        abic::ContextState contexts[8] = {};
        abic::qcoder_init_decoder(&coder, &source);
        // Counting mismatches uses every decoded value, so the decoding cannot be optimized away,
        // and a wrong decision does not shorten the pass. The comparison is part of the measured
        // time.
        int mismatches = 0;
        for (size_t i = 0; i < decisions.size(); ++i)
            mismatches += abic::qcoder_decode(&coder, &contexts[i & 7]) != decisions[i];
        same = same && mismatches == 0;
    }
    if (!same) state.SkipWithError("the decoded decisions differ");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(decisions.size()));
}

// Each entry binds a benchmark function to an image name and, where one applies, the coder variant
// or check. Nothing is loaded here: images are read when a benchmark first runs, so a filtered run
// reads only what it needs.
void register_all() {
    const char *bilevel[] = {"ccitt1", "ccitt4", "test-t82"};
    for (const char *name : bilevel) {
        const std::string n = name;
        benchmark::RegisterBenchmark(("encode_lines/" + n).c_str(), encode_lines, n, true, abic::abic_encode_lines);
        benchmark::RegisterBenchmark(("encode_lines_plain/" + n).c_str(), encode_lines, n, true,
                                     abic::abic_encode_lines_plain);
        benchmark::RegisterBenchmark(("decode_lines/" + n).c_str(), decode_lines, n, true, abic::abic_decode_lines);
        benchmark::RegisterBenchmark(("decode_lines_plain/" + n).c_str(), decode_lines, n, true,
                                     abic::abic_decode_lines_plain);
        benchmark::RegisterBenchmark(("decode_line_by_line/" + n).c_str(), decode_checked, n, true, Check::None);
        benchmark::RegisterBenchmark(("decode_proved/" + n).c_str(), decode_checked, n, true, Check::Prove);
        benchmark::RegisterBenchmark(("decode_reencoded/" + n).c_str(), decode_checked, n, true, Check::Reencode);
        // The build for processors without LZCNT and BMI2, on this one.
        benchmark::RegisterBenchmark(("encode_lines_generic/" + n).c_str(), encode_lines, n, true,
                                     abic::abic_encode_lines_generic);
        benchmark::RegisterBenchmark(("decode_lines_generic/" + n).c_str(), decode_lines, n, true,
                                     abic::abic_decode_lines_generic);
    }
    // The 16-level images run without the plain and generic variants, and add the split and merge,
    // which have no bilevel counterpart.
    const char *gray[] = {"ccitt1-g16", "test-t82-g16"};
    for (const char *name : gray) {
        const std::string n = name;
        benchmark::RegisterBenchmark(("encode_lines/" + n).c_str(), encode_lines, n, false, abic::abic_encode_lines);
        benchmark::RegisterBenchmark(("decode_lines/" + n).c_str(), decode_lines, n, false, abic::abic_decode_lines);
        benchmark::RegisterBenchmark(("decode_line_by_line/" + n).c_str(), decode_checked, n, false, Check::None);
        benchmark::RegisterBenchmark(("decode_proved/" + n).c_str(), decode_checked, n, false, Check::Prove);
        benchmark::RegisterBenchmark(("decode_reencoded/" + n).c_str(), decode_checked, n, false, Check::Reencode);
        benchmark::RegisterBenchmark(("planes_from_nibbles/" + n).c_str(), split_planes, n);
        benchmark::RegisterBenchmark(("nibbles_from_planes/" + n).c_str(), merge_planes, n);
    }
    benchmark::RegisterBenchmark("qcoder_encode/1M", qcoder_encode_run);
    benchmark::RegisterBenchmark("qcoder_decode/1M", qcoder_decode_run);
}

}  // namespace

int main(int argc, char **argv) {
    // libnetpbm has to be initialized before other calls to it.
    pm_init("micro_bench", 0);
    register_all();
    // Initialize removes the library's own flags from argv, so whatever is left afterwards is
    // unknown and ends the program with status 2. Registration comes before the run, which sees
    // only benchmarks already registered.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
