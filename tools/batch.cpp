// The batch command: a CSV manifest read, its files converted in parallel, progress and a summary reported.
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "probe.h"

namespace abic_tool {
namespace {

namespace fs = std::filesystem;

// Ceiling on the workers, whatever number was asked for; run_batch also never starts more than
// there are rows.
constexpr unsigned kMaxThreads = 256;

// One data row of the manifest. A row with a problem is never converted, but it stays in the list,
// so it is counted and reported under its own line number.
struct Entry {
    size_t line;          // in the manifest, from 1
    std::string path;     // as written
    std::string input;    // resolved against the manifest's folder
    std::string output;
    // Kept as text: run_entry has to tell an empty field from a number, and quotes a bad value in
    // its message.
    std::string width, height, depth;
    std::string problem;  // a line that cannot run says why here
};

// Splits one CSV record: fields separated by commas, a field in double
// quotes may hold commas and doubled quotes. False for an unclosed quote.
bool split_csv(const std::string &line, std::vector<std::string> &fields) {
    // Starts with one empty field, so fields.back() is valid at the first character and the result
    // is never empty; read_manifest relies on that when it looks at fields[0].
    fields.assign(1, std::string());
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Must be tested before the closing quote: a doubled quote stands for one literal
            // quote, and the extra step of i skips its second half. The text "a""b,c" becomes the
            // single field a"b,c.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            // Each comma opens a new field, even at the end of the line: x.abic,,, gives four
            // fields, the last three empty, which is how a row leaves its size and depth open.
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return !quoted;
}

std::string trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t");
    // Without this, text of only blanks would reach the substr below with npos as its start, and
    // that throws.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The whole text must be a number: "12x" stops short of the end, while empty or overflowing text
// sets ec. A minus sign is accepted, so the range is the caller's to check.
bool parse_count(const std::string &text, int64_t &value) {
    const char *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// Reads the manifest; false (with `why`) when it cannot be read or its
// header is neither "path" nor "path,width,height,depth".
bool read_manifest(const BatchOptions &options, bool &decoding, std::vector<Entry> &entries, std::string &why) {
    std::ifstream file;
    std::istream *in = &std::cin;
    if (options.manifest != "-") {
        file.open(options.manifest);
        if (!file) {
            why = options.manifest + ": cannot open the manifest: " + std::strerror(errno);
            return false;
        }
        in = &file;
    }
    // Relative paths count from the manifest's folder, not the working directory: x.abic in
    // lists/a.csv means lists/x.abic. A manifest from standard input has no folder, so its paths
    // are used as written.
    const fs::path base = options.manifest == "-" ? fs::path() : fs::path(options.manifest).parent_path();
    std::string line;
    std::vector<std::string> fields;
    size_t number = 0;
    bool header = false;
    while (std::getline(*in, line)) {
        // Counted before blank lines are skipped, so the numbers in messages match the file.
        ++number;
        // getline leaves the carriage return of a CRLF line, and trimmed does not strip it; the
        // last header name would then not match.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (trimmed(line).empty()) continue;
        const bool closed = split_csv(line, fields);
        for (std::string &field : fields) field = trimmed(field);
        if (!header) {
            if (fields == std::vector<std::string>{"path"}) {
                decoding = false;
            } else if (fields == std::vector<std::string>{"path", "width", "height", "depth"}) {
                decoding = true;
            } else {
                why = options.manifest + ": line " + std::to_string(number) +
                      ": the header must be 'path,width,height,depth' (decoding) or 'path' (encoding)";
                return false;
            }
            header = true;
            continue;
        }
        Entry entry;
        entry.line = number;
        const size_t wanted = decoding ? 4 : 1;
        // The first problem found is the one kept. It does not end the reading, so one bad row
        // does not stop the others.
        if (!closed) {
            entry.problem = "a quoted field is not closed";
        } else if (fields.size() != wanted) {
            entry.problem = "has " + std::to_string(fields.size()) + " fields, the header " + std::to_string(wanted);
        } else if (fields[0].empty()) {
            entry.problem = "has no path";
        }
        if (entry.problem.empty()) {
            entry.path = fields[0];
            const fs::path path(fields[0]);
            entry.input = (path.is_absolute() || base.empty() ? path : base / path).string();
            if (decoding) {
                entry.width = fields[1];
                entry.height = fields[2];
                entry.depth = fields[3];
            }
        }
        entries.push_back(std::move(entry));
    }
    // The loop ends the same way at the end of the file and on a read error; only bad() tells a
    // manifest cut short from a complete one.
    if (in->bad()) {
        why = options.manifest + ": cannot read the manifest";
        return false;
    }
    if (!header) {
        why = options.manifest + ": the manifest is empty (no header line)";
        return false;
    }
    return true;
}

// One line of the manifest, converted.
int run_entry(const VxModule &module, const Entry &entry, bool decoding, const JobOptions &base, std::string &error) {
    if (!entry.problem.empty()) {
        error = entry.problem;
        return kExitFailed;
    }
    if (!decoding) return encode_file(module, entry.input, entry.output, base, error);
    // A copy, because base is shared by all workers while size and depth belong to this row.
    JobOptions options = base;
    int64_t depth = 1;
    // Only a row with both fields empty is probed. With one of them filled, parse_count fails on
    // the empty one and the row is refused.
    const bool probing = entry.width.empty() && entry.height.empty();  // the size is searched for
    if (!probing && (!parse_count(entry.width, options.width) || !parse_count(entry.height, options.height))) {
        error = entry.path + ": width '" + entry.width + "' and height '" + entry.height + "' must be whole numbers";
        return kExitFailed;
    }
    if (!entry.depth.empty() && (!parse_count(entry.depth, depth) || (depth != 1 && depth != 4))) {
        error = entry.path + ": a depth of '" + entry.depth + "' cannot be (1 or 4, or empty for 1)";
        return kExitFailed;
    }
    options.depth = static_cast<int32_t>(depth);
    // The probe gets 0 for an empty depth, not the default of 1, so an unset depth stays distinct
    // from a chosen one.
    if (probing && !probe_row_size(entry.input, entry.depth.empty() ? 0 : options.depth, options, error))
        return kExitFailed;
    return decode_file(module, entry.input, entry.output, options, error);
}

}  // namespace

int run_batch(const VxModule &module, const BatchOptions &options) {
    bool decoding = false;
    std::vector<Entry> entries;
    std::string why;
    // Up to the output folder check, a failure ends the whole run before any file is converted;
    // after that, errors stay with their row.
    if (!read_manifest(options, decoding, entries, why)) {
        report(why);
        return kExitFailed;
    }
    ImageFormat to = options.to;
    if (to == ImageFormat::Unknown) to = decoding ? ImageFormat::Png : ImageFormat::Abic;
    if (decoding && to == ImageFormat::Abic) {
        report(options.manifest + ": this manifest lists ABIC files to decode; --to abic needs one of images "
                                  "(header 'path')");
        return kExitUsage;
    }
    if (!decoding && to != ImageFormat::Abic) {
        report(options.manifest + ": this manifest lists images to encode, which gives ABIC files; --to " +
               format_extension(to) + " needs one of ABIC files (header 'path,width,height,depth')");
        return kExitUsage;
    }
    std::error_code fsError;
    fs::create_directories(options.outDir, fsError);
    if (fsError || !fs::is_directory(options.outDir)) {
        report(options.outDir + ": cannot make the output folder" + (fsError ? ": " + fsError.message() : ""));
        return kExitFailed;
    }

    // Each output is named after its input; two inputs of one name would
    // overwrite each other, so the later one is refused.
    std::set<std::string> taken;
    for (Entry &entry : entries) {
        // A row that cannot run does not claim an output name, so it cannot block a later good
        // one.
        if (!entry.problem.empty()) continue;
        // stem() drops the folder and the last extension, so a/scan.abic and b/scan.abic both lead
        // to scan.png and the second is refused.
        entry.output = (fs::path(options.outDir) / fs::path(entry.path).stem()).string() + "." + format_extension(to);
        if (!taken.insert(entry.output).second)
            entry.problem = entry.path + ": its output " + entry.output + " is already that of an earlier line";
    }

    JobOptions job = options.job;
    // Outputs here are named files, never "-", so no row has converted data to keep apart on
    // standard output.
    job.divertModuleOutput = false;
    const size_t total = entries.size();
    unsigned threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    // At least 1 even for a manifest without rows, which keeps the division below valid. With 8
    // threads asked for and 3 rows, 3 are started.
    threads = static_cast<unsigned>(std::min<size_t>({threads, kMaxThreads, std::max<size_t>(total, 1)}));
    // Shares the cores between the workers' probes: 16 cores and 4 workers give 4 each, and 32
    // workers get the minimum of 1.
    job.probeThreads = std::max(1u, std::thread::hardware_concurrency() / threads);
    // char rather than bool, since vector<bool> packs its elements into shared words and workers
    // writing neighbouring rows would race.
    std::vector<char> rowFailed(total, 0);  // each written by the one worker that ran the row

    std::atomic<size_t> next{0}, done{0}, failed{0};
    const bool showProgress = options.job.verbosity != Verbosity::Quiet;
    if (showProgress) progress_start(total);
    auto worker = [&] {
        // The atomic increment hands each row to exactly one worker. Once the rows run out, each
        // worker draws one index past the end and stops.
        for (size_t i = next++; i < total; i = next++) {
            const Entry &entry = entries[i];
            std::string error;
            if (run_entry(module, entry, decoding, job, error) != kExitOk) {
                // Raised before done, so the progress shown for this row already includes its
                // failure.
                ++failed;
                rowFailed[i] = 1;
                report("line " + std::to_string(entry.line) + ": " + error);
            }
            const size_t finished = ++done;
            if (showProgress) progress_update(finished, failed.load());
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    // The workers hold references to the locals above, so all must be joined before those go;
    // after this, the counters and rowFailed are final.
    for (std::thread &thread : pool) thread.join();
    if (showProgress) progress_stop();

    const size_t bad = failed.load();
    if (options.job.verbosity != Verbosity::Quiet)
        report("converted " + std::to_string(total - bad) + " of " + std::to_string(total) + " files (" +
               std::to_string(bad) + " failed)");
    if (bad > 0 && options.job.verbosity != Verbosity::Quiet) {
        constexpr size_t kNamed = 20;
        std::string names;
        size_t named = 0;
        // Walks the rows by index, so failures are named in manifest order, not in the order they
        // finished. With 25 failures, 20 are named and "5 more" follows.
        for (size_t i = 0; i < total && named < kNamed; ++i) {
            if (!rowFailed[i]) continue;
            names += (named++ == 0 ? "" : ", ") + std::string("line ") + std::to_string(entries[i].line) +
                     (entries[i].path.empty() ? "" : " (" + entries[i].path + ")");
        }
        report("failed: " + names + (bad > named ? ", and " + std::to_string(bad - named) + " more" : ""));
    }
    return bad == 0 ? kExitOk : kExitFailed;
}

}  // namespace abic_tool
