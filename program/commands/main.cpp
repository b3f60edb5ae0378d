// The abic command line: encode, decode and batch, parsed with CLI11.
#include <CLI/CLI.hpp>
#include <netpbm/pm.h>
#include <tiffio.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "program/commands/batch.h"
#include "program/commands/check.h"
#include "program/commands/convert.h"
#include "program/commands/encode_pages.h"
#include "program/commands/manifest_writer.h"
#include "program/commands/probe.h"
#include "program/commands/verify.h"
#include "program/files/atomic_output.h"
#include "program/files/live_files.h"
#include "program/module_host/module.h"

using namespace abic_tool;

namespace {

// Builds one CLI11 parser for the five commands and runs the one given. Options are bound by
// reference to locals of main, several of them shared by encode, decode and batch, so their values
// are there once parse returns. probe and check then run from their own option structs and leave
// at once. For the others the shared options become a JobOptions, combinations the parser cannot
// judge are refused, and only then is the module loaded. A batch writes its own lists, while for
// encode and decode main writes the manifest and checksums afterwards. The command's exit status
// becomes the program's.
constexpr const char *kVersionLine = "abic " ABIC_VERSION;

// Options that every command takes.
struct SharedOptions {
    std::string module;
    std::string dpi;
    std::string to;
    uint64_t max_pixels = kDefaultMaxPixels;
    bool invert = false;
    bool quiet = false;
    bool verbose = false;
};

// A whole number of 1 or more, said in words when it is not.
const CLI::Validator kPositiveCount(
    [](std::string &text) {
        uint64_t value = 0;
        // from_chars stops at the first character that is no digit, so "12k" parses as 12 with
        // text left over and is refused by the pointer test. It takes no sign, and a number too
        // large for 64 bits sets result.ec.
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value == 0)
            return std::string("must be a whole number of 1 or more");
        // An empty string is how a CLI11 validator says the value is good; other text becomes the
        // parse error.
        return std::string();
    },
    "N");

// CLI11 keeps references to the fields of `shared`, so it must outlive the parse. main passes the
// same struct for encode, decode and batch; the help texts are parameters because --dpi and --to
// mean something different to each.
void add_shared_options(CLI::App &command, SharedOptions &shared, bool with_to, const char *to_help,
                        const char *dpi_help) {
    command.add_flag("--invert", shared.invert,
                     "Swap black and white of a bilevel image (archives differ in polarity)");
    command.add_option("--dpi", shared.dpi, dpi_help)->type_name("X[xY]");
    command.add_option("--max-pixels", shared.max_pixels, "Refuse images of more pixels than this (default 2^30)")
        ->check(kPositiveCount);
    command
        .add_option("--module", shared.module,
                    "The ABIC filter module (default: $ABIC_MODULE, else ../lib/libabic_filter.so beside abic)")
        ->type_name("PATH");
    if (with_to) command.add_option("--to", shared.to, to_help)->type_name("FORMAT");
    command.add_flag("-q,--quiet", shared.quiet, "Print errors only");
    command.add_flag("-v,--verbose", shared.verbose, "Print what each file became");
    command.footer(kVersionLine);
}

// "X" or "XxY": one or two positive numbers.
bool parse_pair(const std::string &text, double &x, double &y) {
    const size_t cross = text.find('x');
    auto number = [](std::string_view part, double &value) {
        const auto result = std::from_chars(part.data(), part.data() + part.size(), value);
        // Both comparisons are false for "nan" and the upper one for "inf", which from_chars would
        // otherwise accept.
        return result.ec == std::errc() && result.ptr == part.data() + part.size() && value >= 1 && value <= 1e6;
    };
    const std::string_view all(text);
    // One number serves both directions: "200" gives x = 200 and y = 200, while "204x196" is cut
    // at the 'x' into 204 and 196. "200x" fails, because the empty second part is no number.
    if (cross == std::string::npos) return number(all, x) && number(all, y);
    return number(all.substr(0, cross), x) && number(all.substr(cross + 1), y);
}

// Needs both numbers, unlike parse_pair: "1728x2376" gives width 1728 and height 2376, and "1728"
// alone is refused. Only the form is checked here, not the range. On failure `width` may already
// be changed, so a caller must stop on false.
bool parse_size(const std::string &text, int64_t &width, int64_t &height) {
    const size_t cross = text.find('x');
    if (cross == std::string::npos) return false;
    auto number = [](std::string_view part, int64_t &value) {
        const auto result = std::from_chars(part.data(), part.data() + part.size(), value);
        return result.ec == std::errc() && result.ptr == part.data() + part.size();
    };
    const std::string_view all(text);
    return number(all.substr(0, cross), width) && number(all.substr(cross + 1), height);
}

constexpr const char *kChecksumsHelp =
    "Write the SHA-256 of every file written, as a BagIt payload manifest and sha256sum -c read it "
    "('HASH  PATH', paths relative to it)";

constexpr const char *kDpiHelp =
    "Resolution X[xY] in dots per inch (1 to 1000000), recorded in PNG and TIFF outputs; sets the page size of PDF "
    "outputs (default 200)";
constexpr const char *kBatchDpiHelp =
    "Resolution X[xY] in dots per inch (1 to 1000000), recorded in PNG and TIFF outputs; sets the page size of PDF "
    "outputs (default 200); encoding: PDF pages that are not one image are rendered at it (default 300)";

// Returns the status as well as printing, so that main can write `return usage_error(...)`.
// job_options drops that value and returns false, upon which main returns kExitUsage itself.
int usage_error(const std::string &text) {
    report(text);
    std::fputs("Run with --help for more information.\n", stderr);
    return kExitUsage;
}

// The shared options as job options; false (after a message) on a bad value.
bool job_options(const SharedOptions &shared, const char *formats, JobOptions &job) {
    // An empty string stands for an option not given and leaves the default in `job`. parse_pair
    // may have stored x before it fails on y, which does no harm as main gives up on false.
    if (!shared.dpi.empty() && !parse_pair(shared.dpi, job.dpi.x, job.dpi.y)) {
        usage_error("--dpi " + shared.dpi + ": a resolution is X or XxY, from 1 to 1000000 dots per inch");
        return false;
    }
    if (!shared.to.empty()) {
        job.to = format_from_word(shared.to);
        // Unknown is also what job.to holds without --to, so a word that is no format must be
        // refused here or it would pass for a missing option.
        if (job.to == ImageFormat::Unknown) {
            usage_error("--to " + shared.to + ": the formats are " + formats);
            return false;
        }
    }
    job.invert = shared.invert;
    job.max_pixels = shared.max_pixels;
    // --quiet wins when both flags are given.
    job.verbosity = shared.quiet ? Verbosity::Quiet : shared.verbose ? Verbosity::Verbose : Verbosity::Normal;
    return true;
}

// Warns about leftovers of the kernel's tracking: every block the module
// takes must be given back by the end of a command.
void check_kernel(const JobOptions &job) {
    if (job.verbosity == Verbosity::Quiet) return;
    // Both counts are read once the command is over, and a count above zero only warns: the exit
    // status stays what the command returned.
    const int32_t live = vxTrackLiveCount();
    const int32_t misuses = vxTrackMisuseCount();
    if (live > 0) report("warning: the module left " + std::to_string(live) + " kernel blocks allocated");
    if (misuses > 0) report("warning: the kernel saw " + std::to_string(misuses) + " memory misuses");
}

}  // namespace

int main(int argc, char **argv) {
    temp_files_install_cleanup();
    // Netpbm wants pm_init before its other functions; the name given is the one its messages
    // carry.
    pm_init("abic", 0);
    // These handlers are global to the process; null ones keep libtiff from printing to standard
    // error by itself.
    TIFFSetErrorHandler(nullptr);  // each file has its own handlers
    TIFFSetWarningHandler(nullptr);

    CLI::App app{std::string(kVersionLine) + ": encode and decode raw ABIC streams (bilevel and 16-level images)",
                 "abic"};
    app.set_version_flag("--version", kVersionLine);
    // Exactly one command per run. The locals below that several commands bind therefore hold
    // values from that one command only.
    app.require_subcommand(1);
    app.footer(kVersionLine);
    // Looks at the first word before CLI11 does, to name a mistyped command in a plain message.
    // Words that start with '-' pass, so --help and --version still reach the parser. The list is
    // kept by hand: a new subcommand must be added here too, or it is refused before parsing.
    if (argc > 1 && argv[1][0] != '-' && std::strcmp(argv[1], "encode") != 0 && std::strcmp(argv[1], "decode") != 0 &&
        std::strcmp(argv[1], "batch") != 0 && std::strcmp(argv[1], "probe") != 0 && std::strcmp(argv[1], "check") != 0)
        return usage_error(std::string(argv[1]) +
                           ": no such command (the commands are encode, decode, batch, probe and check)");

    SharedOptions shared;
    std::string input, output;
    // 0 means --depth was not given, since the IsMember checks let only 1 and 4 through;
    // JobOptions reads 0 as "from the image" when encoding and as 1 when decoding.
    int depth = 0;
    bool force = false, threshold = false;

    std::string page_list, manifest_out, checksums_out;
    CLI::App *encode = app.add_subcommand(
        "encode", "Encode an image (PBM, PGM, PPM, PAM, PNG, TIFF or PDF, recognised by its content) as an ABIC file");
    encode->add_option("INPUT", input, "Image file or PDF, or - for standard input")->required();
    encode
        ->add_option("OUTPUT", output,
                     "ABIC file, or - for standard output; a page number in it (fax-%03d.abic, from 1) writes "
                     "every page of a multi-page input")
        ->required();
    encode->add_option("--page", page_list, "The pages to encode, counting from 1: a list with ranges, as in 2-5,7")
        ->type_name("LIST");
    encode
        ->add_option("--manifest", manifest_out,
                     "Write the CSV manifest of the files written (path,width,height,depth[,dpi]), paths "
                     "relative to it")
        ->type_name("FILE.csv");
    encode->add_option("--checksums", checksums_out, kChecksumsHelp)->type_name("FILE");
    encode
        ->add_option("--depth", depth,
                     "1 (bilevel) or 4 (16 levels); default: 1 for a bilevel image, 4 for gray or colour")
        ->check(CLI::IsMember({1, 4}));
    encode->add_flag("--force", force, "Write the stream even under an image's name (.png, .pbm, ...)");
    add_shared_options(*encode, shared, true, "Format of standard output: abic",
                       "The resolution X[xY] PDF pages that are not one image are rendered at (default 300); not "
                       "recorded: ABIC files carry no resolution");

    std::string size;
    int64_t width = -1, height = -1;
    CLI::App *decode = app.add_subcommand(
        "decode",
        "Decode an ABIC file; OUTPUT's extension (.pbm .pgm .pnm .pam .png .tif .tiff .pdf) gives the format");
    decode->add_option("INPUT", input, "ABIC file, or - for standard input")->required();
    decode->add_option("OUTPUT", output, "Image file, or - for standard output, a device or a fifo (with --to)")
        ->required();
    // The option pointers are kept for two uses: the exclusion below, and count() after the parse,
    // which tells whether an option was given whatever its value.
    CLI::Option *width_option = decode->add_option("--width", width, "Image width in pixels");
    CLI::Option *height_option = decode->add_option("--height", height, "Image height in pixels");
    CLI::Option *size_option = decode->add_option("--size", size, "Image size, as WxH")->type_name("WxH");
    // --size next to --width or --height is a parse error, so the size has a single source.
    // --width and --height still go together.
    size_option->excludes(width_option)->excludes(height_option);
    decode->add_option("--depth", depth, "1 (bilevel, the default) or 4 (16 levels)")->check(CLI::IsMember({1, 4}));
    decode->add_flag("--threshold", threshold, "Allow a 16-level image to be written as PBM, thresholded at half");
    decode->add_option("--checksums", checksums_out, kChecksumsHelp)->type_name("FILE");
    add_shared_options(*decode, shared, true,
                       "Format of standard output (or OUTPUT's, when it agrees): pbm, pgm, pnm, pam, png, tif or pdf",
                       kDpiHelp);
    VerifyFlags verify_flags;
    add_verify_options(*decode, verify_flags);

    BatchOptions batch;
    std::string batch_to;
    CLI::App *batch_command = app.add_subcommand(
        "batch",
        "Convert the files a CSV manifest lists: header 'path,width,height,depth' (and an optional 'dpi') "
        "decodes ABIC files (depth may be empty for 1), header 'path' encodes images and PDFs; paths are relative to "
        "the manifest");
    batch_command->add_option("MANIFEST", batch.manifest, "CSV manifest, or - for standard input")->required();
    std::string shard;
    CLI::Option *out_dir_option =
        batch_command->add_option("--out-dir", batch.out_dir, "Folder for the outputs, made if missing");
    // --into and --out-dir exclude each other here; that one of them must be there is checked
    // after the parse, since neither can be marked required alone.
    batch_command
        ->add_option("--into", batch.into,
                     "Decode every row, in order, into one document: a multi-page TIFF (.tif) or a PDF (.pdf, "
                     "pages sized by the dpi column, else --dpi, else 200 dpi); a failing row fails it. With "
                     "%{document} in it ('out/%{document}.pdf'), one document for each value of the document "
                     "column, pages in page-column order, each failing alone")
        ->type_name("DOCUMENT")
        ->excludes(out_dir_option);
    batch_command
        ->add_option("--manifest", batch.manifest_out,
                     "Encoding: write the CSV manifest of the ABIC files written, paths relative to it")
        ->type_name("FILE.csv");
    batch_command->add_option("--checksums", batch.checksums, kChecksumsHelp)->type_name("FILE");
    batch_command->add_option("--shard", shard, "Take rows I, I+N, I+2N, ... of the manifest (I from 1)")
        ->type_name("I/N");
    batch_command
        ->add_option(
            "-j,--jobs", batch.threads,
            "Files converted at once (default, or 0: one per core), while as many finished ones are flushed to disk; "
            "with --into, rows decoded at once")
        ->check(CLI::Range(0u, 256u));
    batch_command->add_flag("--skip-existing", batch.skip_existing,
                            "Leave rows whose output exists (outputs are atomic: an existing one is complete)");
    batch_command->add_flag("--threshold", threshold,
                            "Allow 16-level images to be written as PBM, thresholded at half");
    batch_command->add_option("--depth", depth, "Encoding: 1 (bilevel) or 4 (16 levels) for every image")
        ->check(CLI::IsMember({1, 4}));
    add_shared_options(*batch_command, shared, true,
                       "Output format: pbm, pgm, pnm, pam, png, tif, pdf (decoding; default png) or abic (encoding)",
                       kBatchDpiHelp);
    add_verify_options(*batch_command, verify_flags);
    // Bound straight into batch.job, which main later replaces as a whole; the value has to be
    // carried over before that.
    batch_command
        ->add_option("--ambiguous-depth", batch.job.ambiguous_depth,
                     "Decoding: a stream that reads as a 16-level W x H and a bilevel W x 4H image alike is taken at "
                     "this depth (default: such a row fails, naming both)")
        ->check(CLI::IsMember({1, 4}));

    ProbeOptions probe_options;
    CLI::App *probe = add_probe_command(app, probe_options);
    probe->footer(kVersionLine);
    CheckOptions check_options;
    CLI::App *check = add_check_command(app, check_options);
    check->footer(kVersionLine);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // CLI11 throws for --help and --version too, with exit code 0, and app.exit prints their
        // text. Real errors go through usage_error instead, so they look like main's own and end
        // in kExitUsage rather than in one of CLI11's codes.
        if (e.get_exit_code() == 0) return app.exit(e) == 0 ? kExitOk : kExitUsage;  // --help, --version
        return usage_error(e.what());
    }

    // Both commands return before any shared option is looked at and before main loads the module.
    if (probe->parsed()) return run_probe(probe_options);
    if (check->parsed()) return run_check(check_options);

    JobOptions job;
    // The list of formats serves only the error message; whether the chosen command can write the
    // format is not decided in job_options.
    if (!job_options(shared,
                     encode->parsed()   ? "abic"
                     : decode->parsed() ? "pbm, pgm, pnm, pam, png, tif and pdf"
                                        : "pbm, pgm, pnm, pam, png, tif, pdf and abic",
                     job))
        return kExitUsage;
    // Copied whichever command ran: an option the command does not have was never set and still
    // holds its default, as `force` does for decode and batch.
    job.depth = depth;
    job.force = force;
    job.threshold = threshold;
    job.verify = !verify_flags.no_verify;
    job.salvage = verify_flags.salvage;
    const bool is_batch = batch_command->parsed();
    if (is_batch && batch.out_dir.empty() && batch.into.empty())
        return usage_error("batch: --out-dir DIR says where the outputs go (or --into DOCUMENT makes one document)");
    if (is_batch && !shard.empty()) {
        std::string why;
        if (!parse_shard(shard, batch.shard, why)) return usage_error(why);
    }
    if (encode->parsed() && !manifest_out.empty() && output == "-")
        return usage_error("--manifest lists the files written, and standard output is none");
    // Concerns encode and decode only. batch leaves `output` and checksums_out empty and keeps its
    // own path in batch.checksums.
    if (!checksums_out.empty() && output == "-")
        return usage_error("--checksums lists the files written, and standard output is none");
    if (decode->parsed()) {
        if (!size.empty() && !parse_size(size, width, height))
            return usage_error("--size " + size + ": a size is WxH, as in 1728x2376");
        // Without --size both numbers must be given. count() is asked rather than the value, so
        // the -1 the variables start with needs no special meaning here.
        if (size.empty() && (width_option->count() == 0 || height_option->count() == 0))
            return usage_error(input + ": decoding needs the image's size (--size WxH, or --width and --height)");
        job.width = width;
        job.height = height;
        // A file name and --to may both state the format if they agree: "page.png" with --to png
        // passes, with --to tif it is refused. Standard output and paths for which is_written_into
        // holds are exempt, as their names need not tell a format.
        if (output != "-" && job.to != ImageFormat::Unknown && !is_written_into(output) &&
            format_from_name(output) != job.to)
            return usage_error(output + ": --to " + shared.to + " names another format than the file name; " +
                               "give one or make them agree");
    }
    // batch is left out because it never sets `output` and has no single output stream.
    if ((encode->parsed() || decode->parsed()) && output == "-" && ::isatty(STDOUT_FILENO) == 1)
        return usage_error("standard output is a terminal; redirect it to a file or a pipe");
    if (encode->parsed() && job.to != ImageFormat::Unknown && job.to != ImageFormat::Abic)
        return usage_error("--to " + shared.to + ": encoding writes ABIC files (--to abic)");
    // Gives a note and never fails the command. `written` is the format the output will have: ABIC
    // for encode; for a batch the extension of --into, else --to, else PNG; for decode --to or the
    // file name. A batch with --to pbm --dpi 300 gets the note, one without --to does not. An
    // Unknown format stays silent, as there is nothing to name.
    if (job.verbosity != Verbosity::Quiet && job.dpi.x > 0) {
        const ImageFormat written = encode->parsed()                  ? ImageFormat::Abic
                                    : is_batch && !batch.into.empty() ? format_from_name(batch.into)
                                    : is_batch      ? (job.to == ImageFormat::Unknown ? ImageFormat::Png : job.to)
                                    : output == "-" ? job.to
                                                    : format_from_name(output);
        if (written != ImageFormat::Png && written != ImageFormat::Tiff && written != ImageFormat::Pdf &&
            written != ImageFormat::Unknown)
            report(std::string("note: --dpi is not recorded: ") + format_extension(written) +
                   " files carry no resolution" +
                   (written == ImageFormat::Abic ? " (it is the resolution PDF pages are rendered at)" : ""));
    }

    // Loaded only after the checks above, so a wrong command line is reported as such even where
    // the module cannot be found. It lives to the end of main and so is still there when
    // check_kernel reads the counts.
    LoadedModule module;
    std::string why;
    if (!module.load(shared.module, why)) {
        report(why);
        return kExitFailed;
    }

    int status;
    if (is_batch) {
        batch.to = job.to;
        // Must come before the next assignment, which overwrites all of batch.job; the other way
        // round --ambiguous-depth would be lost and fall back to 0.
        job.ambiguous_depth = batch.job.ambiguous_depth;
        batch.job = job;
        status = run_batch(module.get(), batch);
    } else {
        std::string error;
        std::vector<WrittenFile> written;
        ChecksumList checksums;
        // The pointer stays null without --checksums, and nothing is collected then. `job`
        // outlives this list, so code after the block must not follow the pointer; check_kernel
        // reads only the verbosity.
        if (!checksums_out.empty()) job.checksums = &checksums;
        status = encode->parsed()
                     ? encode_pages(module.get(), input, output, job, page_list, OutputNaming::Typed, written, error)
                     : decode_file(module.get(), input, output, job, error);
        std::string manifest_why;
        // A failed page does not stop the others, so encoding can fail and still have written
        // files. If page 2 of 3 fails, the manifest lists pages 1 and 3 and the status stays a
        // failure; if nothing was written, no manifest is made. decode_file is not given
        // `written`, and decode has no --manifest.
        const bool any_written = status == kExitOk || !written.empty();
        // Comes before the checksums are written, because the manifest is handed the same list and
        // can be entered in it.
        if (!manifest_out.empty() && any_written &&
            !write_manifest(manifest_out, written, manifest_why, nullptr,
                            checksums_out.empty() ? nullptr : &checksums)) {
            // `error` holds one message, printed at the end. If the command already failed, its
            // message is kept there and this one is reported at once. The test has to come before
            // `status` is raised below, and std::max never lowers the status the command gave.
            if (status == kExitOk) error = manifest_out + ": " + manifest_why;
            else report(manifest_out + ": " + manifest_why);
            status = std::max(status, kExitFailed);
        }
        // An empty list means no file was recorded, and then no checksum file is made.
        if (!checksums_out.empty() && !checksums.empty() && !write_checksums(checksums_out, checksums, manifest_why)) {
            if (status == kExitOk) error = checksums_out + ": " + manifest_why;
            else report(checksums_out + ": " + manifest_why);
            status = std::max(status, kExitFailed);
        }
        if (status != kExitOk) {
            report(error);
            // The same hint usage_error gives, for usage errors that only encode_pages or
            // decode_file could find, such as an output name without a page number for several
            // pages.
            if (status == kExitUsage) std::fputs("Run with --help for more information.\n", stderr);
        }
    }
    check_kernel(job);
    return status;
}
