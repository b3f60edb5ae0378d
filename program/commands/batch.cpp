// The batch command: a CSV manifest read, its outputs named and checked, its files converted in parallel, progress and
// a summary reported.
#include "program/commands/batch.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "program/commands/convert.h"
#include "program/commands/document_groups.h"
#include "program/commands/encode_pages.h"
#include "program/commands/manifest.h"
#include "program/commands/probe.h"
#include "program/documents/document.h"
#include "program/documents/document_set.h"
#include "program/files/placers.h"
#include "program/files/stale_files.h"
#include "program/formats/pages.h"
#include "program/module_host/module_output.h"

namespace abic_tool {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kMaxThreads = 256;
// Descriptors one conversion may hold at once: input, temporary output and
// the module's view of it, a TIFF or spool copy, and spares.
constexpr uint64_t kFilesPerJob = 6;
constexpr uint64_t kFilesSpare = 8;

// The columns a manifest may have; any other is named in a warning and ignored.
constexpr const char *kColumns[] = {"path",   "width",     "height",   "depth", "dpi",
                                    "output", "ambiguous", "document", "page"};

constexpr size_t kNoRow = SIZE_MAX;

struct Entry {
    size_t line;        // in the manifest, from 1
    std::string path;   // as written
    std::string input;  // resolved against the manifest's folder
    std::string output;
    std::string width, height, depth, dpi;
    std::string ambiguous;     // the probe's two readings of an ambiguous stream, "WxHxD;WxHxD"
    std::string document;      // --into 'out/%{document}.pdf': the document it is a page of
    std::string page;          // and its place there
    bool fields_match = true;  // false: the row's fields are not the header's, and say nothing for sure
    std::string problem;       // a line that cannot run says why here
    bool skip = false;         // --skip-existing: its output is there
    OutputNaming naming = OutputNaming::FromInput;
    std::string claim;      // the file it writes (its first page's), as rows that share one are found
    size_t after_line = 0;  // the row before it of this shard that would write that file too (0: none)
    size_t after = kNoRow;  // that row's index among the entries converted
};

bool parse_count(const std::string &text, int64_t &value) {
    const char *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A relative path that stays where it is put: no root, no way up.
bool stays_inside(const fs::path &path) {
    if (path.is_absolute() || path.has_root_name()) return false;
    for (const fs::path &part : path.lexically_normal())
        if (part == "..") return false;
    return true;
}

// The output a row's input gives: its folders kept below --out-dir (an
// input outside the manifest's folder gives its file name alone), a known
// extension replaced and any other kept, with the new one after it.
std::string output_for(const std::string &written, const std::string &out_dir, ImageFormat to) {
    fs::path relative = fs::path(written).lexically_normal();
    if (!stays_inside(relative)) relative = relative.filename();
    static constexpr const char *kKnown[] = {".abic", ".pbm", ".pgm", ".ppm", ".pnm", ".pam", ".png", ".tif", ".tiff"};
    const std::string extension = lower(relative.extension().string());
    if (std::find(std::begin(kKnown), std::end(kKnown), extension) != std::end(kKnown)) relative.replace_extension();
    relative += std::string(".") + format_extension(to);
    return (fs::path(out_dir) / relative).string();
}

// The manifest's rows as entries; false (with `why`) when the header names
// no path, or width and height apart.
bool read_entries(const BatchOptions &options, bool &decoding, std::vector<Entry> &entries, std::string &why,
                  bool *has_page = nullptr) {
    Manifest manifest;
    if (!read_manifest_file(options.manifest, manifest, why)) return false;
    const std::string &name = manifest.name;
    std::set<std::string> seen;
    for (const std::string &column : manifest.header) {
        if (!seen.insert(column).second) {
            why = name + ":1: the column '" + column + "' is named twice";
            return false;
        }
        if (std::find_if(std::begin(kColumns), std::end(kColumns), [&](const char *c) { return column == c; }) ==
                std::end(kColumns) &&
            options.job.verbosity != Verbosity::Quiet)
            report("warning: " + name + ":1: the column '" + column + "' is not one abic reads; it is ignored");
    }
    const int path = manifest_column(manifest, "path"), width = manifest_column(manifest, "width"),
              height = manifest_column(manifest, "height"), depth = manifest_column(manifest, "depth"),
              dpi = manifest_column(manifest, "dpi"), output = manifest_column(manifest, "output"),
              ambiguous = manifest_column(manifest, "ambiguous"), document = manifest_column(manifest, "document"),
              page = manifest_column(manifest, "page");
    if (names_documents(options.into) && document < 0) {
        why = name + ":1: --into " + options.into + " names a document for each group of rows, and the header " +
              "names no 'document' column";
        return false;
    }
    if (has_page != nullptr) *has_page = page >= 0;
    if ((document >= 0 || page >= 0) && !names_documents(options.into) && options.job.verbosity != Verbosity::Quiet)
        report("warning: " + name + ":1: the " +
               (document >= 0 && page >= 0 ? std::string("columns 'document' and 'page' are")
                                           : "column '" + std::string(document >= 0 ? "document" : "page") + "' is") +
               " read with --into 'DIR/%{document}.pdf' (or .tif), one document for each group of rows; " +
               (!options.into.empty()        ? "--into " + options.into + " takes every row in order"
                : document >= 0 && page >= 0 ? "they are ignored"
                                             : "it is ignored"));
    if (path < 0) {
        why = name + ":1: the header must name a 'path' column (and 'width' and 'height' to decode ABIC files)";
        return false;
    }
    if ((width < 0) != (height < 0) || (width < 0 && depth >= 0)) {
        why = name + ":1: decoding needs both a 'width' and a 'height' column (encoding neither)";
        return false;
    }
    decoding = width >= 0;
    const fs::path base = options.manifest == "-" ? fs::path() : fs::path(options.manifest).parent_path();
    auto field = [](const ManifestRow &row, int column) {
        return column >= 0 && static_cast<size_t>(column) < row.fields.size() ? row.fields[static_cast<size_t>(column)]
                                                                              : std::string();
    };
    std::map<std::vector<std::string>, size_t> first_line;  // a row's values, and the line that first gave them
    entries.reserve(manifest.rows.size());
    for (const ManifestRow &row : manifest.rows) {
        Entry entry;
        entry.line = row.line;
        if (row.fields.size() == manifest.header.size()) {
            entry.document = field(row, document);
            entry.page = field(row, page);
        }
        if (row.fields.size() != manifest.header.size()) {
            entry.fields_match = false;
            entry.problem = "has " + std::to_string(row.fields.size()) + " fields, the header " +
                            std::to_string(manifest.header.size());
        } else if (field(row, path).empty()) {
            entry.problem = "has no path";
        } else {
            entry.path = field(row, path);
            const fs::path given(entry.path);
            entry.input = (given.is_absolute() || base.empty() ? given : base / given).string();
            entry.width = field(row, width);
            entry.height = field(row, height);
            entry.depth = field(row, depth);
            entry.dpi = field(row, dpi);
            entry.output = field(row, output);
            entry.ambiguous = field(row, ambiguous);
            // A document takes every row as a page, repeated ones too: only files are converted once.
            if (options.into.empty()) {
                const std::vector<std::string> key{fs::path(entry.input).lexically_normal().string(),
                                                   entry.width,
                                                   entry.height,
                                                   entry.depth,
                                                   entry.dpi,
                                                   entry.output};
                const auto [earlier, fresh] = first_line.emplace(key, row.line);
                if (!fresh) {
                    if (options.job.verbosity != Verbosity::Quiet)
                        report("warning: " + name + ":" + std::to_string(row.line) + ": the same row as line " +
                               std::to_string(earlier->second) + "; it is converted once");
                    continue;
                }
            }
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

// Names each row's output, and the file by which rows that would write one
// are found: an encoding's page number (in an output column only) names
// its first page's file.
void name_outputs(std::vector<Entry> &entries, const std::string &out_dir, ImageFormat to) {
    for (Entry &entry : entries) {
        if (!entry.problem.empty()) continue;
        if (!entry.output.empty()) {
            if (!stays_inside(entry.output)) {
                entry.problem = entry.path + ": the output '" + entry.output + "' must be a path inside --out-dir";
                continue;
            }
            const ImageFormat named = format_from_name(entry.output);
            if (named != to) {
                entry.problem = entry.path + ": the output '" + entry.output + "' is not a ." + format_extension(to) +
                                " file, which this batch writes";
                continue;
            }
            entry.output = (fs::path(out_dir) / entry.output).lexically_normal().string();
            entry.naming = OutputNaming::Column;
        } else {
            entry.output = output_for(entry.path, out_dir, to);
        }
        std::string unused;
        const bool numbered =
            to == ImageFormat::Abic && entry.naming == OutputNaming::Column && has_page_number(entry.output, unused);
        entry.claim = fs::path(numbered ? page_name(entry.output, 1) : entry.output).lexically_normal().string();
    }
}

// Makes the folders the outputs go to, and clears them of temporary files
// that a killed run left. A folder that cannot be made fails its rows.
void prepare_folders(std::vector<Entry> &entries, bool skip_existing, const JobOptions &job) {
    std::map<std::string, std::string> folders;  // folder -> why it cannot be had (empty: fine)
    for (Entry &entry : entries) {
        if (!entry.problem.empty()) continue;
        const std::string dir = fs::path(entry.output).parent_path().string();
        auto [place, fresh] = folders.emplace(dir, std::string());
        if (fresh) {
            std::error_code error;
            fs::create_directories(dir, error);
            if (error) {
                place->second = dir + ": cannot make the folder: " + error.message();
            } else if (const size_t stale = remove_stale_temp_files(dir);
                       stale > 0 && job.verbosity != Verbosity::Quiet) {
                report(dir + ": removed " + std::to_string(stale) + " temporary file" + (stale == 1 ? "" : "s") +
                       " left by an interrupted run");
            }
        }
        if (!place->second.empty()) {
            entry.problem = place->second;
            continue;
        }
        std::error_code error;
        entry.skip = skip_existing && fs::exists(entry.output, error);
    }
}

// Each conversion frees what the one before it took, and the next takes
// as much again: kept by the allocator, that memory is used again as it
// is. Given back (the top of a thread's heap trimmed after nearly every
// file, blocks over the mapping threshold unmapped), it came back as fresh
// pages to fault in and clear, and each trim interrupted the cores that ran
// the other threads to flush their address translations.
void keep_freed_memory() {
    constexpr int kMapAbove = 32 << 20;  // glibc's largest threshold for mapping a block of its own
    constexpr int kTrimAbove = 256 << 20;
    (void)::mallopt(M_MMAP_THRESHOLD, kMapAbove);
    (void)::mallopt(M_TRIM_THRESHOLD, kTrimAbove);
}

// How many conversions the limit on open files (set in `limit`) leaves room
// for, at least one.
size_t files_fit(struct rlimit &limit) {
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    uint64_t open = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc/self/fd", error); !error && it != fs::directory_iterator();
         it.increment(error))
        ++open;
    const uint64_t room = limit.rlim_cur > open + kFilesSpare ? limit.rlim_cur - open - kFilesSpare : 0;
    return static_cast<size_t>(std::max<uint64_t>(1, room / kFilesPerJob));
}

// Threads for `wanted` conversions at once within the limit on open files;
// *room: how many conversions that limit leaves room for.
unsigned threads_within_file_limit(unsigned wanted, const JobOptions &job, size_t *room) {
    struct rlimit limit {};
    *room = files_fit(limit);
    if (*room >= wanted) return wanted;
    const auto fit = static_cast<unsigned>(*room);
    if (job.verbosity == Verbosity::Verbose)
        report("converting " + std::to_string(fit) + (fit == 1 ? " file" : " files") + " at once, not " +
               std::to_string(wanted) + ": the limit on open files is " + std::to_string(limit.rlim_cur));
    return fit;
}

// A row that the probe found ambiguous ('ambiguous' holds "WxHxD;WxHxD", its two readings): refused,
// naming them, unless --ambiguous-depth picks one (the row chooses by leaving the field empty).
bool choose_reading(const Entry &entry, JobOptions &options, std::string &error) {
    struct Reading {
        int64_t width = 0, height = 0, depth = 0;
    };
    std::vector<Reading> readings;
    std::string words;
    size_t at = 0;
    while (at <= entry.ambiguous.size()) {
        const size_t end = std::min(entry.ambiguous.find(';', at), entry.ambiguous.size());
        const std::string part = entry.ambiguous.substr(at, end - at);
        const size_t x1 = part.find('x'), x2 = part.find('x', x1 == std::string::npos ? x1 : x1 + 1);
        Reading r;
        if (x1 == std::string::npos || x2 == std::string::npos || !parse_count(part.substr(0, x1), r.width) ||
            !parse_count(part.substr(x1 + 1, x2 - x1 - 1), r.height) || !parse_count(part.substr(x2 + 1), r.depth) ||
            (r.depth != 1 && r.depth != 4)) {
            error = entry.path + ": an 'ambiguous' field of '" + entry.ambiguous +
                    "' cannot be (WxHxD;WxHxD, the readings abic probe found)";
            return false;
        }
        readings.push_back(r);
        words += (words.empty() ? "" : " or ") + std::to_string(r.width) + " x " + std::to_string(r.height) +
                 (r.depth == 1 ? " bilevel" : " 16-level");
        at = end + 1;
    }
    if (options.ambiguous_depth == 0) {
        error = entry.path + ": ambiguous: the stream is exactly " + words +
                "; choose one (--ambiguous-depth 1 or 4, or the row's size with an empty 'ambiguous' field)";
        return false;
    }
    for (const Reading &r : readings) {
        if (r.depth == options.ambiguous_depth) {
            options.width = r.width;
            options.height = r.height;
            options.depth = static_cast<int32_t>(r.depth);
            return true;
        }
    }
    error = entry.path + ": ambiguous: the stream is exactly " + words + ", neither of depth " +
            std::to_string(options.ambiguous_depth);
    return false;
}

// The size, depth and resolution a decoding line gives, set in `options`.
bool entry_shape(const Entry &entry, JobOptions &options, std::string &error) {
    int64_t depth = 1;
    const bool probing = entry.width.empty() && entry.height.empty();  // the size is searched for
    if (!probing && (!parse_count(entry.width, options.width) || !parse_count(entry.height, options.height))) {
        error = entry.path + ": width '" + entry.width + "' and height '" + entry.height + "' must be whole numbers";
        return false;
    }
    if (!entry.depth.empty() && (!parse_count(entry.depth, depth) || (depth != 1 && depth != 4))) {
        error = entry.path + ": a depth of '" + entry.depth + "' is neither 1 nor 4 (an empty one stands for 1)";
        return false;
    }
    options.depth = static_cast<int32_t>(depth);
    if (!entry.dpi.empty() && !parse_resolution(entry.dpi, options.dpi)) {
        error =
            entry.path + ": a dpi of '" + entry.dpi + "' is not a resolution: one is X or XxY dots per inch, or empty";
        return false;
    }
    if (probing && !probe_row_size(entry.input, entry.depth.empty() ? 0 : options.depth, options, error)) return false;
    if (!probing && !entry.ambiguous.empty() && !choose_reading(entry, options, error)) return false;
    return true;
}

// Whether a row fails before it could write, by its values alone.
bool fails_at_once(const Entry &entry, bool decoding, const JobOptions &job) {
    if (!entry.problem.empty()) return true;
    if (!decoding || (entry.width.empty() && entry.height.empty())) return false;
    JobOptions options = job;
    std::string error;
    return !entry_shape(entry, options, error) || options.width < 1 || options.height < 1;
}

// Rows that would write one file convert one after another, in manifest
// order (each waits for the one before it): the first that writes the file
// keeps it, and a later one fails when it would write it too
// (BatchOutputs::claim). A row that fails before it writes claims nothing.
// Another shard is another process: a row fails when a row before it that
// another shard converts names its file and does not fail at once.
void order_shared_outputs(std::vector<Entry> &entries, const Shard &shard, bool decoding, const JobOptions &job) {
    std::map<std::string, size_t> last;       // a file, and the last row of this shard to write it
    std::map<std::string, size_t> elsewhere;  // a file, and the first row of another shard to write it
    for (size_t i = 0; i < entries.size(); ++i) {
        Entry &entry = entries[i];
        if (!entry.problem.empty()) continue;
        if (!in_shard(shard, i)) {
            if (!fails_at_once(entry, decoding, job)) elsewhere.try_emplace(entry.claim, entry.line);
            continue;
        }
        if (const auto other = elsewhere.find(entry.claim); other != elsewhere.end()) {
            entry.problem = entry.path + ": its output " + entry.output + " is already that of line " +
                            std::to_string(other->second) + ", which another shard converts";
            continue;
        }
        const auto [before, fresh] = last.try_emplace(entry.claim, entry.line);
        if (!fresh) {
            entry.after_line = before->second;
            before->second = entry.line;
        }
    }
}

// One line of the manifest, converted; an encoded line adds what it wrote to `written`.
int run_entry(const VxModule &module, const Entry &entry, bool decoding, const JobOptions &base,
              std::vector<WrittenFile> &written, std::string &error) {
    if (!entry.problem.empty()) {
        error = entry.problem;
        return kExitFailed;
    }
    if (!decoding) return encode_pages(module, entry.input, entry.output, base, "", entry.naming, written, error);
    JobOptions options = base;
    if (!entry_shape(entry, options, error)) return kExitFailed;
    return decode_file(module, entry.input, entry.output, options, error);
}

// The lines of a decoding manifest as the pages of one document.
class ManifestPages : public PageProducer {
  public:
    // `order`, when given, lists the rows that are pages, in page order.
    ManifestPages(const VxModule &module, const std::vector<Entry> &entries, std::string manifest_name,
                  const JobOptions &job, const std::vector<size_t> *order = nullptr)
        : module_(module), entries_(entries), manifest_name_(std::move(manifest_name)), job_(job), order_(order) {}
    [[nodiscard]] size_t count() const override { return order_ != nullptr ? order_->size() : entries_.size(); }
    [[nodiscard]] PageShape shape(size_t index) const override {
        JobOptions options = job_;
        std::string error;
        if (!entry(index).problem.empty() || !entry_shape(entry(index), options, error) || options.width < 1 ||
            options.height < 1 || options.width > INT32_MAX || options.height > INT32_MAX)
            return {};  // the line fails when it is loaded
        return {static_cast<int32_t>(options.width), static_cast<int32_t>(options.height), options.depth, options.dpi};
    }
    [[nodiscard]] std::string name(size_t index) const override { return "line " + std::to_string(entry(index).line); }
    [[nodiscard]] std::string where(size_t index) const override {
        return manifest_name_ + ":" + std::to_string(entry(index).line);
    }
    // Rows are loaded on several threads at once (page_window.h).
    [[nodiscard]] bool load(size_t index, Raster &image, std::string &why) override {
        JobOptions options = job_;
        options.decode_into = &image;
        std::vector<WrittenFile> unused;
        std::string error;
        const FileInFlight flight(entry(index).input);
        if (run_entry(module_, entry(index), true, options, unused, error) == kExitOk) return true;
        why = where(index) + ": " + error;
        return false;
    }

  private:
    [[nodiscard]] const Entry &entry(size_t index) const {
        return entries_[order_ != nullptr ? (*order_)[index] : index];
    }
    const VxModule &module_;
    const std::vector<Entry> &entries_;
    std::string manifest_name_;
    JobOptions job_;
    const std::vector<size_t> *order_;
};

// Keeps the lines of this shard.
void take_shard(const Shard &shard, std::vector<Entry> &entries) {
    if (shard.count == 1) return;
    std::vector<Entry> share;
    for (size_t i = 0; i < entries.size(); ++i)
        if (in_shard(shard, i)) share.push_back(std::move(entries[i]));
    entries = std::move(share);
}

// Rows the threads of the batch decode at once, within the limit on open files.
unsigned batch_threads(const BatchOptions &options, size_t rows, JobOptions &job) {
    unsigned threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<size_t>({threads, kMaxThreads, std::max<size_t>(rows, 1)}));
    size_t room = 0;
    threads = threads_within_file_limit(threads, job, &room);
    job.probe_threads = std::max(1u, std::thread::hardware_concurrency() / threads);
    return threads;
}

// --into 'out/%{document}.pdf': a document of each group of rows, one after another, their pages
// decoded on the batch's threads across the documents' bounds (document_set.h).
int run_document_groups(const VxModule &module, const BatchOptions &options, std::vector<Entry> &entries, bool by_page,
                        const std::string &manifest_name) {
    const ImageFormat format = format_from_name(options.into);
    const bool loud = options.job.verbosity != Verbosity::Quiet;
    std::vector<GroupRow> rows(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        rows[i].line = entries[i].line;
        rows[i].document = std::move(entries[i].document);
        rows[i].page = std::move(entries[i].page);
        // A row whose fields do not match the header cannot say its document.
        if (!entries[i].fields_match) rows[i].problem = entries[i].problem;
    }
    GroupPlan plan = plan_documents(rows, options.into, by_page, options.shard, options.skip_existing);
    auto at_line = [&](size_t row) { return manifest_name + ":" + std::to_string(rows[row].line) + ": "; };
    for (const GroupPlan::Refused &refused : plan.refused) report(at_line(refused.row) + refused.why);
    std::vector<size_t> in_order;  // the rows of the documents written, document after document
    std::vector<DocumentPart> parts;
    std::vector<size_t> part_of;  // each document's part, or kNoRow when it is refused
    part_of.reserve(plan.documents.size());
    for (const DocumentGroup &group : plan.documents) {
        if (!group.problem.empty()) {
            if (group.per_row) {
                for (const size_t row : group.rows) report(at_line(row) + group.problem + "; the row is refused");
            } else {
                report(group.path + ": not written: " + group.problem);
            }
            part_of.push_back(kNoRow);
            continue;
        }
        part_of.push_back(parts.size());
        parts.push_back({group.path, in_order.size(), group.rows.size()});
        in_order.insert(in_order.end(), group.rows.begin(), group.rows.end());
    }

    JobOptions job = options.job;
    job.capture_module_output = false;
    const unsigned threads = batch_threads(options, in_order.size(), job);
    keep_freed_memory();
    std::vector<std::string> failures;
    ChecksumList checksums;
    bool flushed = true;
    {
        const BatchModuleMessages module_messages(options.job.verbosity);
        ManifestPages pages(module, entries, manifest_name, job, &in_order);
        flushed = write_documents(parts, format, pages, threads, job.verbosity, failures,
                                  options.checksums.empty() ? nullptr : &checksums);
    }
    bool checksums_written = true;
    std::string why;
    if (!options.checksums.empty()) {
        checksums_written = write_checksums(options.checksums, checksums, why);
        if (!checksums_written) report(options.checksums + ": " + why);
    }

    size_t written = 0;
    std::vector<std::string> lost;  // the documents not written, each with why
    for (size_t d = 0; d < plan.documents.size(); ++d) {
        const DocumentGroup &group = plan.documents[d];
        const std::string first_line = "line " + std::to_string(rows[group.rows.front()].line);
        if (part_of[d] == kNoRow) {
            lost.push_back(group.per_row
                               ? "the document " + quoted_document_name(group.name) + " (" + first_line + ": refused)"
                               : group.path + " (" + group.problem + ")");
        } else if (!failures[part_of[d]].empty()) {
            lost.push_back(group.path + " (" + failures[part_of[d]] + ")");
        } else {
            ++written;
        }
    }
    if (loud) {
        constexpr size_t kNamed = 20;
        auto named = [](const std::vector<std::string> &list) {
            std::string text;
            for (size_t i = 0; i < list.size() && i < kNamed; ++i) text += (i == 0 ? "" : ", ") + list[i];
            if (list.size() > kNamed) text += ", and " + std::to_string(list.size() - kNamed) + " more";
            return text;
        };
        std::string summary = "wrote " + std::to_string(written) + " of " + std::to_string(plan.documents.size()) +
                              (plan.documents.size() == 1 ? " document" : " documents");
        if (plan.skipped > 0)
            summary += " (" + std::to_string(plan.skipped) +
                       " skipped: " + (plan.skipped == 1 ? "it exists" : "they exist") + ")";
        if (!lost.empty()) summary += "; not written: " + named(lost);
        if (!plan.refused.empty()) {
            std::vector<std::string> lines;
            for (const GroupPlan::Refused &refused : plan.refused)
                lines.push_back("line " + std::to_string(rows[refused.row].line));
            summary += "; " + std::to_string(lines.size()) + (lines.size() == 1 ? " row" : " rows") +
                       " in no document: " + named(lines);
        }
        report(summary);
    }
    return lost.empty() && plan.refused.empty() && flushed && checksums_written ? kExitOk : kExitFailed;
}

}  // namespace

int run_batch(const VxModule &module, const BatchOptions &options) {
    bool decoding = false;
    std::vector<Entry> entries;
    std::string why;
    if (const std::string problem = document_template_problem(options.into); !problem.empty()) {
        report(problem);
        return kExitUsage;
    }
    if (names_documents(options.into)) {
        if (const ImageFormat format = format_from_name(options.into);
            format != ImageFormat::Tiff && format != ImageFormat::Pdf) {
            report(options.into + ": a document is a multi-page TIFF (.tif, .tiff) or a PDF (.pdf)");
            return kExitUsage;
        }
    }
    bool by_page = false;
    if (!read_entries(options, decoding, entries, why, &by_page)) {
        report(why);
        return kExitFailed;
    }
    const std::string manifest_name = options.manifest == "-" ? "standard input" : options.manifest;
    ImageFormat to = options.to;
    if (to == ImageFormat::Unknown) to = decoding ? ImageFormat::Png : ImageFormat::Abic;
    if (decoding && to == ImageFormat::Abic) {
        report(manifest_name +
               ": this manifest lists ABIC files to decode; --to abic needs one of images "
               "(header 'path')");
        return kExitUsage;
    }
    if (!decoding && to != ImageFormat::Abic) {
        report(manifest_name + ": this manifest lists images to encode, which gives ABIC files; --to " +
               format_extension(to) + " needs one of ABIC files (header 'path,width,height,depth')");
        return kExitUsage;
    }
    if (!options.into.empty() || !options.manifest_out.empty()) {
        if (options.into.empty() == decoding) {
            report(manifest_name + (decoding ? ": --manifest lists the ABIC files an encoding batch writes; "
                                               "this manifest lists ABIC files to decode"
                                             : ": --into makes one document of decoded ABIC files; this "
                                               "manifest lists images to encode (header 'path')"));
            return kExitUsage;
        }
    }
    if (names_documents(options.into)) return run_document_groups(module, options, entries, by_page, manifest_name);
    if (!options.into.empty()) {
        take_shard(options.shard, entries);
        // The rows are decoded and proved on -j threads, as a batch of files; the module's messages of them all
        // go through one pipe.
        JobOptions job = options.job;
        job.capture_module_output = false;
        unsigned threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
        threads = static_cast<unsigned>(std::min<size_t>({threads, kMaxThreads, std::max<size_t>(entries.size(), 1)}));
        size_t room = 0;
        threads = threads_within_file_limit(threads, job, &room);
        job.probe_threads = std::max(1u, std::thread::hardware_concurrency() / threads);
        keep_freed_memory();
        const BatchModuleMessages module_messages(options.job.verbosity);
        ManifestPages pages(module, entries, manifest_name, job);
        std::string error;
        ChecksumList checksums;
        int status = write_document(options.into, format_from_name(options.into), pages, threads, job.verbosity, error,
                                    &checksums);
        if (status != kExitOk) report(error);
        if (!options.checksums.empty() && status != kExitUsage && !write_checksums(options.checksums, checksums, why)) {
            report(options.checksums + ": " + why);
            status = std::max(status, kExitFailed);
        }
        return status;
    }
    if (decoding && options.job.depth != 0) {
        report(manifest_name +
               ": --depth sets the depth of encoded images; a decoding manifest gives each "
               "stream's depth in its 'depth' column");
        return kExitUsage;
    }
    // What would fail every row fails once, before any.
    std::error_code fs_error;
    fs::create_directories(options.out_dir, fs_error);
    if (fs_error || !fs::is_directory(options.out_dir)) {
        report(options.out_dir + ": cannot make the output folder" + (fs_error ? ": " + fs_error.message() : ""));
        return kExitFailed;
    }
    if (::faccessat(AT_FDCWD, options.out_dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        report(options.out_dir + ": cannot write in the output folder: " + std::strerror(errno));
        return kExitFailed;
    }

    name_outputs(entries, options.out_dir, to);
    // Shards write into one folder too: the names are compared over every line.
    order_shared_outputs(entries, options.shard, decoding, options.job);
    take_shard(options.shard, entries);
    {
        std::map<size_t, size_t> index_of;  // a line, and its row's index
        for (size_t i = 0; i < entries.size(); ++i) index_of.emplace(entries[i].line, i);
        for (Entry &entry : entries)
            if (entry.after_line != 0) entry.after = index_of.at(entry.after_line);
    }
    prepare_folders(entries, options.skip_existing, options.job);

    JobOptions job = options.job;
    job.capture_module_output = false;
    job.batch_row = true;
    if (decoding && to == ImageFormat::Pbm && job.threshold && job.verbosity != Verbosity::Quiet)
        report("note: 16-level streams are thresholded at half to black and white (--threshold)");
    const size_t total = entries.size();
    unsigned threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<size_t>({threads, kMaxThreads, std::max<size_t>(total, 1)}));
    size_t room = 0;
    threads = threads_within_file_limit(threads, job, &room);
    job.probe_threads = std::max(1u, std::thread::hardware_concurrency() / threads);
    std::vector<char> row_failed(total, 0);  // written by the thread that finishes the row

    std::vector<std::vector<WrittenFile>> written(total);
    std::vector<ChecksumList> checksums(options.checksums.empty() ? 0 : total);  // each row's, by its thread
    std::atomic<size_t> next{0}, done{0}, failed{0}, skipped{0};
    const bool show_progress = options.job.verbosity != Verbosity::Quiet;
    BatchModuleMessages module_messages(options.job.verbosity);
    // A row is done when it has converted and its files are in place; a file
    // that cannot be placed fails its row here.
    auto row_done = [&](size_t i, const std::string &failure) {
        if (!failure.empty()) {
            if (row_failed[i] == 0) ++failed;
            row_failed[i] = 1;
            written[i].clear();
            if (!checksums.empty()) checksums[i].clear();
            report(manifest_name + ":" + std::to_string(entries[i].line) + ": " + failure);
        }
        const size_t finished = ++done;
        const size_t bad = failed.load();
        progress_update(finished, finished - bad, bad);
    };
    // `threads` rows convert at once, one on each thread. Their finished files
    // are flushed to disk and put in place by as many placer threads, which
    // mostly wait for the disk, while the rows convert on; at most `threads`
    // files wait for them, so that the open files stay within the limit.
    // The folders' new entries are flushed once each, when every row is done.
    keep_freed_memory();
    BatchOutputs outputs(total, threads, std::max<size_t>(1, std::min<size_t>(threads, room - threads)), row_done);
    outputs.row_name = [&entries](size_t row) { return "line " + std::to_string(entries[row].line); };
    job.batch_outputs = &outputs;
    // Rows that would write one file wait each for the one before it (order_shared_outputs).
    std::mutex finished_mutex;
    std::condition_variable finished_changed;
    std::vector<char> finished(total, 0);
    progress_start(total, show_progress);
    auto worker = [&] {
        for (;;) {
            const size_t i = next++;
            if (i >= total) break;
            const Entry &entry = entries[i];
            if (entry.after != kNoRow) {
                std::unique_lock<std::mutex> lock(finished_mutex);
                finished_changed.wait(lock, [&] { return finished[entry.after] != 0; });
            }
            outputs.begin_row(i);
            std::string error;
            JobOptions row_job = job;
            if (!checksums.empty()) row_job.checksums = &checksums[i];
            if (entry.skip) {
                ++skipped;
            } else if (FileInFlight flight(entry.input);
                       run_entry(module, entry, decoding, row_job, written[i], error) != kExitOk) {
                ++failed;
                row_failed[i] = 1;
                report(manifest_name + ":" + std::to_string(entry.line) + ": " + error);
            }
            outputs.end_row(i);
            {
                const std::lock_guard<std::mutex> lock(finished_mutex);
                finished[i] = 1;
            }
            finished_changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (std::thread &thread : pool) thread.join();
    outputs.finish();
    progress_stop();

    const std::vector<std::string> unsynced = outputs.folders.sync_all();
    for (const std::string &folder : unsynced) report(folder + "; the files written in it may not outlast a crash");

    const size_t bad = failed.load(), kept = skipped.load();
    bool manifest_written = true;
    ChecksumList manifest_checksum;  // the manifest's own line, after the rows'
    if (!options.manifest_out.empty()) {
        std::vector<WrittenFile> rows;
        for (std::vector<WrittenFile> &entry_rows : written)
            rows.insert(rows.end(), entry_rows.begin(), entry_rows.end());
        manifest_written = write_manifest(options.manifest_out, rows, why, nullptr, &manifest_checksum);
        if (!manifest_written) report(options.manifest_out + ": " + why);
    }
    // The files written, in manifest order (a row's pages in page order): a
    // row that fails writes none, the pages of a document that were written
    // are listed, and a row one of whose files could not be put in place lists none; then the
    // manifest of --manifest.
    bool checksums_written = true;
    if (!options.checksums.empty()) {
        ChecksumList rows;
        for (const ChecksumList &row : checksums) rows.insert(rows.end(), row.begin(), row.end());
        rows.insert(rows.end(), manifest_checksum.begin(), manifest_checksum.end());
        checksums_written = write_checksums(options.checksums, rows, why);
        if (!checksums_written) report(options.checksums + ": " + why);
    }
    if (options.job.verbosity != Verbosity::Quiet)
        report("converted " + std::to_string(total - bad - kept) + " of " + std::to_string(total) + " files (" +
               std::to_string(bad) + " failed" +
               (kept > 0 ? ", " + std::to_string(kept) + " skipped: their outputs exist" : std::string()) + ")");
    if (bad > 0 && options.job.verbosity != Verbosity::Quiet) {
        constexpr size_t kNamed = 20;
        std::string names;
        size_t named = 0;
        for (size_t i = 0; i < total && named < kNamed; ++i) {
            if (!row_failed[i]) continue;
            names += (named++ == 0 ? "" : ", ") + std::string("line ") + std::to_string(entries[i].line) +
                     (entries[i].path.empty() ? "" : " (" + entries[i].path + ")");
        }
        report("failed: " + names + (bad > named ? ", and " + std::to_string(bad - named) + " more" : ""));
    }
    return bad == 0 && manifest_written && checksums_written && unsynced.empty() ? kExitOk : kExitFailed;
}

}  // namespace abic_tool
