// PDF writing with qpdf: page objects made first, each page's image data produced while QPDFWriter writes it.
// Built as libabic_pdf.so, which the program loads when it first writes a PDF; it knows the program only through the C
// records of pdf_plugin.h.
#include "program/documents/pdf_plugin.h"
#include "program/documents/qpdf_crypto.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

namespace abic_tool {
namespace {

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The image data of every page, made when qpdf asks for it: the program
// has loaded and coded the page, and its data is handed to the pipeline.
class PageImages : public QPDFObjectHandle::StreamDataProvider {
  public:
    explicit PageImages(const PdfPages &pages) : pages_(pages) {}

    void bind(QPDFObjGen stream, uint64_t index) { page_of_[stream] = index; }

    void provideStreamData(QPDFObjGen const &stream, Pipeline *pipeline) override {
        const uint64_t index = page_of_.at(stream);
        PdfPageData data{};
        // A page that cannot be had is left empty; the program knows why.
        if (pages_.data(pages_.context, index, &data) == 0) pipeline->write(data.bytes, data.size);
        pipeline->finish();
    }

  private:
    const PdfPages &pages_;
    std::map<QPDFObjGen, uint64_t> page_of_;
};

// A number of points, as PDF writes it.
QPDFObjectHandle points(double value) { return QPDFObjectHandle::newReal(value, 4, true); }

// What pages of one size and depth hold alike, made once for them all: qpdf
// keeps every page's objects until the whole file is written, so that each
// value shared is memory that a page does not take.
class SharedValues {
  public:
    QPDFObjectHandle name(const char *text) {
        auto [at, fresh] = names_.try_emplace(text);
        if (fresh) at->second = QPDFObjectHandle::newName(text);
        return at->second;
    }
    QPDFObjectHandle integer(long long value) {
        auto [at, fresh] = integers_.try_emplace(value);
        if (fresh) at->second = QPDFObjectHandle::newInteger(value);
        return at->second;
    }

    // The page's contents, which draw its image over the whole page: one stream for every page of this size.
    QPDFObjectHandle contents(QPDF &pdf, double width, double height) {
        auto [at, fresh] = contents_.try_emplace({width, height});
        if (fresh)
            at->second = pdf.newStream("q " + points(width).unparse() + " 0 0 " + points(height).unparse() +
                                       " 0 0 cm /Im0 Do Q\n");
        return at->second;
    }

    // A direct array or dictionary that pages of one size hold alike, made by `make` for the first.
    template <typename Make>
    QPDFObjectHandle alike(const char *what, double a, double b, Make make) {
        auto [at, fresh] = alike_.try_emplace({what, a, b});
        if (fresh) at->second = make();
        return at->second;
    }

  private:
    std::map<std::tuple<std::string, double, double>, QPDFObjectHandle> alike_;
    std::map<std::string, QPDFObjectHandle> names_;
    std::map<long long, QPDFObjectHandle> integers_;
    std::map<std::pair<double, double>, QPDFObjectHandle> contents_;
};

void add_page(QPDF &pdf, const std::shared_ptr<PageImages> &images, SharedValues &shared, const PdfPageShape &shape,
              uint64_t index) {
    const double dpi_x = shape.dpi_x > 0 ? shape.dpi_x : ABIC_PDF_DEFAULT_DPI;
    const double dpi_y = shape.dpi_y > 0 ? shape.dpi_y : ABIC_PDF_DEFAULT_DPI;
    const double width = shape.width * 72.0 / dpi_x;
    const double height = shape.height * 72.0 / dpi_y;

    QPDFObjectHandle image = pdf.newStream();
    QPDFObjectHandle dict = image.getDict();
    dict.replaceKey("/Type", shared.name("/XObject"));
    dict.replaceKey("/Subtype", shared.name("/Image"));
    dict.replaceKey("/Width", shared.integer(shape.width));
    dict.replaceKey("/Height", shared.integer(shape.height));
    dict.replaceKey("/ColorSpace", shared.name("/DeviceGray"));
    dict.replaceKey("/BitsPerComponent", shared.integer(shape.depth));
    if (shape.depth == 1) {
        QPDFObjectHandle parms = shared.alike("parms", shape.width, shape.height, [&] {
            QPDFObjectHandle made = QPDFObjectHandle::newDictionary();
            made.replaceKey("/K", shared.integer(-1));
            made.replaceKey("/Columns", shared.integer(shape.width));
            made.replaceKey("/Rows", shared.integer(shape.height));
            return made;
        });
        image.replaceStreamData(images, shared.name("/CCITTFaxDecode"), parms);
    } else {
        image.replaceStreamData(images, shared.name("/FlateDecode"), QPDFObjectHandle::newNull());
    }
    image.setFilterOnWrite(false);  // written as made, and made once
    images->bind(image.getObjGen(), index);

    QPDFObjectHandle content = shared.contents(pdf, width, height);
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", shared.name("/Page"));
    page.replaceKey("/MediaBox", shared.alike("box", width, height, [&] {
        return QPDFObjectHandle::newArray({shared.integer(0), shared.integer(0), points(width), points(height)});
    }));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", content);
    pdf.addPage(pdf.makeIndirectObject(page), false);
}

// `why` as a C string of at most `size` bytes.
void say(const std::string &text, char *why, uint64_t size) {
    if (why == nullptr || size == 0) return;
    const size_t length = std::min<uint64_t>(text.size(), size - 1);
    std::memcpy(why, text.data(), length);
    why[length] = '\0';
}

int32_t qpdf_write(int32_t fd, const PdfPages *pages, char *why, uint64_t why_size) {
    const int own = ::dup(fd);
    FilePtr file(own >= 0 ? ::fdopen(own, "wb") : nullptr);
    if (!file) {
        if (own >= 0) ::close(own);
        say(std::string("cannot write the PDF: ") + std::strerror(errno), why, why_size);
        return 1;
    }
    try {
        QPDF pdf;
        pdf.emptyPDF();
        auto images = std::make_shared<PageImages>(*pages);
        SharedValues shared;
        for (uint64_t i = 0; i < pages->count; ++i) {
            PdfPageShape shape{};
            pages->shape(pages->context, i, &shape);
            add_page(pdf, images, shared, shape, i);
        }
        QPDFWriter writer(pdf);
        writer.setOutputFile("PDF", file.get(), false);
        writer.setDecodeLevel(qpdf_dl_none);  // the images pass as they are made; the page contents get Flate
        writer.setCompressStreams(true);
        writer.setDeterministicID(true);  // the /ID from the contents: one document, one file, on any number of threads
        writer.write();
    } catch (const std::exception &e) {
        say(std::string("cannot write the PDF: ") + e.what(), why, why_size);
        return 1;
    }
    if (std::fflush(file.get()) != 0 || std::ferror(file.get()) || std::fclose(file.release()) != 0) {
        say(std::string("cannot write the PDF: ") + std::strerror(errno), why, why_size);
        return 1;
    }
    return 0;
}

}  // namespace

}  // namespace abic_tool

extern "C" ABIC_PDF_EXPORT const PdfWriterEntry *abic_pdf_writer() {
    static constexpr PdfWriterEntry kEntry{ABIC_PDF_INTERFACE_VERSION, &abic_tool::qpdf_write};
    abic_tool::qpdf_crypto_made();
    return &kEntry;
}
