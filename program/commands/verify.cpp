// Checking a decoded image against its stream with libabic, and the words that say what the stream shows.
#include "program/commands/verify.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "abic.h"

namespace abic_tool {
namespace {

std::string image_words(const Raster &image) { return size_words(image.width, image.height, image.depth); }

// Where the decoder ran out, in the image's own lines: a 16-level image is
// four bit planes of `height` lines coded one after the other.
std::string ran_out_words(const abic_verify_result &result, int64_t height, int32_t depth) {
    const auto lines = static_cast<uint32_t>(height);
    if (depth == 1)
        return "the stream ran out at line " + std::to_string(result.ran_out_line + 1) + " of " + std::to_string(lines);
    return "the stream ran out at line " + std::to_string(result.ran_out_line % lines + 1) + " of " +
           std::to_string(lines) + " in bit plane " + std::to_string(result.ran_out_line / lines + 1) + " of 4";
}

std::string reason_words(const abic_verify_result &result, int64_t width, int64_t height, int32_t depth) {
    switch (result.reason) {
        case ABIC_REASON_RAN_OUT:
            return ran_out_words(result, height, depth) + " (it is cut short, or of another size)";
        case ABIC_REASON_MORE_LINES:
            return "the stream holds more than " +
                   (depth == 1 ? std::to_string(height) + " lines" : "4 x " + std::to_string(height) + " plane lines") +
                   " (" + std::to_string(result.unread) + " bytes are left after the last one)";
        default:
            return "the stream does not fit a width of " + std::to_string(width) + " and a height of " +
                   std::to_string(height) + " at depth " + std::to_string(depth) +
                   " (another size or depth, or damage)";
    }
}

// The sizes the stream is exactly at the image's own width, as "; at width W it is exactly A or B", or
// nothing: a wrong height or depth at the right width is then named outright. One decode at that width.
std::string same_width_words(const std::vector<uint8_t> &stream, int64_t width, uint64_t max_pixels) {
    constexpr size_t kNamed = 4;
    abic_candidate found[kNamed];
    size_t count = 0;
    if (abic_probe_width_padded(stream.data(), stream.size(), static_cast<uint32_t>(width), 0, max_pixels, found,
                                kNamed, &count) != ABIC_OK ||
        count == 0)
        return "";
    std::string words = "; at width " + std::to_string(width) + " it is exactly";
    for (size_t i = 0; i < std::min(count, kNamed); ++i)
        words += (i == 0 ? " a " : " or a ") + std::to_string(found[i].width) + " x " +
                 std::to_string(found[i].height) + (found[i].depth == 1 ? " bilevel" : " 16-level") + " image" +
                 (found[i].trailing > 0 ? " with " + std::to_string(found[i].trailing) + " bytes after it" : "");
    return words;
}

// Which decoded lines a salvaged image can be trusted for: those libabic
// proves (abic_verify_result's trust).
//
// The decoder's choices are a function of the bytes it has taken and nothing
// else, and from the same bytes it makes the same choices as the writer's
// encoder made when it emitted them. So every line finished before the
// decoder first took a byte past the end of a cut stream was decoded from the
// writer's own bytes alone and is the writer's line; from that point on the
// decoder works on bytes it made up, and its lines are guesses. (A 16-level
// row needs its line of all four planes, the last of which comes last in the
// stream.) That holds only if the stream was cut short and nothing else: a
// stream damaged inside shows it where the lines decoded before the end do
// not encode back to its bytes, and then no line is proved; at a wrong size
// the same lines come from the right bytes read the wrong way.
std::string trusted_words(const abic_verify_result &result, const Raster &image) {
    const std::string height = std::to_string(image.height);
    if (result.trust == ABIC_TRUST_IF_CUT) {
        if (result.trusted_rows == 0)
            return "no line can be trusted (the stream ran out before the first line was complete)";
        return "lines 1 to " + std::to_string(result.trusted_rows) + " of " + height +
               " can be trusted if the file was only cut short; the lines after them are guesses";
    }
    switch (result.reason) {
        case ABIC_REASON_RAN_OUT:
            return "no line can be trusted (the stream is not only cut short: the lines decoded before it ran out do "
                   "not encode back to its bytes, so it is damaged or of another size, and nothing shows where)";
        case ABIC_REASON_MORE_LINES:
            return "no line is proved to be the writer's (the stream holds more lines, or is damaged; at the right "
                   "width and depth these are the first " +
                   height + " lines of a taller image)";
        default: return "no line can be trusted";
    }
}

// A name as a shell word: as it is when it holds nothing the shell reads, else in single quotes;
// after ./ when it begins with a dash.
std::string shell_word(const std::string &name) {
    const std::string path = !name.empty() && name.front() == '-' ? "./" + name : name;
    const bool plain = !path.empty() && path.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789_./+-,:=@%") == std::string::npos;
    if (plain) return path;
    std::string word = "'";
    for (const char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

}  // namespace

std::string size_words(int64_t width, int64_t height, int32_t depth) {
    return std::to_string(width) + " x " + std::to_string(height) + (depth == 1 ? " bilevel" : " 16-level");
}

std::string not_this_image_words(const std::string &name, const abic_verify_result &result, int64_t width,
                                 int64_t height, int32_t depth) {
    return name + ": not a " + size_words(width, height, depth) +
           " image: " + reason_words(result, width, height, depth);
}

std::string stream_shows_words(const std::vector<uint8_t> &stream, const abic_verify_result &result, int64_t width,
                               int64_t height, int32_t depth, uint64_t max_pixels) {
    return "not a " + size_words(width, height, depth) + " image: " + reason_words(result, width, height, depth) +
           same_width_words(stream, width, max_pixels);
}

std::string trailing_warning(const std::string &name, const abic_verify_result &result) {
    return "warning: " + name + ": exact, with " + std::to_string(result.trailing) +
           " bytes after it: the image's stream is the first " + std::to_string(result.encoded_size) +
           " of the file's " + std::to_string(result.encoded_size + result.trailing) +
           " bytes (padding from some store?)";
}

void add_verify_options(CLI::App &command, VerifyFlags &flags) {
    CLI::Option *no_verify =
        command.add_flag("--no-verify", flags.no_verify,
                         "Skip the check that the stream is exactly the encoding of the decoded image at this size");
    command
        .add_flag("--salvage", flags.salvage,
                  "Write the image even when the check fails, and say which lines can be trusted "
                  "(the exit status stays 1)")
        ->excludes(no_verify);
}

bool read_stream_file(const std::string &path, std::vector<uint8_t> &bytes, std::string &why) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        why = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    bytes.clear();
    uint8_t chunk[1 << 16];
    bool ok = true;
    try {
        for (;;) {
            const size_t got = std::fread(chunk, 1, sizeof chunk, file);
            bytes.insert(bytes.end(), chunk, chunk + got);
            if (bytes.size() > kMaxAbicFileBytes) {
                why = "is 2 GiB or more; ABIC files that large cannot be loaded";
                ok = false;
                break;
            }
            if (got < sizeof chunk) break;
        }
    } catch (const std::bad_alloc &) {
        why = "out of memory for the stream";
        ok = false;
    }
    if (ok && std::ferror(file)) {
        why = std::string("cannot read: ") + std::strerror(errno);
        ok = false;
    }
    std::fclose(file);
    if (!ok) bytes.clear();
    return ok;
}

namespace {

// The verdict on `stream` as `image`: the words and the exit status of verify_decoded.
int judged(int status, const abic_verify_result &result, const std::vector<uint8_t> &stream, const std::string &source,
           const std::string &name, const Raster &image, const JobOptions &options, std::string &error) {
    if (status == ABIC_OK && result.verdict == ABIC_EXACT) {
        if (options.verbosity == Verbosity::Verbose)
            report(name + ": exact: the file is the encoding of this " + image_words(image) + " image");
        return kExitOk;
    }
    if (status == ABIC_OK && result.verdict == ABIC_EXACT_TRAILING) {
        if (options.verbosity != Verbosity::Quiet) report(trailing_warning(name, result));
        return kExitOk;
    }
    if (status != ABIC_ERROR_MISMATCH) {
        error = name + ": cannot check the decoded image (" + abic_error_message(status) + ")";
        return kExitFailed;
    }
    error = not_this_image_words(name, result, image.width, image.height, image.depth) +
            same_width_words(stream, image.width, options.max_pixels);
    if (options.salvage) {
        error += "; written all the same (--salvage): " + trusted_words(result, image);
    } else {
        // The command to type: the file's name as the shell takes it; standard input, saved first.
        const std::string probe = source == name ? "abic probe " + shell_word(name)
                                                 : "abic probe - (given the same stream on standard input)";
        error += "; nothing written (" + probe +
                 " finds the size it was written at; --salvage writes the image all "
                 "the same)";
    }
    return kExitFailed;
}

}  // namespace

int verify_decoded(const std::string &source, const std::string &name, const Raster &image, const JobOptions &options,
                   std::string &error) {
    std::vector<uint8_t> stream;
    std::string why;
    if (!read_stream_file(source, stream, why)) {
        error = name + ": cannot check the decoded image: " + why;
        return kExitFailed;
    }
    abic_verify_result result;
    abic_verify_result_init(&result);
    abic_options verify_options;
    abic_options_init(&verify_options);
    verify_options.max_pixels = UINT64_MAX;  // the image is here: --max-pixels let it be
    const int status = abic_verify_ex(stream.data(), stream.size(), image.bits.data(), image.bytes_per_line,
                                      static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
                                      image.depth, &verify_options, &result);
    return judged(status, result, stream, source, name, image, options, error);
}

int decode_verified(const std::string &source, const std::string &name, Raster &image, const JobOptions &options,
                    std::string &error) {
    std::vector<uint8_t> stream;
    std::string why;
    if (!read_stream_file(source, stream, why)) {
        error = name + ": cannot load the ABIC stream: " + why;
        return kExitFailed;
    }
    abic_verify_result result;
    abic_verify_result_init(&result);
    abic_options decode_options;
    abic_options_init(&decode_options);
    decode_options.max_pixels = UINT64_MAX;  // the program's own --max-pixels let the image be
    // The decode stops where the stream ran out: the verdict is known there, and the image is not written.
    const int status = abic_decode_verify(image.bits.data(), image.bits.size(), image.bytes_per_line, stream.data(),
                                          stream.size(), static_cast<uint32_t>(image.width),
                                          static_cast<uint32_t>(image.height), image.depth, &decode_options, &result);
    return judged(status, result, stream, source, name, image, options, error);
}

}  // namespace abic_tool
