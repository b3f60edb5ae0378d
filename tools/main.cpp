// The abic command line: encode, decode and batch, parsed with CLI11.
#include <CLI/CLI.hpp>
#include <netpbm/pm.h>
#include <tiffio.h>

#include <charconv>
#include <cstdio>
#include <iostream>

#include "atomic_file.h"
#include "batch.h"
#include "convert.h"
#include "module.h"
#include "probe.h"
#include "verify.h"

using namespace abic_tool;

namespace {

// Builds the abic command line, checks the options and hands the work to one of four commands.
// main binds the options to local variables and parsing fills them; probe then leaves at once,
// while encode, decode and batch turn the shared Common into a JobOptions, load the filter module
// and run with it. Option mistakes found on the way return kExitUsage before that load. After the
// job the kernel's block counters are read and may add warnings, which leave the exit status
// alone.
constexpr const char *kVersionLine = "abic " ABIC_VERSION;

// Options that every command takes.
struct Common {
    std::string module;
    // Empty stands for "not given" here and in to; job_options then leaves the job's own default
    // in place.
    std::string dpi;
    std::string to;
    uint64_t maxPixels = kDefaultMaxPixels;
    bool invert = false;
    bool quiet = false;
    bool verbose = false;
};

// CLI11 keeps references to the fields of common, so it must outlive the parse. Several commands
// can bind the same Common because one run accepts a single command.
void add_common(CLI::App &command, Common &common, bool withTo, const char *toHelp) {
    command.add_flag("--invert", common.invert, "Swap black and white of a bilevel image (archives differ in polarity)");
    command.add_option("--dpi", common.dpi, "Resolution X[xY] in dots per inch, recorded in PNG and TIFF outputs")
        ->type_name("X[xY]");
    command.add_option("--max-pixels", common.maxPixels, "Refuse images of more pixels than this (default 2^30)")
        ->check(CLI::PositiveNumber);
    command.add_option("--module", common.module,
                       "The ABIC filter module (default: $ABIC_MODULE, else ../lib/libabic_filter.so beside abic)")
        ->type_name("PATH");
    if (withTo) command.add_option("--to", common.to, toHelp)->type_name("FORMAT");
    command.add_flag("-q,--quiet", common.quiet, "Print errors only");
    command.add_flag("-v,--verbose", common.verbose, "Print what each file became");
    command.footer(kVersionLine);
}

// "X" or "XxY": one or two positive numbers.
bool parse_pair(const std::string &text, double &x, double &y) {
    const size_t cross = text.find('x');
    auto number = [](std::string_view part, double &value) {
        const auto result = std::from_chars(part.data(), part.data() + part.size(), value);
        // The whole part must be consumed, so "300dpi" fails. The two bounds also refuse NaN and
        // infinity, which from_chars accepts as numbers.
        return result.ec == std::errc() && result.ptr == part.data() + part.size() && value > 0 && value <= 1e6;
    };
    const std::string_view all(text);
    // "300" sets both axes to 300; "300x150" gives x 300 and y 150. A second cross, as in
    // "300x150x2", stops the y number early and fails.
    if (cross == std::string::npos) return number(all, x) && number(all, y);
    return number(all.substr(0, cross), x) && number(all.substr(cross + 1), y);
}

// Unlike parse_pair, this needs the cross: a single number is no size. A number too large for
// int64_t fails; zero and negative values parse, as the range is not judged here.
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

// Returns the exit status so that a caller can report and leave in one statement. job_options
// drops it and returns false, which main turns into the same status.
int usage_error(const std::string &text) {
    report(text);
    std::fputs("Run with --help for more information.\n", stderr);
    return kExitUsage;
}

// The common options as job options; false (after a message) on a bad value.
bool job_options(const Common &common, JobOptions &job) {
    if (!common.dpi.empty() && !parse_pair(common.dpi, job.dpi.x, job.dpi.y)) {
        usage_error("--dpi " + common.dpi + ": a resolution is X or XxY, in positive dots per inch");
        return false;
    }
    if (!common.to.empty()) {
        job.to = format_from_word(common.to);
        // Unknown also stands for "no --to given" later in main, so a misspelt word has to be
        // stopped here or it would pass for a missing option.
        if (job.to == ImageFormat::Unknown) {
            usage_error("--to " + common.to + ": the formats are pbm, pgm, png, tif and abic");
            return false;
        }
    }
    job.invert = common.invert;
    job.maxPixels = common.maxPixels;
    // Quiet wins when both -q and -v are given.
    job.verbosity = common.quiet ? Verbosity::Quiet : common.verbose ? Verbosity::Verbose : Verbosity::Normal;
    return true;
}

// Warns about leftovers of the kernel's tracking: every block the module
// takes must be given back by the end of a command.
void check_kernel(const JobOptions &job) {
    if (job.verbosity == Verbosity::Quiet) return;
    const int32_t live = vxTrackLiveCount();
    const int32_t misuses = vxTrackMisuseCount();
    if (live > 0) report("warning: the module left " + std::to_string(live) + " kernel blocks allocated");
    if (misuses > 0) report("warning: the kernel saw " + std::to_string(misuses) + " memory misuses");
}

}  // namespace

int main(int argc, char **argv) {
    // Comes first, so that the cleanup is in place before a command can create a temporary file.
    temp_files_install_cleanup();
    pm_init("abic", 0);
    TIFFSetErrorHandler(nullptr);    // each file has its own handlers
    TIFFSetWarningHandler(nullptr);

    CLI::App app{std::string(kVersionLine) + ": encode and decode raw ABIC streams (bilevel and 16-level images)",
                 "abic"};
    app.set_version_flag("--version", kVersionLine);
    // Exactly one command per run; the shared variables below rely on it.
    app.require_subcommand(1);
    app.footer(kVersionLine);

    Common common;
    std::string input, output;
    // 0 means that --depth was not given; it cannot be typed, since the check admits 1 and 4.
    int depth = 0;

    CLI::App *encode = app.add_subcommand(
        "encode", "Encode an image (PBM, PGM, PPM, PAM, PNG or TIFF, recognised by its content) as an ABIC file");
    encode->add_option("INPUT", input, "Image file, or - for standard input")->required();
    encode->add_option("OUTPUT", output, "ABIC file, or - for standard output")->required();
    encode->add_option("--depth", depth,
                       "1 (bilevel) or 4 (16 levels); default: 1 for a bilevel image, 4 for gray or colour")
        ->check(CLI::IsMember({1, 4}));
    add_common(*encode, common, true, "Format of standard output: abic");

    std::string size;
    int64_t width = -1, height = -1;
    CLI::App *decode = app.add_subcommand(
        "decode", "Decode an ABIC file; OUTPUT's extension (.pbm .pgm .png .tif .tiff) gives the format");
    decode->add_option("INPUT", input, "ABIC file, or - for standard input")->required();
    decode->add_option("OUTPUT", output, "Image file, or - for standard output (with --to)")->required();
    CLI::Option *widthOption = decode->add_option("--width", width, "Image width in pixels");
    CLI::Option *heightOption = decode->add_option("--height", height, "Image height in pixels");
    CLI::Option *sizeOption = decode->add_option("--size", size, "Image size, as WxH")->type_name("WxH");
    // With these exclusions parse_size can write into width and height without overriding a value
    // the user gave separately.
    sizeOption->excludes(widthOption)->excludes(heightOption);
    decode->add_option("--depth", depth, "1 (bilevel, the default) or 4 (16 levels)")->check(CLI::IsMember({1, 4}));
    add_common(*decode, common, true, "Format of standard output: pbm, pgm, png or tif");
    VerifyFlags verifyFlags;
    add_verify_options(*decode, verifyFlags);

    BatchOptions batch;
    std::string batchTo;
    CLI::App *batchCommand = app.add_subcommand(
        "batch", "Convert the files a CSV manifest lists: header 'path,width,height,depth' decodes ABIC files "
                 "(depth may be empty for 1), header 'path' encodes images; paths are relative to the manifest");
    batchCommand->add_option("MANIFEST", batch.manifest, "CSV manifest, or - for standard input")->required();
    batchCommand->add_option("--out-dir", batch.outDir, "Folder for the outputs, made if missing")->required();
    batchCommand->add_option("-j,--jobs", batch.threads, "Files converted at once (default: one per core)")
        ->check(CLI::Range(1u, 256u));
    add_common(*batchCommand, common, true, "Output format: pbm, pgm, png, tif (decoding; default png) or abic");
    add_verify_options(*batchCommand, verifyFlags);

    ProbeOptions probeOptions;
    CLI::App *probe = add_probe_command(app, probeOptions);
    probe->footer(kVersionLine);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // CLI11 throws for --help and --version too; exit prints their text and returns 0. Its
        // various non-zero codes are folded into the one usage status.
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }

    // probe takes neither the Common options nor the module loaded below, so a missing module does
    // not stop it.
    if (probe->parsed()) return run_probe(probeOptions);

    JobOptions job;
    if (!job_options(common, job)) return kExitUsage;
    job.depth = depth;
    job.verify = !verifyFlags.noVerify;
    job.salvage = verifyFlags.salvage;
    const bool isBatch = batchCommand->parsed();
    if (decode->parsed()) {
        if (!size.empty() && !parse_size(size, width, height))
            return usage_error("--size " + size + ": a size is WxH, as in 1728x2376");
        // Asks whether the options were given instead of looking at their values; one of the two
        // alone is not enough.
        if (size.empty() && (widthOption->count() == 0 || heightOption->count() == 0))
            return usage_error(input + ": decoding needs the image's size (--size WxH, or --width and --height)");
        job.width = width;
        job.height = height;
    }
    // A --to that names the output's real format is accepted as harmless; another one is refused
    // rather than ignored.
    if (encode->parsed() && job.to != ImageFormat::Unknown && job.to != ImageFormat::Abic)
        return usage_error("--to " + common.to + ": encoding writes ABIC files (--to abic)");
    if (job.verbosity != Verbosity::Quiet && job.dpi.x > 0) {
        // Works out the output format before anything is written: batch without --to counts as
        // PNG, standard output goes by --to, and a named file by its extension. So decoding to
        // page.pgm with --dpi 300 prints the note, and to page.png does not.
        const ImageFormat written = encode->parsed() ? ImageFormat::Abic
                                    : isBatch          ? (job.to == ImageFormat::Unknown ? ImageFormat::Png : job.to)
                                    : output == "-"    ? job.to
                                                       : format_from_name(output);
        if (written == ImageFormat::Abic || written == ImageFormat::Pbm || written == ImageFormat::Pgm)
            report(std::string("note: --dpi is not recorded: ") + format_extension(written) +
                   " files carry no resolution");
    }

    LoadedModule module;
    std::string why;
    // Loaded after the option checks, so their mistakes are reported even where no module is
    // installed.
    if (!module.load(common.module, why)) {
        report(why);
        return kExitFailed;
    }

    int status;
    if (isBatch) {
        batch.to = job.to;
        batch.job = job;
        status = run_batch(module.get(), batch);
    } else {
        std::string error;
        status = encode->parsed() ? encode_file(module.get(), input, output, job, error)
                                  : decode_file(module.get(), input, output, job, error);
        if (status != kExitOk) {
            report(error);
            // The file functions can find usage mistakes of their own; these get the same hint as
            // usage_error prints.
            if (status == kExitUsage) std::fputs("Run with --help for more information.\n", stderr);
        }
    }
    // Has to follow the job, or blocks still in use would count as left over. The module object is
    // still alive here, as it lasts until main returns.
    check_kernel(job);
    return status;
}
