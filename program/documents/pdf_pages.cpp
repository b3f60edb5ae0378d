// The program's side of the PDF reader: libabic_pdf.so loaded when the first PDF is read, a page's stored image turned
// into the program's raster, and a page that is not one image rendered by pdftoppm in a process of its own.
#include "program/documents/pdf_pages.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "program/documents/pdf_plugin.h"
#include "program/files/beside_program.h"
#include "program/formats/g4_strip.h"

namespace abic_tool {
namespace {

// The reader's entry, or why there is none: loaded once, by whichever thread comes first.
struct Reader {
    // Null exactly when loading failed, in which case `why` holds the reason; PdfSource::open
    // tests this before anything else.
    const PdfReaderEntry *entry = nullptr;
    std::string why;
};

// Finds the library beside the program, asks its exported function for the reader's record, and
// accepts the record only when its version matches and the four function pointers are set.
Reader load_reader() {
    Reader reader;
    const std::string path = beside_program(ABIC_PDF_LIBRARY);
    // RTLD_NOW makes an unresolved symbol fail here, with a message, and not in the middle of a
    // later call; RTLD_LOCAL keeps the library's symbols from resolving those of others.
    void *library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror may return null, which must not be appended to a string.
        const char *error = ::dlerror();
        reader.why = "cannot load the PDF reader " + path + ": " + (error != nullptr ? error : "unknown error");
        return reader;
    }
    using EntryFunction = const PdfReaderEntry *(*)();
    auto *function = reinterpret_cast<EntryFunction>(::dlsym(library, ABIC_PDF_READER_ENTRY));
    const PdfReaderEntry *entry = function != nullptr ? function() : nullptr;
    // The version is compared before the function pointers, because the layout of the fields
    // behind it is known only for this version.
    if (entry == nullptr || entry->interface_version != ABIC_PDF_READER_VERSION || entry->open == nullptr ||
        entry->pages == nullptr || entry->page == nullptr || entry->close == nullptr) {
        reader.why = "the PDF reader " + path + " is not the one of abic " ABIC_VERSION;
        ::dlclose(library);
        return reader;
    }
    // The library stays open on this path: the record and its functions live inside it.
    reader.entry = entry;
    return reader;
}

const Reader &pdf_reader() {
    // A static local is initialised once even under concurrent first calls. A failure is kept too,
    // so later opens report the same reason without trying again.
    static const Reader reader = load_reader();
    return reader;
}

// A sample of `bits` at sample position `index` of a row.
uint32_t sample_at(const uint8_t *row, uint64_t index, int32_t bits) {
    // 16-bit samples are stored high byte first.
    if (bits == 16) return uint32_t{row[index * 2]} << 8 | row[index * 2 + 1];
    if (bits == 8) return row[index];
    const uint64_t bit = index * static_cast<uint64_t>(bits);
    // Samples of 1, 2 or 4 bits never straddle a byte. With 2 bits and index 5, the bit position
    // is 10: byte 1, shifted right by 8 - 2 - 2 = 4, masked with 3.
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// The stored samples as a raster: 1-bit gray bilevel, any other 16 levels.
bool samples_to_raster(const PdfStoredImage &stored, Raster &image, LossySteps &lossy, std::string &why) {
    const auto width = static_cast<int32_t>(stored.width), height = static_cast<int32_t>(stored.height);
    // Rows are padded to whole bytes: 10 RGB pixels of 2 bits are 60 bits, so 8 bytes.
    const uint64_t row_bytes =
        (static_cast<uint64_t>(width) * static_cast<uint64_t>(stored.components) * stored.bits + 7) / 8;
    if (stored.components == 1 && stored.bits == 1) {
        if (!raster_allocate(image, width, height, 1, why)) return false;
        // A sample of 0 is black as stored: the raster's 1 bits are black.
        const uint8_t flip = stored.inverted != 0 ? 0x00 : 0xff;
        const int tail = width % 8;
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t *in = stored.bytes + y * row_bytes;
            uint8_t *out = raster_row(image, y);
            for (uint64_t i = 0; i < row_bytes; ++i) out[i] = in[i] ^ flip;
            // Clears the padding after the last pixel, which the flip may have turned into black
            // bits. A width of 10 leaves a tail of 2 and the mask 0xc0.
            if (tail != 0) out[row_bytes - 1] &= static_cast<uint8_t>(0xff << (8 - tail));
        }
        return true;
    }
    if (!raster_allocate(image, width, height, 4, why)) return false;
    // The largest sample value, and so the white end of the scale: 255 for 8 bits, 65535 for 16.
    const uint32_t top = (1u << stored.bits) - 1;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *in = stored.bytes + y * row_bytes;
        uint8_t *out = raster_row(image, y);
        for (int32_t x = 0; x < width; ++x) {
            uint32_t value;
            if (stored.components == 1) {
                value = sample_at(in, static_cast<uint64_t>(x), stored.bits);
            } else {
                const uint64_t at = static_cast<uint64_t>(x) * 3;
                const uint32_t r = sample_at(in, at, stored.bits), g = sample_at(in, at + 1, stored.bits),
                               b = sample_at(in, at + 2, stored.bits);
                // A single pixel with unequal components is enough to record that colour was lost.
                if (r != g || g != b) lossy.colour_to_gray = true;
                value = luminance_of(r, g, b);
            }
            // An inverted image has white at 0, so the value is mirrored within its range first:
            // at 8 bits, 0 becomes 255.
            put_luminance(out, x, 4, stored.inverted != 0 ? top - value : value, top, lossy);
        }
    }
    return true;
}

// Page `page` (from 1) rendered by pdftoppm in 256 grays, read from its standard output.
bool render_page(const std::string &path, size_t page, const Resolution &dpi, uint64_t max_pixels, Raster &image,
                 LossySteps &lossy, std::string &why) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child, and out of any process another thread
    // starts meanwhile. The copy made on the child's standard output does not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        why = std::string("cannot render the page: ") + std::strerror(errno);
        return false;
    }
    const std::string number = std::to_string(page);
    char x[32], y[32];
    std::snprintf(x, sizeof x, "%g", dpi.x);
    std::snprintf(y, sizeof y, "%g", dpi.y);
    // The same number as first and last page limits the run to one page. Without an output name
    // pdftoppm writes to standard output, and "--" keeps a path that starts with a dash from being
    // read as an option.
    std::vector<std::string> words = {"pdftoppm", "-q", "-gray", "-f", number, "-l", number,
                                      "-rx",      x,    "-ry",   y,    "--",   path};
    std::vector<char *> argv;
    // These pointers lead into the strings of `words`, which must stay unchanged until the spawn
    // has returned.
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t child = 0;
    // Searches PATH, and returns the error number itself instead of setting errno.
    const int spawned = ::posix_spawnp(&child, "pdftoppm", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        why = spawned == ENOENT ? "cannot render the page: pdftoppm is missing (Debian's package poppler-utils)"
                                : std::string("cannot run pdftoppm: ") + std::strerror(spawned);
        return false;
    }
    // The parent's copy of the write end is closed by now, so reading meets the end of the file
    // once the child has finished; with it open, the read could wait for ever.
    std::FILE *file = ::fdopen(out[0], "rb");
    bool read = false;
    std::string read_why;
    if (file != nullptr) {
        // Reading comes before waiting: a page is larger than a pipe holds, so a child waited for
        // first would block on its output and never exit.
        read = netpbm_read(file, max_pixels, image, lossy, read_why);
        std::fclose(file);  // pdftoppm gets SIGPIPE if it writes on
    } else {
        ::close(out[0]);
    }
    int status = 0;
    // Retried when a signal interrupts the wait, so that the child is reaped.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "pdftoppm cannot render the page (" +
              (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                 : "signal " + std::to_string(WTERMSIG(status))) +
              ")";
        return false;
    }
    if (!read) {
        why = "pdftoppm's rendering " + read_why;
        return false;
    }
    return true;
}

// Gives one number when both directions agree, "300 dpi", and two when they differ, "300x150 dpi".
std::string dpi_words(const Resolution &dpi) {
    char text[64];
    if (dpi.x == dpi.y) std::snprintf(text, sizeof text, "%g dpi", dpi.x);
    else std::snprintf(text, sizeof text, "%gx%g dpi", dpi.x, dpi.y);
    return text;
}

}  // namespace

PdfSource::~PdfSource() {
    // `document_` is set only through `reader_`, so a document to close implies a reader to close
    // it with.
    if (document_ != nullptr) reader_->close(document_);
}

// Must have succeeded before read is called, which uses `reader_` and `document_` unchecked.
bool PdfSource::open(const std::string &path, std::string &why) {
    const Reader &reader = pdf_reader();
    if (reader.entry == nullptr) {
        why = reader.why;
        return false;
    }
    reader_ = reader.entry;
    path_ = path;
    char message[1024] = {};
    if (reader_->open(path.c_str(), &document_, message, sizeof message) != 0) {
        why = message;
        return false;
    }
    pages_ = static_cast<size_t>(reader_->pages(document_));
    // The document stays open on this failure, and the destructor closes it.
    if (pages_ == 0) {
        why = "is a PDF of no pages";
        return false;
    }
    return true;
}

bool PdfSource::read(size_t index, uint64_t max_pixels, const Resolution &render_dpi, Raster &image, Resolution &dpi,
                     LossySteps &lossy, PageOrigin &origin, std::string &why) {
    // The record's `bytes` belong to the reader until its next call, so they are turned into
    // `image` before this method returns.
    PdfStoredImage stored{};
    char message[1024] = {};
    if (reader_->page(document_, index, max_pixels, &stored, message, sizeof message) != 0) {
        why = message;
        return false;
    }
    origin = PageOrigin{};
    if (stored.kind == ABIC_PDF_PAGE_CCITT) {
        if (!ccitt_decode(stored.bytes, stored.size, static_cast<int32_t>(stored.width),
                          static_cast<int32_t>(stored.height), stored.ccitt_k, stored.ccitt_byte_align != 0, image,
                          why))
            return false;
        // The decoder yields black where the code runs black; `inverted` says that the page shows
        // those runs white.
        if (stored.inverted != 0) raster_invert(image);
    } else if (stored.kind == ABIC_PDF_PAGE_SAMPLES) {
        if (!samples_to_raster(stored, image, lossy, why)) return false;
    } else {
        // The page as poppler shows it, at the resolution asked for.
        const double pixels =
            std::ceil(stored.page_width * render_dpi.x / 72) * std::ceil(stored.page_height * render_dpi.y / 72);
        // Checked before a process is started. Page sizes are in points, 72 to the inch: 612 x 792
        // points at 300 dpi are 2550 x 3300, or 8415000 pixels.
        if (pixels > static_cast<double>(max_pixels)) {
            why = "rendered at " + dpi_words(render_dpi) + " the page would be more than the limit of " +
                  std::to_string(max_pixels) + " pixels (--max-pixels; a lower --dpi renders it smaller)";
            return false;
        }
        // `index` counts from 0, pdftoppm's pages from 1.
        if (!render_page(path_, index + 1, render_dpi, max_pixels, image, lossy, why)) return false;
        // A page to be rendered has no image resolution in its record, so the one it was rendered
        // at is reported.
        dpi = render_dpi;
        origin.rendered = true;
        origin.how = "rendered at " + dpi_words(render_dpi) + ": " + stored.note;
        return true;
    }
    dpi = Resolution{stored.dpi_x, stored.dpi_y};
    origin.how = std::string(stored.note) + " at " + dpi_words(dpi);
    return true;
}

}  // namespace abic_tool
