// The cost of trusting a headerless stream, as multiples of one decode: abic_verify, and abic_probe finding a lost
// size.
#include <sys/resource.h>

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "corpus/corpus_image.h"
#include "bench/timing.h"
#include "abic.h"

namespace {

struct Page {
    std::string name;
    uint32_t width;
    uint32_t height;
    int depth;
    std::vector<uint8_t> pixels;  // packed rows, as abic_encode takes them
    // Empty when there is no usable encoding; main tells by this that the chart was not found.
    std::vector<uint8_t> stream;
};

// Bytes per packed row, rounded up: width 2550 takes 319 at depth 1, and 1275 at depth 4.
size_t row_bytes(const Page &page) { return page.depth == 1 ? (page.width + 7) / 8 : (page.width + 1) / 2; }

bool page_from(const corpus::Image &image, Page *page) {
    page->name = image.name;
    page->width = static_cast<uint32_t>(image.width);
    page->height = static_cast<uint32_t>(image.height);
    page->depth = image.bilevel ? 1 : 4;
    // Alignment 1 keeps the rows as tight as row_bytes computes them; the two must agree, since
    // row_bytes is the stride given to the library.
    page->pixels = corpus::codec_pixels(image, 1);
    // The buffer starts at the bound for this size and is cut to the real length after encoding,
    // because later calls pass the vector's size as the stream's length. On failure the page is
    // only partly filled, and main skips it.
    page->stream.resize(abic_encode_bound(page->width, page->height, page->depth));
    const int64_t length = abic_encode(page->stream.data(), page->stream.size(), page->pixels.data(), row_bytes(*page),
                                       page->width, page->height, page->depth);
    if (length < 0) return false;
    page->stream.resize(static_cast<size_t>(length));
    return true;
}

// A bilevel page widened with white columns and lengthened with white rows (a chart at 300 dpi Letter).
Page padded(const Page &page, uint32_t width, uint32_t height) {
    Page out{page.name + "-letter", width, height, 1, {}, {}};
    const size_t in_bytes = row_bytes(page), out_bytes = (width + 7) / 8;
    // Zero bits are white, so whatever the copy does not reach is margin to the right and below. A
    // page larger than the target is cropped by the loop limits.
    out.pixels.assign(out_bytes * height, 0);
    for (uint32_t y = 0; y < page.height && y < height; ++y)
        for (size_t b = 0; b < in_bytes && b < out_bytes; ++b)
            out.pixels[y * out_bytes + b] = page.pixels[y * in_bytes + b];
    out.stream.resize(abic_encode_bound(width, height, 1));
    const int64_t length =
        abic_encode(out.stream.data(), out.stream.size(), out.pixels.data(), out_bytes, width, height, 1);
    out.stream.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return out;
}

// User and system time of the whole process, so the work of a probe's threads is added up: four
// threads busy for one second count as about four.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The clock's starting point is arbitrary, so only differences mean anything.
double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Median seconds of one plain decode of the page.
double decode_seconds(const Page &page, const bench::TimingPlan &plan) {
    // Allocated once outside the timed callback, so the figure is for decoding alone.
    std::vector<uint8_t> out(row_bytes(page) * page.height);
    std::vector<double> runs;
    for (int r = 0; r < plan.runs; ++r)
        runs.push_back(bench::time_run(plan.min_seconds, [&] {
            return abic_decode(out.data(), out.size(), row_bytes(page), page.stream.data(), page.stream.size(),
                               page.width, page.height, page.depth) == ABIC_OK;
        }));
    return bench::median(runs);
}

double verify_seconds(const Page &page, const bench::TimingPlan &plan) {
    std::vector<double> runs;
    // One result object is initialized once and passed to every call of all runs.
    abic_verify_result result;
    abic_verify_result_init(&result);
    for (int r = 0; r < plan.runs; ++r)
        runs.push_back(bench::time_run(plan.min_seconds, [&] {
            // Checks the stream against the pixels it was encoded from, so ABIC_OK is the expected
            // answer.
            return abic_verify(page.stream.data(), page.stream.size(), page.pixels.data(), row_bytes(page), page.width,
                               page.height, page.depth, &result) == ABIC_OK;
        }));
    return bench::median(runs);
}

struct ProbeRun {
    double wall;
    double cpu;
    bool found;  // the best candidate is the page's own size
    size_t count;
};

// Times a single probe rather than a median. The page's true size is used only afterwards, to
// judge the answer; the probe gets just the stream and the options.
ProbeRun probe(const Page &page, const abic_probe_options &options) {
    abic_candidate best[8];
    abic_probe_result result;
    abic_probe_result_init(&result);
    const double cpu0 = cpu_seconds(), wall0 = wall_seconds();
    const int status = abic_probe(page.stream.data(), page.stream.size(), &options, best, 8, &result);
    // Braced initializers are evaluated from left to right, so the wall clock is read before the
    // CPU time. With the opposite order at the start, the wall interval lies inside the CPU
    // interval.
    ProbeRun run{wall_seconds() - wall0, cpu_seconds() - cpu0, false, result.count};
    // The candidate array is not initialized, so its first entry is read only after the status and
    // count show that there is one.
    run.found = status == ABIC_OK && result.count > 0 && best[0].width == page.width && best[0].height == page.height &&
                best[0].depth == page.depth;
    return run;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{
        "Times abic_verify and abic_probe against one decode of each page: the exhaustive probe of a page "
        "over widths 1 to --max-width on all cores, and the probe that stops at the first match."};
    std::string corpus = "build/corpus";
    std::string chart = "ccitt1";
    uint32_t max_width = 16384;
    unsigned threads = std::thread::hardware_concurrency();
    int runs = 5;
    bool every = false;
    app.add_option("corpus", corpus, "corpus directory (scripts/make-corpus.sh)")->capture_default_str();
    app.add_option("--chart", chart, "the page probed exhaustively")->capture_default_str();
    app.add_option("--max-width", max_width, "widths of the exhaustive probe")->capture_default_str();
    app.add_option("-j,--threads", threads, "threads of the exhaustive probe")->capture_default_str();
    app.add_option("--runs", runs, "runs to take the median of")->capture_default_str();
    app.add_flag("--every", every,
                 "also the exhaustive probe of every page, its wall time in decodes of the page against the chart's");
    CLI11_PARSE(app, argc, argv);

    std::vector<corpus::Image> images;
    std::string error;
    if (!corpus::corpus_read(corpus, &images, &error)) {
        std::fprintf(stderr, "probe_bench: %s\n", error.c_str());
        return 1;
    }
    const bench::TimingPlan plan{runs, 0.2};
    std::printf("%-16s %11s %8s %9s %12s %12s\n", "page", "size", "bytes", "decode ms", "verify/dec", "first/dec");
    // Its empty stream stands for a chart not yet met in the corpus.
    Page chart_page{};
    std::vector<Page> pages;
    std::vector<double> decodes;
    for (const corpus::Image &image : images) {
        Page page;
        if (!page_from(image, &page)) continue;
        const double decode = decode_seconds(page, plan);
        // Only the last table needs the pages again. Both vectors grow together, so one index
        // gives a page and its decode time.
        if (every) {
            pages.push_back(page);
            decodes.push_back(decode);
        }
        const double verify = verify_seconds(page, plan);
        abic_probe_options first;
        abic_probe_options_init(&first);
        first.first = 1;
        first.threads = threads;
        const ProbeRun found = probe(page, first);
        // The height is printed in plane lines: a 16-level page of 100 rows shows 400. Verify and
        // probe times are divided by this page's own decode time, which makes pages of different
        // sizes comparable.
        std::printf("%-16s %5ux%-5u %8zu %9.2f %12.2f %12.1f%s\n", page.name.c_str(), page.width,
                    page.height * (page.depth == 4 ? 4 : 1), page.stream.size(), decode * 1e3, verify / decode,
                    found.wall / decode, found.found ? "" : " (not found first)");
        if (page.name == chart) chart_page = page;
    }
    // Stops before the long probes, which all need the chart.
    if (chart_page.stream.empty()) {
        std::fprintf(stderr, "probe_bench: no page %s in %s\n", chart.c_str(), corpus.c_str());
        return 1;
    }

    // A chart at a common width that is not its own: padded to Letter at 300 dpi.
    const Page letter = padded(chart_page, 2550, 3300);
    // The padded page has more pixels than the chart, so its probe is measured against its own
    // decode time.
    const double letter_decode = decode_seconds(letter, plan);
    abic_probe_options first;
    abic_probe_options_init(&first);
    first.first = 1;
    first.threads = threads;
    const ProbeRun letter_run = probe(letter, first);
    std::printf("\n%s (2550 x 3300): found first in %.1f decodes%s\n", letter.name.c_str(),
                letter_run.wall / letter_decode, letter_run.found ? "" : " (NOT found)");

    // The unit for both exhaustive probes below and, through them, for the last column of the
    // table of every page.
    const double decode = decode_seconds(chart_page, plan);
    abic_probe_options all;
    abic_probe_options_init(&all);
    all.max_width = max_width;
    all.threads = threads;
    const ProbeRun wide = probe(chart_page, all);
    // The same search again on one thread, which shows what the threads gain in wall time and cost
    // in CPU time.
    all.threads = 1;
    const ProbeRun single = probe(chart_page, all);
    std::printf("\nexhaustive probe of %s, widths 1..%u (%zu candidates%s):\n", chart_page.name.c_str(), max_width,
                wide.count, wide.found ? ", its own size first" : ", NOT its own size first");
    std::printf("  one thread:   wall %.0f decodes, cpu %.0f decodes\n", single.wall / decode, single.cpu / decode);
    // The last figure is 1 when all threads are busy throughout. With 8 threads, 2 s of wall time
    // and 12.8 s of CPU time it is 1.25: a fifth of the thread time was idle.
    std::printf("  %2u threads:   wall %.0f decodes, cpu %.0f decodes; wall x threads / cpu = %.2f\n", threads,
                wide.wall / decode, wide.cpu / decode, wide.wall * threads / wide.cpu);
    // Starts true, so without --every it has no say in the exit status.
    bool every_found = true;
    if (every) {
        // The exhaustive probe of each page, once, on all threads: its wall time in decodes of that page, and as a
        // multiple of the chart's (the probe's cost on a page of noise-like lines against a chart's).
        const double chart_wall = wide.wall / decode;
        std::printf("\nexhaustive probe of every page, widths 1..%u, %u threads (decodes of the page):\n", max_width,
                    threads);
        std::printf("%-16s %8s %9s %9s %9s %10s\n", "page", "bytes", "wall s", "wall/dec", "cpu/dec", "x chart");
        // The one-thread probe above changed the shared options, so the thread count is put back.
        all.threads = threads;
        for (size_t i = 0; i < pages.size(); ++i) {
            const ProbeRun run = probe(pages[i], all);
            every_found = every_found && run.found;
            // The last column divides two ratios: a page probed in 6000 of its decodes, against
            // 4000 for the chart, shows 1.50.
            std::printf("%-16s %8zu %9.2f %9.0f %9.0f %10.2f%s\n", pages[i].name.c_str(), pages[i].stream.size(),
                        run.wall, run.wall / decodes[i], run.cpu / decodes[i], run.wall / decodes[i] / chart_wall,
                        run.found ? "" : " (NOT its own size first)");
        }
    }
    // Status 0 needs the right size ranked first in both chart probes, the padded page and, if
    // asked for, every exhaustive probe. The first-match probes of the opening table are only
    // reported.
    return wide.found && single.found && letter_run.found && every_found ? 0 : 1;
}
