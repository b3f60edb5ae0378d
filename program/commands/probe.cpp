// The probe command: libabic's search for a lost size run over files, with progress, in words or as a manifest.
#include "program/commands/probe.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <thread>

#include "abic.h"
#include "program/commands/manifest_writer.h"
#include "program/commands/verify.h"
#include "program/formats/image_io.h"

namespace abic_tool {
namespace {

// Candidates kept per search; more are counted, not listed.
constexpr size_t kKept = 64;
// Candidates a person is shown per file.
constexpr size_t kShown = 6;
// A search that ends sooner draws no progress bar.
constexpr auto kQuietSearch = std::chrono::milliseconds(300);

// Where a run of the probe stands, for the progress line and for a signal: files done of all.
struct FileCount {
    size_t done = 0;
    // Keeps 1 unless run_probe stores the number of FILE arguments here; update() picks the
    // singular "file probed" by it.
    size_t total = 1;
};

// What one search_stream call needs. run_probe fills one Search and reuses it for its files,
// changing just the name and the count done; probe_row_size and probe_stream build their own and
// leave progress off.
struct Search {
    std::vector<uint32_t> widths;  // empty: 1 to max_width
    uint32_t max_width = 0;
    int depth = 0;
    bool first = false;
    unsigned threads = 1;
    uint64_t max_pixels = kDefaultMaxPixels;
    bool progress = false;
    bool padding = true;  // also sizes whose encoding padding follows
    std::string name;     // the file, for the progress line
    FileCount files;
};

// The defaults are the neutral start for merging: probe_into appends to best, adds to count and
// takes the minimum of checked_bytes, so a fresh Found can take in one result or several.
struct Found {
    std::vector<abic_candidate> best;  // best first, at most kKept
    size_t count = 0;
    bool blank = false;
    uint64_t blank_pixels = 0;
    bool ambiguous = false;               // the best is one of two readings that stay equally plausible
    uint64_t checked_bytes = UINT64_MAX;  // abic_check_bytes of the stream
};

// "1 h 20 min", "3 min", "40 s".
std::string duration_words(double seconds) {
    const auto s = static_cast<uint64_t>(seconds + 0.5);
    if (s >= 3600) return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
    // Minutes round to the nearest, so 200 s gives 230 / 60 = 3 min, and 89 s gives 1 but 90 s
    // gives 2. The hours branch above drops the leftover seconds instead.
    if (s >= 60) return std::to_string((s + 30) / 60) + " min";
    return std::to_string(s) + " s";
}

// The progress bar of one search, drawn only once the search has taken a while: the file's name,
// the widths done and the time left.
class SearchProgress {
  public:
    SearchProgress(bool wanted, std::string name, FileCount files)
        : wanted_(wanted), name_(std::move(name)), files_(files), start_(std::chrono::steady_clock::now()) {}
    // A copy would call progress_stop() a second time, and search_stream hands this object's
    // address to the library, so it has to stay one object in one place.
    SearchProgress(const SearchProgress &) = delete;
    SearchProgress &operator=(const SearchProgress &) = delete;
    ~SearchProgress() {
        if (shown_) progress_stop();
    }
    // Called after each finished width or from the library's callback. The display is started by
    // the first call that comes at least kQuietSearch after construction, and the destructor stops
    // it only if that happened.
    void update(size_t done, size_t total) {
        if (!wanted_) return;
        const auto now = std::chrono::steady_clock::now();
        if (!shown_) {
            if (now - start_ < kQuietSearch) return;
            progress_start(total, true);
            progress_signal_count(files_.done, files_.total, files_.total == 1 ? "file probed" : "files probed");
            shown_ = true;
        }
        std::string after = " widths";
        const double spent = std::chrono::duration<double>(now - start_).count();
        // The time left assumes the remaining widths cost as much as the finished ones: 200 of
        // 1000 done in 10 s gives 10 * 800 / 200 = 40 s. With nothing done the division would be
        // by zero, and at the end there is nothing left to tell.
        if (done > 0 && done < total)
            after +=
                ", " + duration_words(spent * static_cast<double>(total - done) / static_cast<double>(done)) + " left";
        progress_caption(name_ + ": ", after);
        progress_update(done, files_.done, 0);
    }
    // The C entry point for abic_probe: user must be the SearchProgress that search_stream stored
    // in options.user, alive until that call returns.
    static int callback(void *user, uint32_t done, uint32_t total) {
        static_cast<SearchProgress *>(user)->update(done, total);
        return 0;
    }

  private:
    bool wanted_;
    std::string name_;
    FileCount files_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
};

// The library's defaults are set first, then overridden from the search. probe_widths_once changes
// the width range, the threads and the padding again for each width it tries.
abic_probe_options library_options(const Search &search) {
    abic_probe_options options;
    abic_probe_options_init(&options);
    // The library's field has the opposite sense: 0 admits sizes that padding follows, 1 leaves
    // them out.
    options.padding = search.padding ? 0 : 1;
    options.max_width = search.max_width;
    options.depth = search.depth;
    options.first = search.first ? 1 : 0;
    options.max_pixels = search.max_pixels;
    options.threads = search.threads;
    return options;
}

// Adds what one search at `options` found to `found`.
int probe_into(const std::vector<uint8_t> &stream, const abic_probe_options &options, Found &found) {
    // The library fills at most this many entries, while result.count may be larger. The resize
    // below then drops the unused entries: 3 found leaves 3, 70 found leaves 64.
    std::vector<abic_candidate> candidates(kKept);
    abic_probe_result result;
    abic_probe_result_init(&result);
    const int status =
        abic_probe(stream.data(), stream.size(), &options, candidates.data(), candidates.size(), &result);
    // An error returns before found is touched, so the caller never sees half a result.
    if (status != ABIC_OK) return status;
    candidates.resize(std::min(result.count, kKept));
    found.best.insert(found.best.end(), candidates.begin(), candidates.end());
    // Counts the candidates that did not fit as well, so count can exceed best.size(); people_line
    // turns the difference into "and N more".
    found.count += result.count;
    found.ambiguous = found.ambiguous || result.ambiguous != 0;
    found.checked_bytes = std::min<uint64_t>(found.checked_bytes, result.checked_bytes);
    if (result.blank) {
        found.blank = true;
        found.blank_pixels = result.blank_pixels;
    }
    return ABIC_OK;
}

// The widths of a list, each searched alone, spread over the threads; the
// calling thread takes its share and draws the progress.
bool has_plausible(const std::vector<abic_candidate> &candidates) {
    // An empty list gives false, which is what sends probe_widths into its second round when
    // nothing matched at all.
    return std::any_of(candidates.begin(), candidates.end(),
                       [](const abic_candidate &c) { return (c.flags & ABIC_CANDIDATE_DEGENERATE) == 0; });
}

// One round over the widths: exact sizes only, or (`padded`) those that padding follows as well.
int probe_widths_once(const std::vector<uint8_t> &stream, const Search &search, bool padded, Found &found) {
    // Must not be 0, or the helper count below would wrap around; search_stream comes here only
    // with a list of widths.
    const size_t total = search.widths.size();
    // One slot per width. A worker writes only the slots whose index it claimed, so results and
    // statuses need no lock, and the merge below runs in list order whichever thread finished
    // first.
    std::vector<Found> per_width(total);
    std::vector<int> statuses(total, ABIC_OK);
    std::atomic<size_t> next{0}, done{0};
    std::atomic<bool> matched{false};
    SearchProgress progress(search.progress, search.name, search.files);
    auto work = [&](bool drawing) {
        // The atomic increment hands each index to exactly one worker, so a slow width holds up
        // one thread while the others go on with the rest of the list.
        for (size_t i = next++; i < total; i = next++) {
            // Stops claiming new widths after a match; searches already running on other threads
            // still finish. Slots nobody filled keep ABIC_OK and an empty Found, so the merge
            // passes over them without effect.
            if (search.first && matched.load()) break;
            abic_probe_options options = library_options(search);
            // Narrows the library's range to this single width. It gets one thread, since the
            // parallelism here is across the widths.
            options.min_width = options.max_width = search.widths[i];
            options.threads = 1;
            options.padding = padded ? 0 : 1;
            statuses[i] = probe_into(stream, options, per_width[i]);
            // A match of a degenerate shape does not end a --first search, because a later width
            // may still give a plausible one.
            if (has_plausible(per_width[i].best)) matched = true;
            const size_t finished = ++done;
            // Only the calling thread draws, as SearchProgress has no lock of its own; the count
            // it shows includes the widths the helpers finished.
            if (drawing) progress.update(finished, total);
        }
    };
    // The caller works too, so it is taken off: 8 threads and 3 widths give min(8, 3) - 1 = 2
    // helpers. The callers replace a thread count of 0 beforehand, which keeps the subtraction
    // from wrapping.
    const unsigned helpers = static_cast<unsigned>(std::min<size_t>(search.threads, total)) - 1;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < helpers; ++t) pool.emplace_back(work, false);
    work(true);
    // The workers hold references to the locals above, and their slots may be read only once all
    // of them have ended.
    for (std::thread &thread : pool) thread.join();

    for (size_t i = 0; i < total; ++i) {
        // With several failures the one earliest in the list is reported, whichever thread met it
        // first.
        if (statuses[i] != ABIC_OK) return statuses[i];
        Found &one = per_width[i];
        found.best.insert(found.best.end(), one.best.begin(), one.best.end());
        found.count += one.count;
        found.checked_bytes = std::min(found.checked_bytes, one.checked_bytes);
        if (one.blank) {
            found.blank = true;
            found.blank_pixels = one.blank_pixels;
        }
    }
    // The lists merge in the library's order, which also flags the readings of one width that
    // stay equally plausible.
    if (const int status = abic_probe_rank(stream.data(), stream.size(), found.best.data(), found.best.size());
        status != ABIC_OK)
        return status;
    // Taken from the merged ranking, not from the single searches: what counts is whether the
    // overall best candidate is flagged.
    found.ambiguous = !found.best.empty() && (found.best.front().flags & ABIC_CANDIDATE_AMBIGUOUS) != 0;
    // An ambiguous best keeps its companions even with --first, since other_reading has to find
    // the second reading in this list.
    if (search.first && found.best.size() > 1 && !found.ambiguous) found.best.resize(1);
    // Cut only after ranking, so the entries dropped are the lowest placed: ten widths with 64
    // candidates each are ranked as 640 before 64 stay.
    if (found.best.size() > kKept) found.best.resize(kKept);
    return ABIC_OK;
}

// The widths of a list as the library searches its own: exact sizes first, and when none of them
// is of a plausible shape, the sizes that padding follows.
int probe_widths(const std::vector<uint8_t> &stream, const Search &search, Found &found) {
    if (const int status = probe_widths_once(stream, search, false, found); status != ABIC_OK) return status;
    // A blank page ends the search here too, even when no listed width gave it a size.
    if (!search.padding || found.blank || has_plausible(found.best)) return ABIC_OK;
    // The second round appends and adds to what it is given, so without this reset the degenerate
    // candidates of the first round would be listed and counted again.
    found = Found{};
    return probe_widths_once(stream, search, true, found);
}

// Searches one stream; false with `why` on an error of the search itself.
bool search_stream(const std::vector<uint8_t> &stream, const Search &search, Found &found, std::string &why) {
    if (stream.empty()) {
        why = "is empty; an ABIC stream has at least 2 bytes";
        return false;
    }
    int status;
    // A width list is spread over threads by probe_widths; without one a single library call
    // covers the range from the options, with search.threads passed on to it.
    if (!search.widths.empty()) {
        status = probe_widths(stream, search, found);
    } else {
        SearchProgress progress(search.progress, search.name, search.files);
        abic_probe_options options = library_options(search);
        options.progress = SearchProgress::callback;
        options.user = &progress;
        status = probe_into(stream, options, found);
    }
    // Finding no size is not an error: that leaves found.best empty and returns true, and the
    // callers put it into words themselves.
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

// What a person needs to know of a candidate besides its size.
std::string candidate_notes(const abic_candidate &candidate) {
    std::string notes;
    if (candidate.trailing > 0) notes += "; exact, with " + std::to_string(candidate.trailing) + " bytes after it";
    if ((candidate.flags & ABIC_CANDIDATE_DEGENERATE) != 0) notes += "; a shape no page has";
    return notes;
}

// The other reading of an ambiguous best candidate.
const abic_candidate *other_reading(const Found &found) {
    if (!found.ambiguous || found.best.empty()) return nullptr;
    const abic_candidate &best = found.best.front();
    // The first entry is the best itself. Its counterpart has the same width and trailing bytes
    // but another depth: 1728 x 594 at depth 4 and 1728 x 2376 at depth 1 hold equally many bits,
    // as 594 * 4 = 2376. The pointer returned leads into found.best and holds only while that list
    // is unchanged.
    for (size_t i = 1; i < found.best.size(); ++i) {
        const abic_candidate &c = found.best[i];
        if ((c.flags & ABIC_CANDIDATE_AMBIGUOUS) != 0 && c.width == best.width && c.depth != best.depth &&
            c.trailing == best.trailing)
            return &c;
    }
    return nullptr;
}

// "1728x594x4;1728x2376x1": the readings of an ambiguous row, as the manifest's 'ambiguous' column has them.
std::string ambiguous_field(const Found &found) {
    const abic_candidate *other = other_reading(found);
    // An unambiguous result gives an empty field rather than none, so that run_probe can add one
    // reading for each row.
    if (other == nullptr) return "";
    auto size = [](const abic_candidate &c) {
        return std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.depth);
    };
    return size(found.best.front()) + ";" + size(*other);
}

// Needs a result for which other_reading is not null, as it is dereferenced. probe_row_size and
// probe_stream cut off the 11 characters of "ambiguous: ", so a change to that prefix must be made
// there as well.
std::string ambiguous_words(const Found &found) {
    const abic_candidate *other = other_reading(found);
    return "ambiguous: " + candidate_words(found.best.front()) + " or " + candidate_words(*other) +
           ": the stream is exactly both, and neither reading is the likelier";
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
    // Without a candidate there is nothing to list, so the pixel count alone is told. A blank page
    // that has sizes goes on below, where they are listed without scores.
    if (found.blank && found.best.empty()) return name + ": " + blank_without_width(found);
    std::string line = name + ": ";
    if (found.blank) line += blank_words(found) + "; at common widths: ";
    if (other_reading(found) != nullptr) line += ambiguous_words(found) + "; ";
    const size_t shown = std::min(found.best.size(), kShown);
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) line += ", ";
        line += candidate_words(found.best[i]);
        if (found.blank && found.best[i].trailing > 0)
            line += " (exact, with " + std::to_string(found.best[i].trailing) + " bytes after it)";
        if (!found.blank) {
            char score[32];
            std::snprintf(score, sizeof score, " (score %.2f", found.best[i].score);
            line += score + candidate_notes(found.best[i]) + ")";
        }
    }
    // Uses the full count, not the kept list: 100 candidates with 6 shown end in "and 94 more".
    if (found.count > shown) line += ", and " + std::to_string(found.count - shown) + " more";
    return line;
}

constexpr const char *kNoSize = "no size reproduces this stream: it is damaged or not ABIC";

// Why no size reproduces the stream: what kind of file it is, or the byte no encoder writes.
std::string no_size_words(const std::vector<uint8_t> &stream, const Found &found) {
    std::string kind;
    // Presents the bytes in memory as a FILE, which is what image_kind reads. The mode only reads,
    // so casting away const changes nothing in the stream; if the open fails, kind stays empty and
    // the next explanation is tried.
    if (std::FILE *file = ::fmemopen(const_cast<uint8_t *>(stream.data()), stream.size(), "rb"); file != nullptr) {
        kind = image_kind(file);
        std::fclose(file);
    }
    if (!kind.empty()) return "no size reproduces this stream: it is a " + kind + " file, not ABIC";
    // checked_bytes serves as the index of the offending byte, so this comparison also keeps the
    // access below in range. The default UINT64_MAX never passes it.
    if (found.checked_bytes < stream.size()) {
        char words[160];
        std::snprintf(words, sizeof words,
                      "no size reproduces this stream: byte %llu (0x%02X after 0xFF) is one no ABIC encoder "
                      "writes, so it is damaged or not ABIC",
                      static_cast<unsigned long long>(found.checked_bytes), stream[found.checked_bytes]);
        return words;
    }
    return kNoSize;
}

}  // namespace

// CLI11 keeps references to the fields of options and fills them while parsing, so options must
// outlive the parse.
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
                    "Print a manifest 'path,width,height,depth,ambiguous' of the best sizes, which abic batch takes");
    probe->add_option("-o,--output", options.output,
                      "Write that manifest to this file (atomically), its paths relative to the file's folder");
    probe->add_option("-j,--jobs", options.threads, "Threads of the search (default or 0: one per core)")
        ->check(CLI::Range(0u, 256u));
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
    // hardware_concurrency() may return 0 when the number of cores is unknown; at least one thread
    // is needed, as probe_widths_once subtracts the caller from the count.
    search.threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    search.max_pixels = options.max_pixels;
    search.progress = !options.quiet;
    search.files.total = options.files.size();

    const bool manifest = options.csv || !options.output.empty();
    // With --output the manifest goes to the file alone, even when --csv is given too.
    const bool to_stdout = options.csv && options.output.empty();
    if (to_stdout) std::puts("path,width,height,depth,ambiguous");
    std::vector<WrittenFile> rows;
    // Runs parallel to rows: both grow together below, so the same index means the same file.
    std::vector<std::string> row_readings;  // each row's 'ambiguous' field
    int status = kExitOk;
    for (const std::string &path : options.files) {
        const std::string name = display_name(path, true);
        std::vector<uint8_t> stream;
        std::string why;
        Found found;
        search.name = name;
        // The search runs only if the read succeeded, so why holds the reason of whichever step
        // failed.
        const bool searched = read_stream_file(path == "-" ? "/dev/stdin" : path, stream, why) &&
                              search_stream(stream, search, found, why);
        // Failed files count as done as well, or the progress line would never reach the total.
        ++search.files.done;
        if (!searched) {
            report(name + ": " + why);
            status = kExitFailed;
            continue;
        }
        // In words, a blank page without a width is a valid answer and leaves the status alone. A
        // manifest row needs a size, so there the same page falls through to the failure below.
        if (found.best.empty() && found.blank && !manifest) {
            if (!options.quiet) std::puts(people_line(name, found).c_str());
            continue;
        }
        if (found.best.empty()) {
            report(name + ": " + (found.blank ? blank_without_width(found) : no_size_words(stream, found)));
            status = kExitFailed;
            continue;
        }
        const abic_candidate &best = found.best.front();
        if (manifest) {
            if (to_stdout) {
                // Only the path may need quoting; the ambiguous field consists of digits, "x" and
                // ";". The path is printed as given, whereas write_manifest makes it relative to
                // the manifest's folder.
                std::printf("%s,%u,%u,%d,%s\n", manifest_field(path).c_str(), best.width, best.height, best.depth,
                            ambiguous_field(found).c_str());
            } else {
                WrittenFile row;
                row.path = path;
                row.width = best.width;
                row.height = best.height;
                row.depth = best.depth;
                rows.push_back(row);
                row_readings.push_back(ambiguous_field(found));
            }
            if (found.blank && !options.quiet)
                report(name + ": an empty page: any size of " + std::to_string(found.blank_pixels) +
                       " pixels fits; the manifest takes " + candidate_words(best));
            if (found.ambiguous && !options.quiet)
                report("warning: " + name + ": " + ambiguous_words(found) +
                       "; the manifest names both, and a batch converts the row only once one is chosen");
        } else if (!options.quiet) {
            std::puts(people_line(name, found).c_str());
        }
        // Hands over each file's line at once, so a reader on a pipe need not wait for the
        // remaining searches.
        std::fflush(stdout);
    }
    // The manifest is written even after some files failed, with rows for those that have a size;
    // the exit status still tells of the failures.
    if (!options.output.empty()) {
        std::string why;
        if (!write_manifest(options.output, rows, why, &row_readings)) {
            report(options.output + ": " + why);
            return kExitFailed;
        }
    }
    return status;
}

// The options receive a size only once one has been chosen, so a false return leaves them as they
// were.
bool probe_row_size(const std::string &path, int depth, JobOptions &options, std::string &error) {
    const std::string name = display_name(path, true);
    Search search;
    search.depth = depth;
    search.threads =
        options.probe_threads != 0 ? options.probe_threads : std::max(1u, std::thread::hardware_concurrency());
    search.max_pixels = options.max_pixels;
    search.name = name;
    std::vector<uint8_t> stream;
    std::string why;
    Found found;
    if (!read_stream_file(path, stream, why) || !search_stream(stream, search, found, why)) {
        error = name + ": " + why;
        return false;
    }
    if (found.best.empty()) {
        error = name + ": the row gives no size, and " +
                (found.blank ? blank_without_width(found) : no_size_words(stream, found));
        return false;
    }
    const abic_candidate *chosen = &found.best.front();
    // With two equal readings the depth decides: ambiguous_depth 0 means none was chosen and fails
    // the row, otherwise the reading of that depth is taken. The best stays chosen when the other
    // one does not match.
    if (const abic_candidate *other = other_reading(found); other != nullptr) {
        if (options.ambiguous_depth == 0) {
            error = name + ": the row gives no size, and the stream is " + ambiguous_words(found).substr(11) +
                    "; give the row a depth, or choose with --ambiguous-depth 1 or 4";
            return false;
        }
        if (other->depth == options.ambiguous_depth) chosen = other;
    }
    const abic_candidate &best = *chosen;
    options.width = best.width;
    options.height = best.height;
    options.depth = best.depth;
    if (found.blank && options.verbosity != Verbosity::Quiet)
        report("warning: " + name + ": an empty page: any size of " + std::to_string(found.blank_pixels) +
               " pixels fits; decoded as " + candidate_words(best));
    else if (options.verbosity == Verbosity::Verbose)
        report(name + ": probed: " + candidate_words(best) + candidate_notes(best) + " (" +
               std::to_string(found.count) + (found.count == 1 ? " size fits)" : " sizes fit)"));
    return true;
}

bool probe_stream(const std::vector<uint8_t> &stream, int depth, unsigned threads, uint64_t max_pixels,
                  ProbeFinding &finding, std::string &why) {
    Search search;
    search.depth = depth;
    search.threads = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
    search.max_pixels = max_pixels;
    Found found;
    if (!search_stream(stream, search, found, why)) return false;
    // Clears what an earlier call left, but only after the search succeeded; on false the caller's
    // finding is unchanged.
    finding = ProbeFinding{};
    finding.blank = found.blank;
    if (found.best.empty()) {
        finding.words = found.blank ? blank_without_width(found) : no_size_words(stream, found);
        return true;
    }
    const abic_candidate &best = found.best.front();
    finding.found = true;
    finding.width = best.width;
    finding.height = best.height;
    finding.depth = best.depth;
    finding.trailing = best.trailing;
    // Asks for the second reading itself instead of the flag, since the two text functions below
    // need both.
    finding.ambiguous = other_reading(found) != nullptr;
    if (finding.ambiguous) {
        finding.field = ambiguous_field(found);
        finding.words = ambiguous_words(found).substr(std::string("ambiguous: ").size());
    } else {
        finding.field =
            std::to_string(best.width) + "x" + std::to_string(best.height) + "x" + std::to_string(best.depth);
        finding.words = found.blank
                            ? blank_words(found) + "; taken as " + candidate_words(best)
                            : "exactly " + candidate_words(best) + candidate_notes(best) + " (" +
                                  std::to_string(found.count) + (found.count == 1 ? " size fits)" : " sizes fit)");
    }
    return true;
}

}  // namespace abic_tool
