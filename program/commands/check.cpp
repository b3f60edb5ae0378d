// The check command: every row of a manifest (or every file named) read, hashed and proved as a decode would prove
// it, on a pool of threads; a CSV report of the verdicts and a summary by verdict.
#include "program/commands/check.h"

#include <CLI/CLI.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "abic.h"
#include "program/commands/manifest.h"
#include "program/commands/manifest_writer.h"
#include "program/commands/probe.h"
#include "program/commands/stream_decode.h"
#include "program/commands/verify.h"
#include "program/files/atomic_output.h"
#include "program/files/checksums.h"
#include "program/files/system_calls.h"
#include "program/formats/image_io.h"

namespace abic_tool {
namespace {

namespace fs = std::filesystem;

// Bounds both the range that --jobs takes and, in run_check, the count drawn from the number of
// cores.
constexpr unsigned kMaxThreads = 256;

// What a row holds, best first. A row is exact when it is one of the first two.
enum class Verdict : uint8_t { Exact, Trailing, NotThisImage, NotAbic, Ambiguous, NoSize, Missing, Unreadable, BadRow };
// Must equal the number of Verdict's enumerators: it sizes kNames and the tally in run_check, and
// both are indexed by the enumerator's value. A verdict added without raising it would index past
// their ends.
constexpr size_t kVerdicts = 9;

// The wording of one verdict. `field` goes into the CSV, where programs may match it, while `one`
// also heads the message printed for a failing row.
struct VerdictNames {
    const char *field;  // in the report's verdict column
    const char *one;    // in the summary: "1 not this image"
    const char *many;   // "2 not this image"
};
// Entries stand in the order of Verdict's enumerators, since a verdict cast to size_t picks its
// entry; a moved entry would mislabel rows without any error.
constexpr std::array<VerdictNames, kVerdicts> kNames{{
    {"exact", "exact", "exact"},
    {"exact-with-bytes-after", "exact with bytes after it", "exact with bytes after them"},
    {"not-this-image", "not this image", "not this image"},
    {"not-abic", "not ABIC", "not ABIC"},
    {"ambiguous", "ambiguous", "ambiguous"},
    {"no-size", "with no size that fits", "with no size that fits"},
    {"missing", "missing", "missing"},
    {"unreadable", "unreadable", "unreadable"},
    {"bad-row", "bad row", "bad rows"},
}};

// The report's own columns, after the manifest's (a manifest that has them, a report checked again, gets them anew).
constexpr std::array<const char *, 4> kReportColumns{"verdict", "reason", "found", "sha256"};

// One thing to check, from a manifest line or a file named on the command line. read_rows fills
// both kinds alike, so check_row needs no knowledge of where a row came from.
struct Row {
    // For files named on the command line it is their position among the arguments.
    size_t line = 0;                  // in the manifest, from 1
    // read_rows pads or cuts this to the header's length, which lets report_text index it by any
    // column, even for a malformed row.
    std::vector<std::string> fields;  // as written, one for each column of the header
    std::string path;                 // as written
    // Empty when `problem` is set; report_text then copies the row's fields untouched.
    std::string input;                // resolved against the manifest's folder
    // Kept as text, empty where the row gives none, so that a bad number becomes this row's
    // verdict in check_row and does not stop the run.
    std::string width, height, depth, ambiguous;
    std::string problem;  // a row that cannot be checked says why
};

// What check_row returns for one row. It starts as BadRow, so the returns that set only a reason
// report a bad row.
struct Outcome {
    Verdict verdict = Verdict::BadRow;
    std::string reason;
    std::string found;  // the size the stream is exactly ("WxHxD"), or what the search found
    std::string sha256;
};

// Takes the whole text or nothing: "1728" gives 1728, while "", "1728 ", "+5" and a number too
// large for int64_t fail. A minus sign is accepted, so callers must still test the range.
bool parse_count(const std::string &text, int64_t &value) {
    const char *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

std::string size_field(int64_t width, int64_t height, int32_t depth) {
    return std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
}

// What one thread keeps from row to row: the stream and the image, grown to the largest yet.
struct Buffers {
    // Stays filled with the current row's file until the next row is read; the hash, the search
    // and the proof all work on it.
    std::vector<uint8_t> stream;
    // Never shrinks, so it may be longer than the current image and hold leftovers of earlier ones
    // after it.
    std::vector<uint8_t> pixels;
};

// Proves `stream` as a `width` x `height` image of `depth`, as a decode would: row by row for a
// large bilevel page, else the whole image in one pass. False with `why` when it cannot be decoded.
bool prove(const std::vector<uint8_t> &stream, int64_t width, int64_t height, int32_t depth, Buffers &buffers,
           abic_verify_result &result, std::string &why) {
    abic_verify_result_init(&result);
    // Leaves the shared pixel buffer untouched. The casts to uint32_t here and below rely on
    // check_row having passed the size through size_is_codable first.
    if (depth == 1 && stream_decode_wanted(ImageFormat::Pbm, depth, width, height))
        return stream_prove_bilevel(stream, static_cast<uint32_t>(width), static_cast<uint32_t>(height), result, why);
    // Bytes in a packed row, rounded up: eight pixels to a byte at depth 1, two at depth 4. A
    // width of 1728 takes 216 bytes and 1729 takes 217; at depth 4 a width of 5 takes 3.
    const uint64_t row_bytes =
        depth == 1 ? (static_cast<uint64_t>(width) + 7) / 8 : (static_cast<uint64_t>(width) + 1) / 2;
    // For example, 1728 x 2376 at depth 1 is 216 * 2376 = 513216 bytes.
    const uint64_t bytes = row_bytes * static_cast<uint64_t>(height);
    // Running out of memory is turned into a reason for this one row. An exception leaving the
    // worker's function would end the whole program.
    try {
        if (buffers.pixels.size() < bytes) buffers.pixels.resize(bytes);
    } catch (const std::bad_alloc &) {
        why = "out of memory for the image";
        return false;
    }
    abic_options options;
    abic_options_init(&options);
    options.max_pixels = UINT64_MAX;  // --max-pixels let the image be
    const int status =
        abic_decode_verify(buffers.pixels.data(), buffers.pixels.size(), row_bytes, stream.data(), stream.size(),
                           static_cast<uint32_t>(width), static_cast<uint32_t>(height), depth, &options, &result);
    // A mismatch is a finding and not a failure to decode: prove still returns true, and check_row
    // reads the details from `result`.
    if (status != ABIC_OK && status != ABIC_ERROR_MISMATCH) {
        why = std::string("cannot be decoded at this size (") + abic_error_message(status) + ")";
        return false;
    }
    return true;
}

// The verdict on one row.
Outcome check_row(const Row &row, const CheckOptions &options, unsigned probe_threads, Buffers &buffers) {
    // The tests run from the file itself to its first bytes, then the row's numbers, then the full
    // decode. Each return ends the row with the first thing found wrong.
    Outcome out;
    if (!row.problem.empty()) {
        out.reason = row.problem;
        return out;
    }
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file is checked like the file, and a
    // dangling link counts as missing.
    if (::stat(row.input.c_str(), &info) != 0) {
        // ENOTDIR means that a part of the path taken for a folder is something else, so the file
        // named cannot exist. Other errors, such as a denied permission, leave open whether it
        // does.
        const bool gone = errno == ENOENT || errno == ENOTDIR;
        out.verdict = gone ? Verdict::Missing : Verdict::Unreadable;
        out.reason = gone ? std::string("no such file") : std::string("cannot open: ") + std::strerror(errno);
        return out;
    }
    if (!S_ISREG(info.st_mode)) {
        // A fifo is not opened: a read would wait for a writer, and take what it reads away from it.
        out.verdict = Verdict::Unreadable;
        out.reason = S_ISDIR(info.st_mode) ? "is a folder, not a file" : "is not a regular file";
        return out;
    }
    std::vector<uint8_t> &stream = buffers.stream;
    std::string why;
    if (!read_stream_file(row.input, stream, why)) {
        out.verdict = Verdict::Unreadable;
        out.reason = why;
        return out;
    }
    // Hashed before its content is judged, so the report carries a SHA-256 for every file that
    // could be read, including empty ones, other formats and rows whose size is refused below.
    out.sha256 = sha256_of_bytes(stream.data(), stream.size());
    if (stream.empty()) {
        out.verdict = Verdict::NotAbic;
        out.reason = "is empty; an ABIC stream has at least 2 bytes";
        return out;
    }
    // Only the head of the file is looked at; the minimum keeps the length within files shorter
    // than kKindHeadBytes.
    if (const FileKind kind = file_kind(stream.data(), std::min(stream.size(), kKindHeadBytes)); !kind.name.empty()) {
        out.verdict = Verdict::NotAbic;
        out.reason = "this is " + kind.words + ", not an ABIC stream";
        return out;
    }

    // The size, as a batch takes it: a row without one is searched for.
    int64_t width = 0, height = 0, depth = 1;
    // Only a row with both fields empty is searched for. With a width of "1728" and an empty
    // height, parse_count fails on the height and the row is bad.
    const bool searched = row.width.empty() && row.height.empty();
    if (!searched && (!parse_count(row.width, width) || !parse_count(row.height, height))) {
        out.reason = "width '" + row.width + "' and height '" + row.height + "' must be whole numbers";
        return out;
    }
    // An empty depth skips the parse and leaves the 1 set above.
    if (!row.depth.empty() && (!parse_count(row.depth, depth) || (depth != 1 && depth != 4))) {
        out.reason = "a depth of '" + row.depth + "' is neither 1 nor 4 (an empty one stands for 1)";
        return out;
    }
    if (!searched && !row.ambiguous.empty()) {
        // The batch refuses such a row unless told which reading to take.
        out.verdict = Verdict::Ambiguous;
        out.found = row.ambiguous;
        out.reason = "the row's 'ambiguous' field names two readings (" + row.ambiguous +
                     "); a batch decodes it only with --ambiguous-depth";
        return out;
    }
    std::string search_words;
    if (searched) {
        ProbeFinding finding;
        // An empty depth is passed as 0, since `depth` already holds the default 1 and would look
        // like a depth the row had given.
        if (!probe_stream(stream, row.depth.empty() ? 0 : static_cast<int>(depth), probe_threads, options.max_pixels,
                          finding, why)) {
            out.verdict = Verdict::NoSize;
            out.reason = "the row gives no size, and " + why;
            return out;
        }
        // Set before the outcome of the search is tested, so the report shows it for rows without
        // a size and for ambiguous ones too.
        out.found = finding.field;
        if (!finding.found) {
            out.verdict = Verdict::NoSize;
            out.reason = "the row gives no size, and " + finding.words;
            return out;
        }
        if (finding.ambiguous) {
            out.verdict = Verdict::Ambiguous;
            out.reason = "the row gives no size, and the stream is " + finding.words +
                         "; give the row a depth (a batch decodes it only so, or with --ambiguous-depth)";
            return out;
        }
        // A size found by the search goes through the same limits and the same proof as a recorded
        // one.
        width = finding.width;
        height = finding.height;
        depth = finding.depth;
        search_words = "the row gives no size; searched: " + finding.words;
    }
    const auto depth32 = static_cast<int32_t>(depth);
    // parse_count lets 0 and negative numbers through. They must be stopped before the casts to
    // unsigned below, which would turn -1 into a huge width.
    if (width < 1 || height < 1) {
        out.reason = "an image of " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels cannot be decoded: its width and height must be 1 or more";
        return out;
    }
    if (!size_is_codable(static_cast<uint64_t>(width), static_cast<uint64_t>(height), depth32, options.max_pixels,
                         why)) {
        out.reason = why;
        return out;
    }

    abic_verify_result result;
    // False here means the stream could not be decoded at this size, or that memory ran out; `why`
    // tells which.
    if (!prove(stream, width, height, depth32, buffers, result, why)) {
        out.verdict = Verdict::NotThisImage;
        out.reason = why;
        return out;
    }
    // Puts the account of the search before the verdict's words when the size was not in the row,
    // so the reader sees where the size came from.
    auto with_search = [&](std::string words) { return search_words.empty() ? words : search_words + "; " + words; };
    if (result.verdict == ABIC_EXACT || result.verdict == ABIC_EXACT_TRAILING) {
        out.found = size_field(width, height, depth32);
        if (result.verdict == ABIC_EXACT) {
            out.verdict = Verdict::Exact;
            out.reason =
                with_search("exact: the file is the encoding of this " + size_words(width, height, depth32) + " image");
        } else {
            out.verdict = Verdict::Trailing;
            out.reason = with_search(
                "exact, with " + std::to_string(result.trailing) + " bytes after it: the image's stream is the first " +
                std::to_string(result.encoded_size) + " of the file's " + std::to_string(stream.size()) + " bytes");
        }
        return out;
    }
    // Drops what the search put here: a size that has just failed the proof must not be reported
    // as found.
    out.found.clear();
    // Run only once the proof has failed, because bytes after an exact stream may hold anything
    // and would be blamed wrongly. A result from 0 to size - 1 is the offset of the offending
    // byte; otherwise the row is judged on its size below.
    if (const int64_t sound = abic_check_bytes(stream.data(), stream.size());
        sound >= 0 && static_cast<uint64_t>(sound) < stream.size()) {
        // The text comes to about 140 characters with the longest offset, so it fits.
        char words[200];
        std::snprintf(words, sizeof words,
                      "byte %lld (0x%02X after 0xFF) is one no ABIC encoder writes, and no encoding at "
                      "this size ends before it: damaged, or not ABIC",
                      static_cast<long long>(sound), stream[static_cast<size_t>(sound)]);
        out.verdict = Verdict::NotAbic;
        out.reason = with_search(words);
        return out;
    }
    out.verdict = Verdict::NotThisImage;
    out.reason = with_search(stream_shows_words(stream, result, width, height, depth32, options.max_pixels));
    // A row without a size has been searched already. For a recorded one the search only adds to
    // `found` and `reason`: the verdict stays, so the row still counts as failed even if another
    // size fits.
    if (options.probe && !searched) {
        ProbeFinding finding;
        if (!probe_stream(stream, row.depth.empty() ? 0 : depth32, probe_threads, options.max_pixels, finding, why)) {
            out.reason += "; the search failed: " + why;
        } else {
            out.found = finding.field;
            out.reason += std::string("; searched: ") + (finding.ambiguous ? "ambiguous: " : "") + finding.words;
        }
    }
    return out;
}

// Gives an empty string both for a column the manifest lacks (-1) and for a row too short to reach
// it.
std::string field_of(const ManifestRow &row, int column) {
    return column >= 0 && static_cast<size_t>(column) < row.fields.size() ? row.fields[static_cast<size_t>(column)]
                                                                          : std::string();
}

// The rows of a manifest, or of the files named; false with `why` (a usage error when `usage`).
bool read_rows(const CheckOptions &options, std::vector<std::string> &header, std::vector<Row> &rows, std::string &name,
               bool &usage, std::string &why) {
    usage = false;
    // A single input is a manifest only without --size and --depth, and only as "-" or with the
    // extension .csv or .CSV. With --depth 1, even list.csv is checked as an image file.
    const bool manifest_given = options.size.empty() && options.depth == 0 && options.inputs.size() == 1 &&
                                (options.inputs[0] == "-" || fs::path(options.inputs[0]).extension() == ".csv" ||
                                 fs::path(options.inputs[0]).extension() == ".CSV");
    if (!manifest_given) {
        int64_t width = 0, height = 0;
        // "1728x2376" splits at index 4 into 1728 and 2376. A capital X, a missing side or any
        // trailing character is a usage error.
        const size_t cross = options.size.find('x');
        if (!options.size.empty() &&
            (cross == std::string::npos || !parse_count(options.size.substr(0, cross), width) ||
             !parse_count(options.size.substr(cross + 1), height))) {
            why = "--size " + options.size + ": a size is WxH, as in 1728x2376";
            usage = true;
            return false;
        }
        name.clear();  // rows of files are named by their paths alone
        header = {"path", "width", "height", "depth"};
        size_t line = 0;
        for (const std::string &file : options.inputs) {
            if (file == "-") {
                why = "check: standard input is read as a manifest (abic check -), not as a file to check";
                usage = true;
                return false;
            }
            Row row;
            row.line = ++line;
            row.path = row.input = file;
            if (!options.size.empty()) {
                row.width = std::to_string(width);
                row.height = std::to_string(height);
            }
            if (options.depth != 0) row.depth = std::to_string(options.depth);
            // In the order of the header set above, since report_text pairs fields and columns by
            // index.
            row.fields = {row.path, row.width, row.height, row.depth};
            rows.push_back(std::move(row));
        }
        return true;
    }
    Manifest manifest;
    if (!read_manifest_file(options.inputs[0], manifest, why)) return false;
    name = manifest.name;
    header = manifest.header;
    const int path = manifest_column(manifest, "path"), width = manifest_column(manifest, "width"),
              height = manifest_column(manifest, "height"), depth = manifest_column(manifest, "depth"),
              ambiguous = manifest_column(manifest, "ambiguous");
    if (path < 0) {
        why = name + ":1: the header must name a 'path' column (and 'width' and 'height' for the recorded sizes)";
        return false;
    }
    // A missing column is -1, so this holds when exactly one of the two is there.
    if ((width < 0) != (height < 0)) {
        why = name + ":1: a manifest gives both a 'width' and a 'height' column, or neither (sizes searched for)";
        return false;
    }
    // The base is empty for standard input and for a manifest named without a folder; paths are
    // then taken from the current directory.
    const fs::path base = options.inputs[0] == "-" ? fs::path() : fs::path(options.inputs[0]).parent_path();
    for (const ManifestRow &source : manifest.rows) {
        Row row;
        row.line = source.line;
        row.fields = source.fields;
        // Made to fit the header for the report only. The test below counts the source's fields,
        // so the padding does not hide a wrong count.
        row.fields.resize(header.size());
        if (source.fields.size() != header.size()) {
            row.problem =
                "has " + std::to_string(source.fields.size()) + " fields, the header " + std::to_string(header.size());
        } else if (field_of(source, path).empty()) {
            row.problem = "has no path";
        } else {
            row.path = field_of(source, path);
            const fs::path given(row.path);
            // In /data/list.csv the path "a.abic" becomes /data/a.abic; an absolute path is kept.
            row.input = (given.is_absolute() || base.empty() ? given : base / given).string();
            row.width = field_of(source, width);
            row.height = field_of(source, height);
            row.depth = field_of(source, depth);
            row.ambiguous = field_of(source, ambiguous);
        }
        rows.push_back(std::move(row));
    }
    return true;
}

// The report: the manifest's columns (the path relative to the report), then the verdict, the
// reason, the sizes found and the stream's SHA-256.
std::string report_text(const std::vector<std::string> &header, const std::vector<Row> &rows,
                        const std::vector<Outcome> &outcomes, const std::string &report) {
    // Indexes into the header, applied to every row as well, so names and values stay aligned once
    // the old report columns are left out.
    std::vector<size_t> kept;  // the manifest's columns copied
    size_t path_column = SIZE_MAX;
    for (size_t c = 0; c < header.size(); ++c) {
        if (std::find_if(kReportColumns.begin(), kReportColumns.end(),
                         [&](const char *name) { return header[c] == name; }) != kReportColumns.end())
            continue;
        if (header[c] == "path") path_column = c;
        kept.push_back(c);
    }
    const bool to_stdout = report == "-";
    const fs::path folder = to_stdout ? fs::path() : folder_of(report);
    std::string text;
    auto add_line = [&text](const std::vector<std::string> &fields) {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) text += ',';
            text += manifest_field(fields[i]);
        }
        text += '\n';
    };
    std::vector<std::string> fields;
    for (const size_t c : kept) fields.push_back(header[c]);
    fields.insert(fields.end(), kReportColumns.begin(), kReportColumns.end());
    add_line(fields);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        fields.clear();
        for (const size_t c : kept) {
            // The path is rewritten because the report may lie in another folder than the
            // manifest; checked again from there, it must still lead to the same file. On standard
            // output it is only tidied, as "lists/../a.abic" to "a.abic".
            if (c == path_column && !row.input.empty())
                fields.push_back(to_stdout ? fs::path(row.input).lexically_normal().string()
                                           : relative_to_folder(row.input, folder));
            else fields.push_back(row.fields[c]);
        }
        const Outcome &outcome = outcomes[i];
        // In the order of kReportColumns, whose names head these four fields.
        fields.insert(fields.end(), {kNames[static_cast<size_t>(outcome.verdict)].field, outcome.reason, outcome.found,
                                     outcome.sha256});
        add_line(fields);
    }
    return text;
}

}  // namespace

// The options are bound by reference and filled when `app` parses the command line, so `options`
// must outlive that parse.
CLI::App *add_check_command(CLI::App &app, CheckOptions &options) {
    CLI::App *check = app.add_subcommand(
        "check",
        "Prove every row of a CSV manifest (or every FILE, with --size) as a decode would, write no image, and "
        "report each one's verdict: exact, exact with bytes after it, not this image, not ABIC, missing or "
        "unreadable");
    check
        ->add_option("INPUT", options.inputs,
                     "One CSV manifest (.csv, or - for standard input; columns as batch reads them), or ABIC files")
        ->required();
    // Taken as text here; read_rows splits it and reports a malformed one as a usage error.
    check->add_option("--size", options.size, "The size of every FILE, as WxH (without it each size is searched for)")
        ->type_name("WxH");
    check->add_option("--depth", options.depth, "The depth of every FILE: 1 (bilevel, the default) or 4 (16 levels)")
        ->check(CLI::IsMember({1, 4}));
    check->add_flag("--probe", options.probe,
                    "Also search the size of rows whose recorded size fails, and report what was found (the "
                    "manifest is left as it is)");
    check
        ->add_option("-o,--output", options.report,
                     "Write the CSV report here, atomically, paths relative to it (default: standard output)")
        ->type_name("FILE.csv");
    check->add_option("-j,--jobs", options.threads, "Rows checked at once (default, or 0: one per core)")
        ->check(CLI::Range(0u, kMaxThreads));
    check->add_option("--shard", options.shard, "Take rows I, I+N, I+2N, ... of the manifest (I from 1)")
        ->type_name("I/N");
    check->add_option("--max-pixels", options.max_pixels, "Refuse images of more pixels than this (default 2^30)")
        ->check(CLI::PositiveNumber);
    check->add_flag("-q,--quiet", options.quiet, "Print errors only (and no summary)");
    check->add_flag("-v,--verbose", options.verbose, "Print the verdict of every row, exact ones too");
    return check;
}

// Arguments and rows are settled first, then the output is opened, the pool runs, and the report
// is written and committed last. Rows that fail do not stop the run; they only change the exit
// status.
int run_check(const CheckOptions &options) {
    Shard shard;
    std::string why;
    if (!options.shard.empty() && !parse_shard(options.shard, shard, why)) {
        report(why);
        return kExitUsage;
    }
    std::vector<std::string> header;
    std::vector<Row> all;
    std::string name;
    bool usage = false;
    if (!read_rows(options, header, all, name, usage, why)) {
        report(why);
        return usage ? kExitUsage : kExitFailed;
    }
    std::vector<Row> rows;
    // The index counts every data row, bad ones too, so runs over the same manifest with different
    // shards agree on which row belongs to which.
    for (size_t i = 0; i < all.size(); ++i)
        if (in_shard(shard, i)) rows.push_back(std::move(all[i]));

    // Compared only when the rows came from a manifest on disk: `name` is empty for files named
    // directly.
    if (options.report != "-" && name != "standard input" && !name.empty() &&
        same_file(options.report, options.inputs[0])) {
        report(options.report + ": is the manifest itself; the report would replace it (choose another name)");
        return kExitUsage;
    }
    // The report's place is taken first: a run that could not write it would be lost.
    AtomicOutput out;
    if (!out.open(options.report, why)) {
        report(display_name(options.report, false) + ": " + why);
        return kExitFailed;
    }

    const size_t total = rows.size();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    unsigned threads = options.threads != 0 ? options.threads : cores;
    // No more threads than rows, but at least one even for an empty manifest, which also keeps the
    // division below from dividing by zero.
    threads = static_cast<unsigned>(std::min<size_t>({threads, kMaxThreads, std::max<size_t>(total, 1)}));
    // Shares the cores among the rows: 8 cores and 3 rows give 3 threads, each searching with 8 /
    // 3 = 2; with more threads than cores it is 1.
    const unsigned probe_threads = std::max(1u, cores / threads);
    // Sized before the threads start and never resized, so each worker can write its own element
    // without a lock.
    std::vector<Outcome> outcomes(total);
    std::atomic<size_t> next{0}, done{0}, bad{0};
    progress_start(total, !options.quiet);
    auto worker = [&] {
        Buffers buffers;
        // Each fetch-and-add hands out an index once, so no row is checked twice, and a slow row
        // holds up only its own thread.
        for (size_t i = next++; i < total; i = next++) {
            const Row &row = rows[i];
            outcomes[i] = check_row(row, options, probe_threads, buffers);
            const Outcome &outcome = outcomes[i];
            // Bytes after an exact stream bring a warning but do not fail the row or the run.
            const bool exact = outcome.verdict == Verdict::Exact || outcome.verdict == Verdict::Trailing;
            if (!exact) ++bad;
            // Gives "list.csv:7: a.abic: " for a manifest's row and "a.abic: " for a file named
            // directly.
            const std::string where = (name.empty() ? "" : name + ":" + std::to_string(row.line) + ": ") +
                                      (row.path.empty() ? "" : row.path + ": ");
            if (!exact && !options.quiet)
                report(where + kNames[static_cast<size_t>(outcome.verdict)].one + ": " + outcome.reason);
            else if (outcome.verdict == Verdict::Trailing && !options.quiet)
                report("warning: " + where + outcome.reason);
            else if (options.verbose) report(where + outcome.reason);
            const size_t finished = ++done;
            const size_t failed = bad.load();
            progress_update(finished, finished - failed, failed);
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    // Past this point one thread is left, so the outcomes can be read without a lock.
    for (std::thread &thread : pool) thread.join();
    progress_stop();

    // Built from the rows in their own order, so the report does not depend on which thread
    // finished first.
    const std::string text = report_text(header, rows, outcomes, options.report);
    bool written = write_all(out.fd(), text.data(), text.size());
    if (!written) why = errno_text("cannot write the report");
    // Committed only after the whole text was written, so a partial report never takes the final
    // name.
    written = written && out.commit(why);
    if (!written) report(display_name(options.report, false) + ": " + why);

    std::array<size_t, kVerdicts> counts{};
    for (const Outcome &outcome : outcomes) ++counts[static_cast<size_t>(outcome.verdict)];
    if (!options.quiet) {
        std::string summary = "checked " + std::to_string(total) + (total == 1 ? " file" : " files");
        // The first count follows a colon and the later ones a comma, as in "checked 10 files: 8
        // exact, 2 missing".
        const char *joiner = ": ";
        for (size_t v = 0; v < kVerdicts; ++v) {
            if (counts[v] == 0) continue;
            summary += joiner + std::to_string(counts[v]) + " " + (counts[v] == 1 ? kNames[v].one : kNames[v].many);
            joiner = ", ";
        }
        report(summary);
    }
    // A report that could not be written fails the run even if every row was exact.
    return bad.load() == 0 && written ? kExitOk : kExitFailed;
}

}  // namespace abic_tool
