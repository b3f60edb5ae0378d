// The program's side of the PDF writer: libabic_pdf.so, loaded once, when the first PDF is written, and the program's
// pages handed to it through the C records of pdf_plugin.h.
#include <dlfcn.h>

#include <cstring>
#include <exception>

#include "program/documents/page_window.h"
#include "program/documents/pdf_plugin.h"
#include "program/documents/pdf_writer.h"
#include "program/files/beside_program.h"

namespace abic_tool {
namespace {

// The library's entry, or why there is none. Loaded on first use, by
// whichever thread comes first (the others wait for it); never unloaded.
struct PdfWriter {
    const PdfWriterEntry *entry = nullptr;
    std::string why;
};

PdfWriter load_pdf_writer() {
    PdfWriter writer;
    const std::string path = beside_program(ABIC_PDF_LIBRARY);
    void *library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *error = ::dlerror();
        writer.why = "cannot load the PDF writer " + path + ": " + (error != nullptr ? error : "unknown error");
        return writer;
    }
    using EntryFunction = const PdfWriterEntry *(*)();
    auto *function = reinterpret_cast<EntryFunction>(::dlsym(library, ABIC_PDF_ENTRY));
    const PdfWriterEntry *entry = function != nullptr ? function() : nullptr;
    // The version first: the rest of the record is known only at this one.
    if (entry == nullptr || entry->interface_version != ABIC_PDF_INTERFACE_VERSION || entry->write == nullptr) {
        writer.why = "the PDF writer " + path + " is not the one of abic " ABIC_VERSION;
        ::dlclose(library);
        return writer;
    }
    writer.entry = entry;
    return writer;
}

const PdfWriter &pdf_writer() {
    static const PdfWriter writer = load_pdf_writer();
    return writer;
}

// The pages as the writer asks for them: each taken from the window (loaded
// and coded there), checked against the shape it was announced with, and
// held until the next is asked for. A page that cannot be had goes into
// `failed`.
class PagesForWriter {
  public:
    PagesForWriter(PageProducer &pages, PageWindow &ready, std::vector<PageFailure> &failed)
        : pages_(pages), ready_(ready), failed_(failed) {}

    [[nodiscard]] PdfPages record() {
        return PdfPages{this, static_cast<uint64_t>(pages_.count()), &PagesForWriter::shape_of,
                        &PagesForWriter::data_of};
    }

  private:
    static void shape_of(void *context, uint64_t index, PdfPageShape *shape) {
        const PageShape page = static_cast<PagesForWriter *>(context)->pages_.shape(static_cast<size_t>(index));
        *shape = PdfPageShape{page.width, page.height, page.depth, page.dpi.x, page.dpi.y};
    }

    static int32_t data_of(void *context, uint64_t index, PdfPageData *data) {
        auto *self = static_cast<PagesForWriter *>(context);
        std::string why;
        bool ok = false;
        try {
            ok = self->produce(static_cast<size_t>(index), *data, why);
        } catch (const std::exception &e) {
            why = self->pages_.where(static_cast<size_t>(index)) + ": " + e.what();
        }
        if (ok) return 0;
        self->failed_.push_back({static_cast<size_t>(index), why});
        self->ready_.lose();
        return 1;
    }

    bool produce(size_t index, PdfPageData &data, std::string &why) {
        page_ = ReadyPage{};  // the page before is given back before the next is made
        page_ = ready_.take(index);
        if (!page_.ok) {
            why = page_.why;
            return false;
        }
        const PageShape shape = pages_.shape(index);
        if (page_.width != shape.width || page_.height != shape.height || page_.depth != shape.depth) {
            why = pages_.where(index) + ": the page is not the size it was announced as";
            return false;
        }
        // A lost document's pages need no data; a page's are held until the next page is asked for.
        static constexpr uint8_t kNothing = 0;
        data = page_.only_checked
                   ? PdfPageData{&kNothing, 0}
                   : PdfPageData{reinterpret_cast<const uint8_t *>(page_.stream.data()), page_.stream.size()};
        return true;
    }

    PageProducer &pages_;
    PageWindow &ready_;
    std::vector<PageFailure> &failed_;
    ReadyPage page_;  // the page asked for last
};

// One page already in memory.
class OnePage : public PageProducer {
  public:
    OnePage(const Raster &image, const Resolution &dpi) : image_(image), dpi_(dpi) {}
    [[nodiscard]] size_t count() const override { return 1; }
    [[nodiscard]] PageShape shape(size_t) const override { return {image_.width, image_.height, image_.depth, dpi_}; }
    [[nodiscard]] std::string name(size_t) const override { return "the page"; }
    [[nodiscard]] bool load(size_t, Raster &image, std::string &) override {
        image = image_;
        return true;
    }

  private:
    const Raster &image_;
    Resolution dpi_;
};

}  // namespace

bool pdf_write(int fd, PageProducer &pages, PageWindow &ready, std::vector<PageFailure> &failed, std::string &why) {
    const PdfWriter &writer = pdf_writer();
    if (writer.entry == nullptr) {
        why = writer.why;
        return false;
    }
    PagesForWriter source(pages, ready, failed);
    const PdfPages record = source.record();
    char message[1024] = {};
    if (writer.entry->write(fd, &record, message, sizeof message) == 0) return true;
    why = message;
    return false;
}

bool pdf_write_page(int fd, const Raster &image, const Resolution &dpi, std::string &why) {
    OnePage page(image, dpi);
    PageWindow ready(page, ImageFormat::Pdf, 1);
    std::vector<PageFailure> failed;
    if (!pdf_write(fd, page, ready, failed, why)) return false;
    if (!failed.empty()) {
        why = failed.front().why;
        return false;
    }
    return true;
}

}  // namespace abic_tool
