// Decoding a bilevel ABIC file row by row to PBM or TIFF in flat memory, proving the stream as it goes.
#include "program/commands/stream_decode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "abic.h"
#include "program/commands/verify.h"
#include "program/formats/tiff_file.h"

namespace abic_tool {
namespace {

// Pages of more pixels than this are decoded row by row; a smaller page is
// held whole (8 MiB of rows at most). ABIC_STREAM_DECODE=1 in the
// environment takes every page that can go row by row this way (for tests).
constexpr uint64_t kStreamDecodePixels = uint64_t{1} << 26;

// The stream is read this many bytes at a time.
constexpr size_t kPieceBytes = 64 * 1024;
// A Group 4 strip of this many rows keeps libtiff's buffers small, and the
// strip tables short (a 400,000-row page has 1,563 strips).
constexpr uint32_t kRowsPerStrip = 256;

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// An abic_decoder, freed on every path.
struct DecoderFree {
    void operator()(abic_decoder *decoder) const { abic_decoder_free(decoder); }
};
using DecoderPtr = std::unique_ptr<abic_decoder, DecoderFree>;

std::string errno_words(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

// Where the rows go: one output format.
class RowWriter {
  public:
    virtual ~RowWriter() = default;
    // Writes row `y` (its padding bits clear); false with `why`.
    [[nodiscard]] virtual bool put(uint32_t y, uint8_t *row, std::string &why) = 0;
    // After the last row: everything is in the file.
    [[nodiscard]] virtual bool finish(std::string &why) = 0;
};

// Raw PBM: the header, then each row's bytes as they are.
class PbmRows final : public RowWriter {
  public:
    bool open(int fd, uint32_t width, uint32_t height, size_t row_bytes, std::string &why) {
        const int own = ::dup(fd);
        if (own >= 0) file_.reset(::fdopen(own, "wb"));
        if (file_ == nullptr) {
            if (own >= 0) ::close(own);
            why = errno_words("cannot write");
            return false;
        }
        row_bytes_ = row_bytes;
        if (std::fprintf(file_.get(), "P4\n%u %u\n", width, height) < 0) {
            why = errno_words("cannot write");
            return false;
        }
        return true;
    }
    bool put(uint32_t, uint8_t *row, std::string &why) override {
        if (std::fwrite(row, 1, row_bytes_, file_.get()) == row_bytes_) return true;
        why = errno_words("cannot write");
        return false;
    }
    bool finish(std::string &why) override {
        if (std::fflush(file_.get()) == 0 && std::ferror(file_.get()) == 0) return true;
        why = errno_words("cannot write");
        return false;
    }

  private:
    FilePtr file_;
    size_t row_bytes_ = 0;
};

// A Group 4 min-is-white TIFF written a scanline at a time.
class TiffRows final : public RowWriter {
  public:
    bool open(int fd, const std::string &path, uint32_t width, uint32_t height, const Resolution &dpi,
              std::string &why) {
        const int own = ::dup(fd);  // TIFFClose closes the descriptor it was given
        if (own < 0 || !file_.open_fd(own, path, "w")) {
            if (own >= 0) ::close(own);
            why = "cannot write the TIFF: " + file_.error("cannot create it");
            return false;
        }
        tiff_set_page_fields(file_.get(), width, height, 1, dpi, false, std::min(kRowsPerStrip, height));
        return true;
    }
    bool put(uint32_t y, uint8_t *row, std::string &why) override {
        if (TIFFWriteScanline(file_.get(), row, y, 0) == 1) return true;
        why = "cannot write the TIFF: " + file_.error("a row was refused");
        return false;
    }
    bool finish(std::string &why) override {
        if (file_.close()) return true;
        why = "cannot write the TIFF: " + file_.error("it cannot be flushed");
        return false;
    }

  private:
    TiffFile file_;
};

// What happens to each decoded row: it is written.
struct RowJob {
    const abic_decoder *decoder = nullptr;
    bool ran_out = false;  // the decode stopped at the row where the stream ran out
    RowWriter *writer = nullptr;
    bool invert = false;
    uint8_t last_mask = 0xff;  // the used bits of a row's last byte
    std::vector<uint8_t> row;  // the row as written (libtiff may work in it)
    bool write_failed = false;
    std::string why;

    int take(uint32_t y, const uint8_t *pixels) {
        std::copy(pixels, pixels + row.size(), row.begin());
        if (invert) {
            for (uint8_t &byte : row) byte = static_cast<uint8_t>(~byte);
            row.back() &= last_mask;
        }
        if (!writer->put(y, row.data(), why)) {
            write_failed = true;
            return 1;
        }
        // Once the stream has run out the verdict is known: the rows after are not decoded, so a
        // mistyped size costs what the file's own rows cost.
        if (abic_decoder_ran_out_row(decoder) <= y) {
            ran_out = true;
            return 1;
        }
        return 0;
    }
};

int take_row(void *user, uint32_t row, const uint8_t *pixels) { return static_cast<RowJob *>(user)->take(row, pixels); }

// Decodes the bilevel stream in the file `source` (`width` x `height`) with
// libabic's line-by-line decoder, reading it in pieces, and writes each row
// as it comes into the open, empty file `fd` (named `path`): raw P4 rows
// after the PBM header, or a Group 4 min-is-white TIFF in strips of a few
// hundred rows, with `dpi`; `invert` swaps black and white of what is
// written. The decoder proves the stream as it decodes it (it tracks the
// encoder of the rows and compares that encoder's bytes with the stream's),
// so `result` says, as abic_verify would, whether the stream is exactly this
// image. False, with `why` and `write_failed` telling a failed write from a
// failed read, when the job could not be done.
bool stream_decode_bilevel(const std::string &source, uint32_t width, uint32_t height, ImageFormat format, bool invert,
                           const Resolution &dpi, int fd, const std::string &path, abic_verify_result &result,
                           bool &write_failed, std::string &why) {
    write_failed = false;
    FilePtr input(std::fopen(source.c_str(), "rb"));
    struct stat info {};
    if (input == nullptr || ::fstat(::fileno(input.get()), &info) != 0) {
        why = errno_words("cannot open");
        return false;
    }

    RowJob job;
    const size_t row_bytes = (static_cast<size_t>(width) + 7) / 8;
    job.row.resize(row_bytes);
    job.invert = invert;
    job.last_mask = width % 8 == 0 ? 0xff : static_cast<uint8_t>(0xff << (8 - width % 8));
    PbmRows pbm;
    TiffRows tiff;
    const bool opened = format == ImageFormat::Tiff ? tiff.open(fd, path, width, height, dpi, why)
                                                    : pbm.open(fd, width, height, row_bytes, why);
    if (!opened) {
        write_failed = true;
        return false;
    }
    job.writer = format == ImageFormat::Tiff ? static_cast<RowWriter *>(&tiff) : &pbm;

    const DecoderPtr decoder(abic_decoder_create(width, height, take_row, &job));
    if (decoder == nullptr) {
        why = "out of memory for the line-by-line decoder";
        return false;
    }
    job.decoder = decoder.get();

    std::vector<uint8_t> piece(kPieceBytes);
    int status = ABIC_OK;
    uint64_t size = 0;  // the bytes read: the stream's size
    for (;;) {
        const size_t got = std::fread(piece.data(), 1, piece.size(), input.get());
        size += got;
        if (got > 0 && status == ABIC_OK) status = abic_decoder_feed(decoder.get(), piece.data(), got);
        if (got < piece.size() || status != ABIC_OK) break;
    }
    if (std::ferror(input.get()) != 0) {
        why = errno_words("cannot read");
        return false;
    }
    if (status == ABIC_OK) status = abic_decoder_finish(decoder.get());
    if (status == ABIC_ERROR_STOPPED && job.ran_out) status = ABIC_ERROR_TRUNCATED;
    if (job.write_failed) {
        why = job.why;
        write_failed = true;
        return false;
    }
    if (status != ABIC_OK && status != ABIC_ERROR_TRUNCATED) {
        why = std::string("cannot decode: ") + abic_error_message(status);
        return false;
    }
    if (size != static_cast<uint64_t>(info.st_size)) {
        why = "changed while it was read";
        return false;
    }
    // The verdict is libabic's, as abic_verify gives it for a whole image.
    const int checked = abic_decoder_prove(decoder.get(), size, &result);
    if (checked != ABIC_OK && checked != ABIC_ERROR_MISMATCH) {
        why = std::string("cannot check the decoded image (") + abic_error_message(checked) + ")";
        return false;
    }
    result.lines = height;  // the rows after the one that ran out were not handed out

    if (!job.writer->finish(why)) {
        write_failed = true;
        return false;
    }
    return true;
}

// The rows of a proof that writes nothing: the decode stops at the row where the stream ran out.
struct ProveJob {
    const abic_decoder *decoder = nullptr;
    bool ran_out = false;
    int take(uint32_t y) {
        if (abic_decoder_ran_out_row(decoder) > y) return 0;
        ran_out = true;
        return 1;
    }
};

int prove_row(void *user, uint32_t row, const uint8_t *) { return static_cast<ProveJob *>(user)->take(row); }

}  // namespace

bool stream_prove_bilevel(const std::vector<uint8_t> &stream, uint32_t width, uint32_t height,
                          abic_verify_result &result, std::string &why) {
    ProveJob job;
    const DecoderPtr decoder(abic_decoder_create(width, height, prove_row, &job));
    if (decoder == nullptr) {
        why = "out of memory for the line-by-line decoder";
        return false;
    }
    job.decoder = decoder.get();
    int status = ABIC_OK;
    for (size_t at = 0; at < stream.size() && status == ABIC_OK; at += kPieceBytes)
        status = abic_decoder_feed(decoder.get(), stream.data() + at, std::min(kPieceBytes, stream.size() - at));
    if (status == ABIC_OK) status = abic_decoder_finish(decoder.get());
    if (status == ABIC_ERROR_STOPPED && job.ran_out) status = ABIC_ERROR_TRUNCATED;
    if (status != ABIC_OK && status != ABIC_ERROR_TRUNCATED) {
        why = std::string("cannot decode: ") + abic_error_message(status);
        return false;
    }
    const int checked = abic_decoder_prove(decoder.get(), stream.size(), &result);
    if (checked != ABIC_OK && checked != ABIC_ERROR_MISMATCH) {
        why = std::string("cannot check the stream (") + abic_error_message(checked) + ")";
        return false;
    }
    result.lines = height;  // the rows after the one that ran out were not handed out
    return true;
}

bool library_decode_wanted(int64_t width, int64_t height) {
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kStreamDecodePixels;
}

bool library_decode(const std::string &source, Raster &image, bool whole, std::string &why) {
    std::vector<uint8_t> stream;
    if (!read_stream_file(source, stream, why)) return false;
    abic_options options;
    abic_options_init(&options);
    options.max_pixels = UINT64_MAX;  // --max-pixels was checked before the image was allocated
    options.whole_image = whole ? 1 : 0;
    const int status =
        abic_decode_ex(image.bits.data(), image.bits.size(), image.bytes_per_line, stream.data(), stream.size(),
                       static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height), image.depth, &options);
    if (status != ABIC_OK && status != ABIC_ERROR_TRUNCATED) {
        why = std::string("cannot decode: ") + abic_error_message(status);
        return false;
    }
    return true;
}

bool stream_decode_wanted(ImageFormat format, int32_t depth, int64_t width, int64_t height) {
    if (depth != 1 || (format != ImageFormat::Pbm && format != ImageFormat::Pnm && format != ImageFormat::Tiff))
        return false;
    // A testing aid: ABIC_STREAM_DECODE=1 takes every page that can go row by row this way, whatever its size.
    const char *forced = std::getenv("ABIC_STREAM_DECODE");
    if (forced != nullptr && std::strcmp(forced, "1") == 0) return true;
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kStreamDecodePixels;
}

StreamJob stream_decode_job(const std::string &source, const std::string &in_name, const std::string &out_name,
                            ImageFormat format, const JobOptions &options, AtomicOutput &out, std::string &error) {
    const auto width = static_cast<uint32_t>(options.width);
    const auto height = static_cast<uint32_t>(options.height);
    abic_verify_result result;
    abic_verify_result_init(&result);
    bool write_failed = false;
    std::string why;
    if (!stream_decode_bilevel(source, width, height, format, options.invert, options.dpi, out.fd(), out.temp_path(),
                               result, write_failed, why)) {
        error = (write_failed ? out_name : in_name) + ": " + why;
        return write_failed ? StreamJob::WriteFailed : StreamJob::Failed;
    }
    if (result.verdict == ABIC_NOT_THIS_IMAGE) {
        error = not_this_image_words(in_name, result, width, height, 1) + "; nothing written";
        return StreamJob::Failed;
    }
    if (!out.commit(why)) {
        error = out_name + ": " + why;
        return StreamJob::Failed;
    }
    if (result.verdict == ABIC_EXACT_TRAILING && options.verbosity != Verbosity::Quiet)
        report(trailing_warning(in_name, result));
    if (options.verbosity == Verbosity::Verbose)
        report(in_name + ": " + std::to_string(result.encoded_size + result.trailing) + " bytes -> " + out_name + ": " +
               size_words(width, height, 1) + " " + format_extension(format) + ", decoded row by row and exact");
    return StreamJob::Ok;
}

}  // namespace abic_tool
