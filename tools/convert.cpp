// Encoding an image file to ABIC and decoding an ABIC file to an image, with every failure named in words.
#include "convert.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "Abic_Status.h"
#include "atomic_file.h"
#include "host.h"
#include "verify.h"

namespace abic_tool {
namespace {

// ABIC files are read whole with a 32-bit count into a signed 32-bit size.
constexpr uint64_t kMaxAbicFileBytes = (uint64_t{1} << 31) - 1;

// The size of what was written so far to an open file.
uint64_t written_size(int fd) {
    // Must be asked before commit(), which closes the descriptor. The 0 on failure does no harm,
    // as the figure only goes into the verbose report.
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

std::string depth_words(int32_t depth) { return depth == 1 ? "bilevel" : "16-level"; }

}  // namespace

// Messages are built from this name, so a user who piped data in reads "standard input" and not
// the path of the spooled copy.
std::string display_name(const std::string &path, bool isInput) {
    if (path == "-") return isInput ? "standard input" : "standard output";
    return path;
}

namespace {

// Opens the output's temporary file and, for standard input, spools it to a
// file (the filters seek); `source` is then the file to read.
bool open_job_files(const std::string &input, const std::string &output, AtomicOutput &out,
                    TempFile &spooled, std::string &source, std::string &error) {
    std::string why;
    // The output comes first, so a folder that cannot be written to is reported before all of
    // standard input is read. On failure, the caller's guards remove whatever was created.
    if (!out.open(output, why)) {
        error = display_name(output, false) + ": " + why;
        return false;
    }
    source = input;
    if (input == "-") {
        if (!spool_stdin(spooled, why)) {
            error = display_name(input, true) + ": " + why;
            return false;
        }
        // This path is good only while the caller keeps spooled alive and has not removed it.
        source = spooled.path();
    }
    return true;
}

}  // namespace

int encode_file(const VxModule &module, const std::string &input, const std::string &output,
                const JobOptions &options, std::string &error) {
    const std::string inName = display_name(input, true);
    const std::string outName = display_name(output, false);
    std::string why;

    // Both are guards: every early return below removes the temporary files and leaves an existing
    // target untouched.
    AtomicOutput out;
    TempFile spooled;
    std::string source;
    if (!open_job_files(input, output, out, spooled, source, error)) return kExitFailed;
    Raster image;
    if (!read_image(source, options.maxPixels, image, why)) {
        error = inName + ": " + why;
        return kExitFailed;
    }
    // The pixels are in memory by now, so the spooled copy can go early. For a named input there
    // is nothing to remove.
    spooled.remove();
    // A depth of 0 keeps the one the image was read with, which is why the check on invert has to
    // wait until after reading.
    const int32_t depth = options.depth != 0 ? options.depth : image.depth;
    if (options.invert && depth != 1) {
        error = inName + ": --invert swaps black and white of bilevel images, and this one is saved at depth 4 "
                         "(--depth 1 makes it bilevel)";
        return kExitUsage;
    }
    if (!size_is_codable(static_cast<uint64_t>(image.width), static_cast<uint64_t>(image.height), depth,
                         options.maxPixels, why)) {
        error = inName + ": " + why;
        return kExitFailed;
    }

    int32_t status;
    {
        // The inner block ends the diversion before commit(), which copies the finished stream to
        // the real standard output.
        StdoutToStderr divert(out.to_stdout() && options.divertModuleOutput);
        status = host_save_abic(module, image, depth, options.invert, out.temp_path());
    }
    // Told apart from the other failures because the cause is the image, so the message names the
    // input; the rest name the output.
    if (status == abic::StatusEncodeFailed) {
        error = inName + ": the ABIC stream would be longer than the uncompressed image; ABIC cannot store "
                         "this image";
        return kExitFailed;
    }
    if (status != abic::StatusOk) {
        error = outName + ": cannot save the ABIC stream (" + status_text(status) + ")";
        return kExitFailed;
    }
    const uint64_t streamBytes = written_size(out.fd());
    if (!out.commit(why)) {
        error = outName + ": " + why;
        return kExitFailed;
    }
    if (options.verbosity == Verbosity::Verbose) {
        const uint64_t planes = plane_data_bytes(static_cast<uint64_t>(image.width),
                                                 static_cast<uint64_t>(image.height), depth);
        // The stream's share of the raw planes: 2500 bytes for planes of 10000 print as 25.0%. An
        // empty plane size prints 0.0% instead of dividing by zero.
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.1f%%", planes > 0 ? 100.0 * static_cast<double>(streamBytes) / static_cast<double>(planes) : 0.0);
        report(inName + ": " + std::to_string(image.width) + " x " + std::to_string(image.height) + " " +
               depth_words(depth) + " -> " + outName + ": " + std::to_string(streamBytes) + " bytes (" + ratio +
               " of the uncompressed planes)");
    }
    return kExitOk;
}

int decode_file(const VxModule &module, const std::string &input, const std::string &output,
                const JobOptions &options, std::string &error) {
    const std::string inName = display_name(input, true);
    const std::string outName = display_name(output, false);
    const int32_t depth = options.depth != 0 ? options.depth : 1;
    std::string why;

    // For a named output the extension alone decides, and options.to is not consulted; only
    // standard output needs it.
    const ImageFormat format = output == "-" ? options.to : format_from_name(output);
    if (output == "-" && format == ImageFormat::Unknown) {
        error = "standard output: --to pbm|pgm|png|tif says which format to write";
        return kExitUsage;
    }
    if (format == ImageFormat::Abic) {
        error = outName + ": decoding writes images, not ABIC files (.pbm, .pgm, .png, .tif or .tiff)";
        return kExitUsage;
    }
    if (format == ImageFormat::Unknown) {
        error = outName + ": the name does not say which format to write (.pbm, .pgm, .png, .tif or .tiff)";
        return kExitUsage;
    }
    // Has to precede the casts below: as an unsigned 64-bit value, a width of -1 would turn into
    // an enormous positive one.
    if (options.width < 1 || options.height < 1) {
        error = inName + ": an image of " + std::to_string(options.width) + " x " + std::to_string(options.height) +
                " pixels cannot be (width and height must be 1 or more)";
        return kExitUsage;
    }
    if (options.invert && depth != 1) {
        error = inName + ": --invert swaps black and white of bilevel images, not of 16-level ones";
        return kExitUsage;
    }
    // Checked while the sizes are still 64 bits wide, before any output is opened and before they
    // are narrowed for raster_allocate.
    if (!size_is_codable(static_cast<uint64_t>(options.width), static_cast<uint64_t>(options.height), depth,
                         options.maxPixels, why)) {
        error = inName + ": " + why;
        return kExitFailed;
    }

    AtomicOutput out;
    TempFile spooled;
    std::string source;
    if (!open_job_files(input, output, out, spooled, source, error)) return kExitFailed;
    struct stat info {};
    // Looks at source, not input, so a spooled standard input passes through the same checks as a
    // named file.
    if (::stat(source.c_str(), &info) != 0) {
        error = inName + ": cannot open: " + std::strerror(errno);
        return kExitFailed;
    }
    if (!S_ISREG(info.st_mode)) {
        error = inName + ": is not a regular file";
        return kExitFailed;
    }
    if (info.st_size == 0) {
        error = inName + ": is empty; an ABIC stream has at least 2 bytes";
        return kExitFailed;
    }
    // The limit itself still passes: 2147483647 bytes are accepted, 2147483648 are not.
    if (static_cast<uint64_t>(info.st_size) > kMaxAbicFileBytes) {
        error = inName + ": is 2 GiB or more; ABIC files that large cannot be loaded";
        return kExitFailed;
    }
    // stat() succeeds on a file that may not be read, so it is opened once here to give the
    // system's own reason rather than a load status.
    if (std::FILE *probe = std::fopen(source.c_str(), "rb")) {
        std::fclose(probe);
    } else {
        error = inName + ": cannot open: " + std::strerror(errno);
        return kExitFailed;
    }

    Raster image;
    // The raster takes its size and depth from the options and must exist before loading, since
    // host_load_abic fills it.
    if (!raster_allocate(image, static_cast<int32_t>(options.width), static_cast<int32_t>(options.height), depth,
                         why)) {
        error = inName + ": " + why;
        return kExitFailed;
    }
    int32_t status;
    {
        StdoutToStderr divert(out.to_stdout() && options.divertModuleOutput);
        status = host_load_abic(module, source, image);
    }
    if (status != abic::StatusOk) {
        error = inName + ": cannot load the ABIC stream (" + status_text(status) + ")";
        return kExitFailed;
    }
    std::string checkError;
    // Runs on the pixels as loaded, so it has to stay ahead of the inversion, and it reads source
    // again, so the spooled copy must still exist.
    const int checked = options.verify ? verify_decoded(source, inName, image, options, checkError) : kExitOk;
    // With salvage, a failed check does not stop the work: the image is still written, and the
    // failure is kept for the end.
    if (checked != kExitOk && !options.salvage) {
        error = checkError;
        return checked;
    }
    spooled.remove();
    if (options.invert) raster_invert(image);
    if (!write_image(format, image, options.dpi, out.fd(), out.temp_path(), why)) {
        error = outName + ": " + why;
        return kExitFailed;
    }
    const uint64_t outBytes = written_size(out.fd());
    if (!out.commit(why)) {
        error = outName + ": " + why;
        return kExitFailed;
    }
    if (options.verbosity == Verbosity::Verbose)
        report(inName + ": " + std::to_string(info.st_size) + " bytes -> " + outName + ": " +
               std::to_string(image.width) + " x " + std::to_string(image.height) + " " + depth_words(depth) + " " +
               format_extension(format) + ", " + std::to_string(outBytes) + " bytes");
    // A salvaged image is in place by now, yet the check's status and message are still returned,
    // so run_batch counts such a row as failed.
    if (checked != kExitOk) error = checkError;
    return checked;
}

}  // namespace abic_tool
