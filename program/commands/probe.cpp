// The probe command: libabic's search for a lost size run over files, with progress, in words or as a manifest.
#include "program/commands/probe.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "abic.h"
#include "program/commands/manifest_writer.h"
#include "program/commands/verify.h"

namespace abic_tool {
namespace {

// Candidates kept per search; more are counted, not listed.
constexpr size_t kKept = 64;
// Candidates a person is shown per file.
constexpr size_t kShown = 6;
// A search that ends sooner draws no progress bar.
constexpr auto kQuietSearch = std::chrono::milliseconds(300);

struct Search {
    std::vector<uint32_t> widths;  // empty: 1 to max_width
    uint32_t max_width = 0;
    int depth = 0;
    bool first = false;
    unsigned threads = 1;
    uint64_t max_pixels = kDefaultMaxPixels;
    bool progress = false;
};

struct Found {
    std::vector<abic_candidate> best;  // best first, at most kKept
    size_t count = 0;
    bool blank = false;
    uint64_t blank_pixels = 0;
};

// The progress bar of one search, drawn only once the search has taken a while.
class SearchProgress {
  public:
    explicit SearchProgress(bool wanted) : wanted_(wanted), start_(std::chrono::steady_clock::now()) {}
    SearchProgress(const SearchProgress &) = delete;
    SearchProgress &operator=(const SearchProgress &) = delete;
    ~SearchProgress() {
        if (shown_) progress_stop();
    }
    void update(size_t done, size_t total) {
        if (!wanted_) return;
        if (!shown_) {
            if (std::chrono::steady_clock::now() - start_ < kQuietSearch) return;
            progress_start(total, true);
            shown_ = true;
        }
        progress_update(done, done, 0);
    }
    static int callback(void *user, uint32_t done, uint32_t total) {
        static_cast<SearchProgress *>(user)->update(done, total);
        return 0;
    }

  private:
    bool wanted_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
};

abic_probe_options library_options(const Search &search) {
    abic_probe_options options{};
    options.max_width = search.max_width;
    options.depth = search.depth;
    options.first = search.first ? 1 : 0;
    options.max_pixels = search.max_pixels;
    options.threads = search.threads;
    return options;
}

// Adds what one search at `options` found to `found`.
int probe_into(const std::vector<uint8_t> &stream, const abic_probe_options &options, Found &found) {
    std::vector<abic_candidate> candidates(kKept);
    abic_probe_result result{};
    const int status =
        abic_probe(stream.data(), stream.size(), &options, candidates.data(), candidates.size(), &result);
    if (status != ABIC_OK) return status;
    candidates.resize(std::min(result.count, kKept));
    found.best.insert(found.best.end(), candidates.begin(), candidates.end());
    found.count += result.count;
    if (result.blank) {
        found.blank = true;
        found.blank_pixels = result.blank_pixels;
    }
    return ABIC_OK;
}

// The widths of a list, each searched alone, spread over the threads; the
// calling thread takes its share and draws the progress.
int probe_widths(const std::vector<uint8_t> &stream, const Search &search, Found &found) {
    const size_t total = search.widths.size();
    std::vector<Found> per_width(total);
    std::vector<int> statuses(total, ABIC_OK);
    std::atomic<size_t> next{0}, done{0};
    std::atomic<bool> matched{false};
    SearchProgress progress(search.progress);
    auto work = [&](bool drawing) {
        for (size_t i = next++; i < total; i = next++) {
            if (search.first && matched.load()) break;
            abic_probe_options options = library_options(search);
            options.min_width = options.max_width = search.widths[i];
            options.threads = 1;
            statuses[i] = probe_into(stream, options, per_width[i]);
            if (per_width[i].count > 0) matched = true;
            const size_t finished = ++done;
            if (drawing) progress.update(finished, total);
        }
    };
    const unsigned helpers = static_cast<unsigned>(std::min<size_t>(search.threads, total)) - 1;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < helpers; ++t) pool.emplace_back(work, false);
    work(true);
    for (std::thread &thread : pool) thread.join();

    for (size_t i = 0; i < total; ++i) {
        if (statuses[i] != ABIC_OK) return statuses[i];
        Found &one = per_width[i];
        found.best.insert(found.best.end(), one.best.begin(), one.best.end());
        found.count += one.count;
        if (one.blank) {
            found.blank = true;
            found.blank_pixels = one.blank_pixels;
        }
    }
    // The library scores every candidate alike, so the lists merge by score.
    std::stable_sort(found.best.begin(), found.best.end(),
                     [](const abic_candidate &a, const abic_candidate &b) { return a.score > b.score; });
    if (search.first && found.best.size() > 1) found.best.resize(1);
    if (found.best.size() > kKept) found.best.resize(kKept);
    return ABIC_OK;
}

// Searches one stream; false with `why` on an error of the search itself.
bool search_stream(const std::vector<uint8_t> &stream, const Search &search, Found &found, std::string &why) {
    if (stream.empty()) {
        why = "is empty; an ABIC stream has at least 2 bytes";
        return false;
    }
    int status;
    if (!search.widths.empty()) {
        status = probe_widths(stream, search, found);
    } else {
        SearchProgress progress(search.progress);
        abic_probe_options options = library_options(search);
        options.progress = SearchProgress::callback;
        options.user = &progress;
        status = probe_into(stream, options, found);
    }
    if (status != ABIC_OK) {
        why = std::string("the search failed (") + abic_error_message(status) + ")";
        return false;
    }
    return true;
}

std::string candidate_words(const abic_candidate &candidate) {
    return std::to_string(candidate.width) + " x " + std::to_string(candidate.height) +
           (candidate.depth == 1 ? " bilevel" : " 16-level");
}

std::string blank_words(const Found &found) {
    return "an empty page (no pixel set) of " + std::to_string(found.blank_pixels) +
           " pixels, which every width and height of that product encode alike";
}

std::string blank_without_width(const Found &found) {
    return blank_words(found) + "; no common width in the search divides it, so the size must be given";
}

// One line for people: the candidates best first, or what a blank page is.
std::string people_line(const std::string &name, const Found &found) {
    if (found.blank && found.best.empty()) return name + ": " + blank_without_width(found);
    std::string line = name + ": ";
    if (found.blank) line += blank_words(found) + "; at common widths: ";
    const size_t shown = std::min(found.best.size(), kShown);
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) line += ", ";
        line += candidate_words(found.best[i]);
        if (!found.blank) {
            char score[32];
            std::snprintf(score, sizeof score, " (score %.2f)", found.best[i].score);
            line += score;
        }
    }
    if (found.count > shown) line += ", and " + std::to_string(found.count - shown) + " more";
    return line;
}

constexpr const char *kNoSize = "no size reproduces this stream: it is damaged or not ABIC";

}  // namespace

CLI::App *add_probe_command(CLI::App &app, ProbeOptions &options) {
    CLI::App *probe = app.add_subcommand(
        "probe", "Find the width, height and depth whose encoding is exactly each ABIC file (the best first)");
    probe->add_option("FILE", options.files, "ABIC files, or - for standard input")->required();
    CLI::Option *widths = probe->add_option("--width", options.widths, "Try only these widths (W or W,W,...)")
                              ->delimiter(',')
                              ->check(CLI::Range(1u, static_cast<unsigned>(INT32_MAX)));
    probe->add_option("--max-width", options.max_width, "Try every width from 1 to this one (default 16384)")
        ->check(CLI::Range(1u, static_cast<unsigned>(INT32_MAX)))
        ->excludes(widths);
    probe->add_option("--depth", options.depth, "Try only depth 1 (bilevel) or 4 (16 levels)")
        ->check(CLI::IsMember({1, 4}));
    probe->add_flag("--first", options.first, "Stop at the first exact match");
    probe->add_flag("--csv", options.csv,
                    "Print a manifest 'path,width,height,depth' of the best sizes, which abic batch takes");
    probe->add_option("-j,--jobs", options.threads, "Threads of the search (default: one per core)")
        ->check(CLI::Range(1u, 256u));
    probe->add_option("--max-pixels", options.max_pixels, "Give up a width past this many pixels (default 2^30)")
        ->check(CLI::PositiveNumber);
    probe->add_flag("-q,--quiet", options.quiet, "Print errors only (and the manifest with --csv)");
    return probe;
}

int run_probe(const ProbeOptions &options) {
    Search search;
    search.widths = options.widths;
    search.max_width = options.max_width;
    search.depth = options.depth;
    search.first = options.first;
    search.threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    search.max_pixels = options.max_pixels;
    search.progress = !options.quiet;

    if (options.csv) std::puts("path,width,height,depth");
    int status = kExitOk;
    for (const std::string &path : options.files) {
        const std::string name = display_name(path, true);
        std::vector<uint8_t> stream;
        std::string why;
        Found found;
        if (!read_stream_file(path == "-" ? "/dev/stdin" : path, stream, why) ||
            !search_stream(stream, search, found, why)) {
            report(name + ": " + why);
            status = kExitFailed;
            continue;
        }
        if (found.best.empty() && found.blank && !options.csv) {
            if (!options.quiet) std::puts(people_line(name, found).c_str());
            continue;
        }
        if (found.best.empty()) {
            report(name + ": " + (found.blank ? blank_without_width(found) : kNoSize));
            status = kExitFailed;
            continue;
        }
        const abic_candidate &best = found.best.front();
        if (options.csv) {
            std::printf("%s,%u,%u,%d\n", manifest_field(path).c_str(), best.width, best.height, best.depth);
            if (found.blank && !options.quiet)
                report(name + ": an empty page: any size of " + std::to_string(found.blank_pixels) +
                       " pixels fits; the manifest takes " + candidate_words(best));
        } else if (!options.quiet) {
            std::puts(people_line(name, found).c_str());
        }
        std::fflush(stdout);
    }
    return status;
}

bool probe_row_size(const std::string &path, int depth, JobOptions &options, std::string &error) {
    const std::string name = display_name(path, true);
    Search search;
    search.depth = depth;
    search.threads =
        options.probe_threads != 0 ? options.probe_threads : std::max(1u, std::thread::hardware_concurrency());
    search.max_pixels = options.max_pixels;
    std::vector<uint8_t> stream;
    std::string why;
    Found found;
    if (!read_stream_file(path, stream, why) || !search_stream(stream, search, found, why)) {
        error = name + ": " + why;
        return false;
    }
    if (found.best.empty()) {
        error = name + ": the row gives no size, and " + (found.blank ? blank_without_width(found) : kNoSize);
        return false;
    }
    const abic_candidate &best = found.best.front();
    options.width = best.width;
    options.height = best.height;
    options.depth = best.depth;
    if (found.blank && options.verbosity != Verbosity::Quiet)
        report("warning: " + name + ": an empty page: any size of " + std::to_string(found.blank_pixels) +
               " pixels fits; decoded as " + candidate_words(best));
    else if (options.verbosity == Verbosity::Verbose)
        report(name + ": probed: " + candidate_words(best) + " (" + std::to_string(found.count) +
               (found.count == 1 ? " size fits)" : " sizes fit)"));
    return true;
}

}  // namespace abic_tool
