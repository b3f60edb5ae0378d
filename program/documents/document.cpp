// Multi-page inputs read a page at a time, and documents (multi-page TIFF, PDF) written atomically.
#include "program/documents/document.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "program/documents/pdf_writer.h"
#include "program/files/atomic_output.h"
#include "program/formats/tiff_file.h"

namespace abic_tool {

namespace {

// Whether a netpbm header starts at the file's position (left unchanged).
bool next_is_netpbm(std::FILE *file) {
    unsigned char head[2] = {};
    const long at = std::ftell(file);
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fseek(file, at, SEEK_SET);
    return image_content(head, got) == Content::Netpbm;
}

}  // namespace

PageSource::~PageSource() {
    if (file_ != nullptr) std::fclose(file_);
}

bool PageSource::open(const std::string &path, uint64_t max_pixels, std::string &why) {
    path_ = path;
    max_pixels_ = max_pixels;
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        why = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    constexpr size_t kBufferBytes = 1 << 17;  // a page of 1728 x 2376 in 4 reads rather than 126
    buffer_.resize(kBufferBytes);
    (void)std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    unsigned char head[8] = {};
    const size_t got = std::fread(head, 1, sizeof head, file_);
    if (std::ferror(file_)) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    std::rewind(file_);
    if (file_kind(head, got).name == "PDF") {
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
    LossySteps scratch_lossy;
    for (bool more = true; more;) {
        starts_.push_back(std::ftell(file_));
        const bool first = starts_.size() == 1;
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

bool PageSource::read(size_t index, Raster &image, Resolution &dpi, LossySteps &lossy, std::string &why,
                      PageOrigin *origin) {
    dpi = Resolution{};
    lossy = LossySteps{};
    if (index >= pages_) {
        why = "has no page " + std::to_string(index + 1);
        return false;
    }
    if (pdf_ != nullptr) {
        PageOrigin unused;
        return pdf_->read(index, max_pixels_, render_dpi_, image, dpi, lossy, origin != nullptr ? *origin : unused,
                          why);
    }
    if (content_ == Content::Tiff) return tiff_read(path_, max_pixels_, image, lossy, why, index, &dpi);
    if (content_ == Content::Png) {
        std::rewind(file_);
        return png_read(file_, max_pixels_, image, lossy, why, &dpi);
    }
    if (content_ != Content::Netpbm) return read_image(path_, max_pixels_, image, lossy, why);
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

// Every page into the TIFF open at `fd`; pages that fail are listed in
// `failed`, and the rest are still loaded so that each failure is known.
bool tiff_document(int fd, const std::string &path, PageProducer &pages, std::vector<PageFailure> &failed,
                   std::string &why) {
    const int own = ::dup(fd);  // TIFFClose closes the descriptor it was given
    TiffFile file;
    if (own < 0 || !file.open_fd(own, path, "w")) {
        if (own >= 0) ::close(own);
        why = "cannot write the TIFF: " + file.error("cannot create it");
        return false;
    }
    const size_t count = pages.count();
    for (size_t i = 0; i < count; ++i) {
        Raster image;
        std::string page_why;
        if (!pages.load(i, image, page_why)) {
            failed.push_back({i, page_why});
            continue;
        }
        if (!failed.empty()) continue;  // the document is lost; the page was only checked
        TIFFSetField(file.get(), TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(file.get(), TIFFTAG_PAGENUMBER, static_cast<uint16_t>(std::min<size_t>(i, 65535)),
                     static_cast<uint16_t>(std::min<size_t>(count, 65535)));
        if (!tiff_write_page(file, image, pages.shape(i).dpi, true, true, why)) return false;
    }
    if (!file.close()) {
        why = "cannot write the TIFF: " + file.error("it cannot be flushed");
        return false;
    }
    return true;
}

}  // namespace

int write_document(const std::string &path, ImageFormat format, PageProducer &pages, Verbosity verbosity,
                   std::string &error, ChecksumList *checksums) {
    const std::string name = display_name(path, false);
    if (format != ImageFormat::Tiff && format != ImageFormat::Pdf) {
        error = name + ": a document is a multi-page TIFF (.tif, .tiff) or a PDF (.pdf)";
        return kExitUsage;
    }
    if (pages.count() == 0) {
        error = name + ": a document needs at least one page, and the manifest lists none";
        return kExitFailed;
    }
    AtomicOutput out;
    std::string why;
    if (!out.open(path, why)) {
        error = name + ": " + why;
        return kExitFailed;
    }
    out.checksums_into(checksums);
    std::vector<PageFailure> failed;
    const bool written = format == ImageFormat::Pdf ? pdf_write(out.fd(), pages, failed, why)
                                                    : tiff_document(out.fd(), out.temp_path(), pages, failed, why);
    for (const PageFailure &failure : failed) report(failure.why);
    if (!failed.empty()) {
        std::string names;
        for (const PageFailure &failure : failed) names += (names.empty() ? "" : ", ") + pages.name(failure.index);
        error = name + ": not written: " + std::to_string(failed.size()) + " of " + std::to_string(pages.count()) +
                " pages failed (" + names + ")";
        return kExitFailed;
    }
    if (!written || !out.commit(why)) {
        error = name + ": " + why;
        return kExitFailed;
    }
    if (verbosity == Verbosity::Verbose) report(name + ": " + std::to_string(pages.count()) + " pages written");
    return kExitOk;
}

}  // namespace abic_tool
