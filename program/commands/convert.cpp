// Encoding an image file to ABIC and decoding an ABIC file to an image, with every failure named in words.
#include "program/commands/convert.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "module/status.h"
#include "program/commands/stream_decode.h"
#include "program/commands/verify.h"
#include "program/documents/pdf_writer.h"
#include "program/files/atomic_output.h"
#include "program/files/temp_file.h"
#include "program/module_host/host.h"
#include "program/module_host/module_output.h"

namespace abic_tool {
namespace {

constexpr const char *kImageNames = ".pbm, .pgm, .pnm, .pam, .png, .tif, .tiff or .pdf";
constexpr const char *kToWords = "--to pbm|pgm|pnm|pam|png|tif|pdf";

// The size of what was written so far to an open file.
uint64_t written_size(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Writers report a failed write each in their own words, or not at all; a
// full file system is named whatever the format.
std::string with_full_disk(int fd, std::string why) {
    struct statvfs room {};
    if (::fstatvfs(fd, &room) != 0) return why;
    const auto left = ::geteuid() == 0 ? room.f_bfree : room.f_bavail;
    if (left == 0 && why.find(std::strerror(ENOSPC)) == std::string::npos)
        why += std::string(" (") + std::strerror(ENOSPC) + ")";
    return why;
}

std::string depth_words(int32_t depth) { return depth == 1 ? "bilevel" : "16-level"; }

// Writing over the input would lose it (an ABIC stream records no size, so
// even the size would be gone): refused, through links or `..` as well.
bool is_own_input(const std::string &input, const std::string &output, std::string &error) {
    if (input == "-" || output == "-" || !same_file(input, output)) return false;
    error = output + ": is the input file itself; writing it would replace " + input + " (choose another output name)";
    return true;
}

// Opens the output's temporary file and, for standard input, spools it to a
// file (the filters seek); `source` is then the file to read. An empty name
// opens nothing on that side.
bool open_job_files(const std::string &input, const std::string &output, const JobOptions &options, AtomicOutput &out,
                    TempFile &spooled, std::string &source, std::string &error) {
    std::string why;
    if (!output.empty() && !out.open(output, why, options.batch_outputs)) {
        error = display_name(output, false) + ": " + why;
        return false;
    }
    out.checksums_into(options.checksums);
    source = input;
    if (input == "-") {
        if (!spool_stdin(spooled, why)) {
            error = display_name(input, true) + ": " + why;
            return false;
        }
        source = spooled.path();
    }
    return true;
}

}  // namespace

int encode_file(const VxModule &module, const std::string &input, const std::string &output, const JobOptions &options,
                std::string &error) {
    const std::string in_name = display_name(input, true);
    const std::string out_name = display_name(output, false);
    std::string why;

    if (is_own_input(input, output, error)) return kExitUsage;
    if (output != "-" && is_folder_name(output)) {
        error = out_name + ": is a folder, not a file name";
        return kExitUsage;
    }
    if (output != "-" && !options.force && has_image_extension(output)) {
        error = out_name + ": an ABIC stream would be written under an image's name (name it .abic, or add --force)";
        return kExitUsage;
    }
    AtomicOutput out;
    TempFile spooled;
    std::string source;
    if (!open_job_files(options.page_image != nullptr ? "" : input, output, options, out, spooled, source, error))
        return kExitFailed;
    Raster image;
    LossySteps lossy;
    if (options.page_image != nullptr) {
        image = std::move(*options.page_image);
        lossy = options.page_lossy;
    } else if (!read_image(source, options.max_pixels, image, lossy, why)) {
        error = in_name + ": " + why;
        return kExitFailed;
    }
    spooled.remove();
    const int32_t depth = options.depth != 0 ? options.depth : image.depth;
    if (options.invert && depth != 1) {
        error = in_name +
                ": --invert swaps black and white of bilevel images, and this one is saved at depth 4 "
                "(--depth 1 makes it bilevel)";
        return kExitUsage;
    }
    if (!size_is_codable(static_cast<uint64_t>(image.width), static_cast<uint64_t>(image.height), depth,
                         options.max_pixels, why)) {
        error = in_name + ": " + why;
        return kExitFailed;
    }

    int32_t status;
    {
        ModuleMessages messages(options.capture_module_output);
        status = host_save_abic(module, image, depth, options.invert, out.temp_path());
        messages.finish(in_name, options.verbosity);
    }
    if (status == abic::StatusEncodeFailed) {
        error = in_name +
                ": the ABIC stream would be longer than the uncompressed image; ABIC cannot store "
                "this image";
        return kExitFailed;
    }
    if (status != abic::StatusOk) {
        error = with_full_disk(out.fd(), out_name + ": cannot save the ABIC stream (" + status_text(status) + ")");
        return kExitFailed;
    }
    const uint64_t stream_bytes = written_size(out.fd());
    if (!out.commit(why)) {
        error = out_name + ": " + why;
        return kExitFailed;
    }
    if (options.verbosity == Verbosity::Verbose) {
        // The planes as they would be stored, without the rows' padding.
        const uint64_t planes =
            (static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height) + 7) / 8 * (depth == 1 ? 1 : 4);
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.1f%%",
                      planes > 0 ? 100.0 * static_cast<double>(stream_bytes) / static_cast<double>(planes) : 0.0);
        std::string steps = lossy_words(lossy);
        if (depth < image.depth) steps += (steps.empty() ? "" : ", ") + std::string("luminance thresholded at half");
        report(in_name + ": " + std::to_string(image.width) + " x " + std::to_string(image.height) + " " +
               depth_words(depth) + (steps.empty() ? "" : " (" + steps + ")") + " -> " + out_name + ": " +
               std::to_string(stream_bytes) + " bytes (" + ratio + " of the uncompressed planes)");
    }
    return kExitOk;
}

int decode_file(const VxModule &module, const std::string &input, const std::string &output, const JobOptions &options,
                std::string &error) {
    const std::string in_name = display_name(input, true);
    const std::string out_name = display_name(output, false);
    const int32_t depth = options.depth != 0 ? options.depth : 1;
    std::string why;

    // Into a document the image is kept, not written: PAM stands for a format of either depth. A
    // device or a fifo takes --to's format (or its name's).
    const bool into_stream = output == "-" || (options.decode_into == nullptr && is_written_into(output));
    const ImageFormat format = options.decode_into != nullptr                      ? ImageFormat::Pam
                               : into_stream && options.to != ImageFormat::Unknown ? options.to
                               : output == "-"                                     ? ImageFormat::Unknown
                                                                                   : format_from_name(output);
    if (options.decode_into == nullptr && output != "-" && is_folder_name(output)) {
        error = out_name + ": is a folder, not a file name";
        return kExitUsage;
    }
    if (into_stream && format == ImageFormat::Unknown) {
        error = (output == "-" ? std::string("standard output: ") : out_name + ": is a device or a fifo; ") + kToWords +
                " says which format to write";
        return kExitUsage;
    }
    if (format == ImageFormat::Abic) {
        error = out_name + ": decoding writes images, not ABIC files (" + std::string(kImageNames) + ")";
        return kExitUsage;
    }
    if (format == ImageFormat::Unknown) {
        error = out_name + ": the name does not say which format to write (" + std::string(kImageNames) + ")";
        return kExitUsage;
    }
    if (format == ImageFormat::Pbm && depth != 1 && !options.threshold) {
        error = out_name +
                ": a PBM holds two levels and this stream has 16; write .pgm or .png, or add "
                "--threshold to threshold it at half";
        return kExitUsage;
    }
    if (options.width < 1 || options.height < 1) {
        error = in_name + ": an image of " + std::to_string(options.width) + " x " + std::to_string(options.height) +
                " pixels cannot be decoded: its width and height must be 1 or more";
        return kExitUsage;
    }
    if (options.invert && depth != 1) {
        error = in_name + ": --invert swaps black and white of bilevel images, not of 16-level ones";
        return kExitUsage;
    }
    if (!size_is_codable(static_cast<uint64_t>(options.width), static_cast<uint64_t>(options.height), depth,
                         options.max_pixels, why)) {
        error = in_name + ": " + why;
        return kExitFailed;
    }

    if (is_own_input(input, output, error)) return kExitUsage;
    AtomicOutput out;
    TempFile spooled;
    std::string source;
    if (!open_job_files(input, options.decode_into != nullptr ? "" : output, options, out, spooled, source, error))
        return kExitFailed;
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) {
        error = in_name + ": cannot open: " + std::strerror(errno);
        return kExitFailed;
    }
    if (!S_ISREG(info.st_mode)) {
        error = in_name + ": is not a regular file";
        return kExitFailed;
    }
    if (info.st_size == 0) {
        error = in_name + ": is empty; an ABIC stream has at least 2 bytes";
        return kExitFailed;
    }
    // Read only once it is known to be a file: a pipe would lose what is read.
    std::FILE *head = std::fopen(source.c_str(), "rb");
    if (head == nullptr) {
        error = in_name + ": cannot open: " + std::strerror(errno);
        return kExitFailed;
    }
    const FileKind kind = file_kind(head);
    std::fclose(head);
    if (!kind.name.empty()) {
        error = in_name + ": this is " + kind.words + ", not an ABIC stream" +
                (kind.encodable ? "; encode converts images to ABIC" : "");
        return kExitUsage;
    }
    if (static_cast<uint64_t>(info.st_size) > kMaxAbicFileBytes) {
        error = in_name + ": is 2 GiB or more; ABIC files that large cannot be loaded";
        return kExitFailed;
    }

    // Hook: large bilevel pages to PBM or TIFF go row by row in flat memory, proved against the
    // stream as they go (stream_decode.h), and not through the module.
    // It always proves the stream and writes only an exact one: --no-verify and --salvage take the whole-image path.
    if (options.decode_into == nullptr && options.verify && !options.salvage &&
        stream_decode_wanted(format, depth, options.width, options.height)) {
        const StreamJob job = stream_decode_job(source, in_name, out_name, format, options, out, error);
        if (job == StreamJob::WriteFailed) error = with_full_disk(out.fd(), error);
        return job == StreamJob::Ok ? kExitOk : kExitFailed;
    }

    Raster image;
    if (!raster_allocate(image, static_cast<int32_t>(options.width), static_cast<int32_t>(options.height), depth,
                         why)) {
        error = in_name + ": " + why;
        return kExitFailed;
    }
    std::string check_error;
    int checked = kExitOk;
    if (options.verify && !options.salvage) {
        // Decoded and proved in one pass by libabic; --salvage and --no-verify load through the module.
        checked = decode_verified(source, in_name, image, options, check_error);
    } else {
        if (library_decode_wanted(options.width, options.height)) {
            // The whole image, as --salvage and --no-verify ask, rows past the stream's end included.
            if (!library_decode(source, image, true, why)) {
                error = in_name + ": " + why;
                return kExitFailed;
            }
        } else {
            int32_t status;
            {
                ModuleMessages messages(options.capture_module_output);
                status = host_load_abic(module, source, image);
                messages.finish(in_name, options.verbosity);
            }
            if (status != abic::StatusOk) {
                error = in_name + ": cannot load the ABIC stream (" + status_text(status) + ")";
                return kExitFailed;
            }
        }
        checked = options.verify ? verify_decoded(source, in_name, image, options, check_error) : kExitOk;
    }
    if (checked != kExitOk && !options.salvage) {
        error = check_error;
        return checked;
    }
    spooled.remove();
    if (options.invert) raster_invert(image);
    if (options.decode_into != nullptr) {
        *options.decode_into = std::move(image);
        if (checked != kExitOk) error = check_error;
        return checked;
    }
    // A PDF is a document of one page, written by the document layer.
    const bool written = format == ImageFormat::Pdf
                             ? pdf_write_page(out.fd(), image, options.dpi, why)
                             : write_image(format, image, options.dpi, out.fd(), out.temp_path(), why);
    if (!written) {
        error = with_full_disk(out.fd(), out_name + ": " + why);
        return kExitFailed;
    }
    const uint64_t out_bytes = written_size(out.fd());
    if (checked != kExitOk)
        out.checksums_into(nullptr);  // a salvaged image is not the stream's: no line vouches for it
    if (!out.commit(why)) {
        error = out_name + ": " + why;
        return kExitFailed;
    }
    const bool thresholded = format == ImageFormat::Pbm && depth != 1;
    if (thresholded && !options.batch_row && options.verbosity != Verbosity::Quiet)
        report(out_name + ": the 16 levels were thresholded at half to black and white (--threshold)");
    if (options.verbosity == Verbosity::Verbose)
        report(in_name + ": " + std::to_string(info.st_size) + " bytes -> " + out_name + ": " +
               std::to_string(image.width) + " x " + std::to_string(image.height) + " " + depth_words(depth) + " " +
               format_extension(format) + (thresholded ? " (thresholded at half)" : "") + ", " +
               std::to_string(out_bytes) + " bytes");
    if (checked != kExitOk) error = check_error;
    return checked;
}

}  // namespace abic_tool
