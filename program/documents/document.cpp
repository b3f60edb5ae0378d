// Multi-page inputs read a page at a time, and documents (multi-page TIFF, PDF) written atomically.
#include "program/documents/document.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "program/documents/page_window.h"
#include "program/documents/pdf_writer.h"
#include "program/files/atomic_output.h"
#include "program/files/system_calls.h"
#include "program/formats/tiff_file.h"

namespace abic_tool {

namespace {

// Whether a netpbm header starts at the file's position (left unchanged).
bool next_is_netpbm(std::FILE *file) {
    // At the end of the file fread gives 0 bytes, and image_content is told so through `got`
    // rather than judging the zeros left in `head`.
    unsigned char head[2] = {};
    const long at = std::ftell(file);
    const size_t got = std::fread(head, 1, sizeof head, file);
    // Puts the position back for the next netpbm_read, and clears the end-of-file mark that a read
    // of fewer than two bytes has set.
    std::fseek(file, at, SEEK_SET);
    return image_content(head, got) == Content::Netpbm;
}

}  // namespace

// The stream is closed in the body, before the members are destroyed, because it still uses
// buffer_ as its own buffer.
PageSource::~PageSource() {
    if (file_ != nullptr) std::fclose(file_);
}

// Reads the first bytes to choose a reader, then sets pages_ by that reader's way of counting.
// Call it once for an object, as it takes over file_ and appends to starts_. After false, file_
// may still be open, and the destructor closes it.
bool PageSource::open(const std::string &path, uint64_t max_pixels, std::string &why) {
    path_ = path;
    max_pixels_ = max_pixels;
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        why = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    // At one bit a pixel such a page is 216 x 2376 = 513,216 bytes, which is just under 4 x
    // 131,072, or 126 pieces of 4,096.
    constexpr size_t kBufferBytes = 1 << 17;  // a page of 1728 x 2376 in 4 reads rather than 126
    // Sized before setvbuf, which must itself come before the first read. buffer_ must not be
    // resized from then on, since the stream keeps the pointer.
    buffer_.resize(kBufferBytes);
    (void)std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    unsigned char head[8] = {};
    const size_t got = std::fread(head, 1, sizeof head, file_);
    // Only a read error fails here. A file shorter than eight bytes goes on, and `got` tells the
    // checks below how much of `head` counts.
    if (std::ferror(file_)) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    // Back to the start, so that the first position put in starts_ is that of the first image and
    // not eight bytes into it.
    std::rewind(file_);
    if (file_kind(head, got).name == "PDF") {
        // content_ stays Unknown for a PDF, so read() has to test pdf_ before it looks at
        // content_.
        pdf_ = std::make_unique<PdfSource>();
        if (!pdf_->open(path, why)) return false;
        pages_ = pdf_->pages();
        return true;
    }
    content_ = image_content(head, got);
    if (content_ == Content::Tiff) return tiff_page_count(path, pages_, why);
    if (content_ != Content::Netpbm) {
        pages_ = 1;  // PNG, or what read_image will name as no image
        return true;
    }
    // Images follow one another; each is read to find where the next begins.
    Raster scratch;
    // Images after the first are decoded into the scratch pair, each over the one before, so
    // counting a long file holds two images at most.
    LossySteps scratch_lossy;
    for (bool more = true; more;) {
        starts_.push_back(std::ftell(file_));
        const bool first = starts_.size() == 1;
        // Every image is decoded in full here, so one bad image fails the whole open. A bad third
        // image gives "page 3: ..."; a bad first one gets no number, as in a file of one image.
        if (!netpbm_read(file_, max_pixels, first ? first_ : scratch, first ? first_lossy_ : scratch_lossy, why)) {
            if (starts_.size() > 1) why = "page " + std::to_string(starts_.size()) + ": " + why;
            return false;
        }
        if (!netpbm_more(file_, more, why)) return false;
        more = more && next_is_netpbm(file_);  // other bytes after an image are no page, as for one image
    }
    pages_ = starts_.size();
    return true;
}

// Pages may be asked for in any order and more than once. Calls on one object must not overlap,
// since they share the position of file_ and the kept first_.
bool PageSource::read(size_t index, Raster &image, Resolution &dpi, LossySteps &lossy, std::string &why,
                      PageOrigin *origin) {
    // Cleared first, because the netpbm and read_image paths never set `dpi`, and it must then
    // come out as 0 and not as the last page's.
    dpi = Resolution{};
    lossy = LossySteps{};
    // Also guards starts_[index] below, and refuses every page when open() failed before setting
    // pages_. With 3 pages, index 3 gives "has no page 4".
    if (index >= pages_) {
        why = "has no page " + std::to_string(index + 1);
        return false;
    }
    if (pdf_ != nullptr) {
        // PdfSource::read needs somewhere to put the origin even when the caller passed none.
        PageOrigin unused;
        return pdf_->read(index, max_pixels_, render_dpi_, image, dpi, lossy, origin != nullptr ? *origin : unused,
                          why);
    }
    if (content_ == Content::Tiff) return tiff_read(path_, max_pixels_, image, lossy, why, index, &dpi);
    if (content_ == Content::Png) {
        // The stream stands wherever the last read left it, so the PNG is read from its start each
        // time.
        std::rewind(file_);
        return png_read(file_, max_pixels_, image, lossy, why, &dpi);
    }
    if (content_ != Content::Netpbm) return read_image(path_, max_pixels_, image, lossy, why);
    // The first image is handed over once, by move. first_ is then reset so that its bits are
    // empty, and a second read of page 0 goes on to the seek and decodes it again.
    if (index == 0 && !first_.bits.empty()) {
        image = std::move(first_);
        first_ = Raster{};
        lossy = first_lossy_;
        return true;
    }
    if (std::fseek(file_, starts_[index], SEEK_SET) != 0) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    return netpbm_read(file_, max_pixels_, image, lossy, why);
}

namespace {

// The document's file as libtiff writes it: its own calls on the descriptor,
// which keep the system's reason when a write fails (libtiff says only
// "Write error at scanline 0"). The descriptor stays the caller's.
struct TiffSink {
    int fd = -1;
    int error = 0;  // errno of the first write that failed

    static tmsize_t read(thandle_t handle, void *data, tmsize_t size) {
        const ssize_t n = ::read(static_cast<TiffSink *>(handle)->fd, data, static_cast<size_t>(size));
        return static_cast<tmsize_t>(n);
    }
    static tmsize_t write(thandle_t handle, void *data, tmsize_t size) {
        auto *sink = static_cast<TiffSink *>(handle);
        if (failure_injected("write", ENOSPC) ||
            !write_all(sink->fd, static_cast<const char *>(data), static_cast<size_t>(size))) {
            // Later writes may fail too, for a reason that only follows from the first, so the
            // first errno is kept.
            if (sink->error == 0) sink->error = errno;
            return -1;
        }
        return size;
    }
    // toff_t is unsigned, so a failed lseek is turned into the all-ones value libtiff takes as an
    // error.
    static toff_t seek(thandle_t handle, toff_t offset, int whence) {
        const off_t at = ::lseek(static_cast<TiffSink *>(handle)->fd, static_cast<off_t>(offset), whence);
        return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
    }
    // Does nothing, as the descriptor is still needed by the AtomicOutput that owns it when the
    // document is committed.
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t handle) {
        struct stat info {};
        return ::fstat(static_cast<TiffSink *>(handle)->fd, &info) == 0 ? static_cast<toff_t>(info.st_size) : 0;
    }
    // Zero tells libtiff that the file cannot be mapped, so it uses the read and seek calls
    // instead.
    static int map(thandle_t, void **, toff_t *) { return 0; }
    static void unmap(thandle_t, void *, toff_t) {}

    // What went wrong: the system's reason for a failed write, else libtiff's.
    [[nodiscard]] std::string reason(const TiffFile &file, const char *otherwise) const {
        return error != 0 ? std::strerror(error) : file.error(otherwise);
    }
};

// Every page into the TIFF open at `fd`, in order, as the window makes them
// ready; pages that fail are listed in `failed`, and the rest are still
// loaded so that each failure is known.
bool tiff_document(int fd, const std::string &path, PageProducer &pages, PageWindow &ready,
                   std::vector<PageFailure> &failed, std::string &why) {
    // Declared before `file` so that it is destroyed after it: libtiff keeps the address of `sink`
    // for its calls.
    TiffSink sink{fd};
    TiffFile file;
    if (!file.open_client(path.c_str(), "w", &sink, TiffSink::read, TiffSink::write, TiffSink::seek, TiffSink::close,
                          TiffSink::size, TiffSink::map, TiffSink::unmap)) {
        why = "cannot write the TIFF: " + sink.reason(file, "cannot create it");
        return false;
    }
    const size_t count = pages.count();
    for (size_t i = 0; i < count; ++i) {
        const ReadyPage page = ready.take(i);
        if (!page.ok) {
            failed.push_back({i, page.why});
            // Tells the workers to stop coding this document's later pages. Pages already coded by
            // then are still taken, and skipped by the test below.
            ready.lose();
            continue;
        }
        if (!failed.empty()) continue;  // the document is lost; the page was only checked
        TIFFSetField(file.get(), TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // The tag holds two 16-bit numbers. Larger ones stop at 65535 and do not wrap: page index
        // 70000 would otherwise be stored as 4464.
        TIFFSetField(file.get(), TIFFTAG_PAGENUMBER, static_cast<uint16_t>(std::min<size_t>(i, 65535)),
                     static_cast<uint16_t>(std::min<size_t>(count, 65535)));
        if (!tiff_write_coded_page(file, page.coded, page.dpi, true, why)) {
            if (sink.error != 0) why = std::string("cannot write the TIFF: ") + std::strerror(sink.error);
            return false;
        }
    }
    // Closing can still write to the file, so its result counts as much as that of a page.
    if (!file.close()) {
        why = "cannot write the TIFF: " + sink.reason(file, "it cannot be flushed");
        return false;
    }
    // True even when pages failed, so the caller must look at `failed` before it trusts this
    // result.
    return true;
}

}  // namespace

int write_document(const std::string &path, ImageFormat format, PageProducer &pages, unsigned threads,
                   Verbosity verbosity, std::string &error, ChecksumList *checksums) {
    if (format != ImageFormat::Tiff && format != ImageFormat::Pdf) {
        error = display_name(path, false) + ": a document is a multi-page TIFF (.tif, .tiff) or a PDF (.pdf)";
        return kExitUsage;
    }
    // More threads than pages would have nothing to do: 8 threads for 3 pages become 3. An empty
    // producer counts as 1 here and is refused in write_document_from.
    PageWindow ready(pages, format,
                     static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(pages.count(), 1))));
    DocumentWrite write;
    write.verbosity = verbosity;
    write.checksums = checksums;
    return write_document_from(path, format, pages, ready, write, error);
}

int write_document_from(const std::string &path, ImageFormat format, PageProducer &pages, PageWindow &ready,
                        const DocumentWrite &write, std::string &error) {
    const std::string name = display_name(path, false);
    if (pages.count() == 0) {
        error = name + ": a document needs at least one page, and the manifest lists none";
        return kExitFailed;
    }
    std::vector<PageFailure> failed;
    AtomicOutput out;
    std::string why;
    if (!out.open(path, why, write.batch)) {
        error = name + ": " + why;
        if (write.cause != nullptr) *write.cause = why;
        return kExitFailed;
    }
    out.checksums_into(write.checksums);
    const bool written = format == ImageFormat::Pdf
                             ? pdf_write(out.fd(), pages, ready, failed, why)
                             : tiff_document(out.fd(), out.temp_path(), pages, ready, failed, why);
    for (const PageFailure &failure : failed) report(failure.why);
    // Tested before `written`, since a TIFF with lost pages still returns true and would otherwise
    // be committed.
    if (!failed.empty()) {
        std::string names;
        for (const PageFailure &failure : failed) names += (names.empty() ? "" : ", ") + pages.name(failure.index);
        error = name + ": not written: " + std::to_string(failed.size()) + " of " + std::to_string(pages.count()) +
                " pages failed (" + names + ")";
        if (write.cause != nullptr) {
            // "line 7: why", the first page that failed and its reason, without where it comes from.
            const PageFailure &first = failed.front();
            std::string reason = first.why;
            if (const std::string at = pages.where(first.index) + ": "; reason.rfind(at, 0) == 0)
                reason.erase(0, at.size());
            *write.cause = pages.name(first.index) + ": " + reason;
            if (failed.size() > 1) *write.cause += "; and " + std::to_string(failed.size() - 1) + " more pages";
        }
        return kExitFailed;
    }
    // The commit is tried only after a complete write, and `why` comes from whichever of the two
    // failed. With a batch, success here is not the last word, as placing the file may still fail
    // on a placer thread.
    if (!written || !out.commit(why)) {
        error = name + ": " + why;
        if (write.cause != nullptr) *write.cause = why;
        return kExitFailed;
    }
    if (write.verbosity == Verbosity::Verbose) report(name + ": " + std::to_string(pages.count()) + " pages written");
    return kExitOk;
}

}  // namespace abic_tool
