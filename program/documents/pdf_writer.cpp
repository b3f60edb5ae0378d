// PDF writing with qpdf: page objects made first, each page's image data produced while QPDFWriter writes it.
// Built as libabic_pdf.so, which the program loads when it first writes a PDF; it knows the program only through the C
// records of pdf_plugin.h.
#include "program/documents/pdf_plugin.h"

#include <qpdf/Pl_Flate.hh>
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

namespace abic_tool {
namespace {

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The image data of every page, made when qpdf asks for it: the program
// loads and codes the page, and its data is handed to the pipeline.
class PageImages : public QPDFObjectHandle::StreamDataProvider {
  public:
    explicit PageImages(const PdfPages &pages) : pages_(pages) {}

    void bind(QPDFObjGen stream, uint64_t index) { page_of_[stream] = index; }

    void provideStreamData(QPDFObjGen const &stream, Pipeline *pipeline) override {
        const uint64_t index = page_of_.at(stream);
        PdfPageShape shape{};
        pages_.shape(pages_.context, index, &shape);
        PdfPageData data{};
        // A page that cannot be had is left empty; the program knows why.
        if (pages_.data(pages_.context, index, &data) == 0) produce(shape, data, *pipeline);
        pipeline->finish();
    }

  private:
    static void produce(const PdfPageShape &shape, const PdfPageData &data, Pipeline &pipeline) {
        if (shape.depth == 1) {
            pipeline.write(data.bytes, data.size);
            return;
        }
        // Rows of 4-bit samples, byte-aligned; the levels are DeviceGray's
        // (0 black, 15 white) already.
        Pl_Flate flate("page", &pipeline, Pl_Flate::a_deflate);
        for (uint32_t y = 0; y < data.rows; ++y) flate.write(data.bytes + y * data.stride, data.row_bytes);
        flate.finish();
    }

    const PdfPages &pages_;
    std::map<QPDFObjGen, uint64_t> page_of_;
};

// A number of points, as PDF writes it.
QPDFObjectHandle points(double value) { return QPDFObjectHandle::newReal(value, 4, true); }

void add_page(QPDF &pdf, const std::shared_ptr<PageImages> &images, const PdfPageShape &shape, uint64_t index) {
    const double dpi_x = shape.dpi_x > 0 ? shape.dpi_x : ABIC_PDF_DEFAULT_DPI;
    const double dpi_y = shape.dpi_y > 0 ? shape.dpi_y : ABIC_PDF_DEFAULT_DPI;
    const double width = shape.width * 72.0 / dpi_x;
    const double height = shape.height * 72.0 / dpi_y;

    QPDFObjectHandle image = pdf.newStream();
    QPDFObjectHandle dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(shape.width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(shape.height));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(shape.depth));
    if (shape.depth == 1) {
        QPDFObjectHandle parms = QPDFObjectHandle::newDictionary();
        parms.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
        parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(shape.width));
        parms.replaceKey("/Rows", QPDFObjectHandle::newInteger(shape.height));
        image.replaceStreamData(images, QPDFObjectHandle::newName("/CCITTFaxDecode"), parms);
    } else {
        image.replaceStreamData(images, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    }
    image.setFilterOnWrite(false);  // written as made, and made once
    images->bind(image.getObjGen(), index);

    QPDFObjectHandle content =
        pdf.newStream("q " + points(width).unparse() + " 0 0 " + points(height).unparse() + " 0 0 cm /Im0 Do Q\n");
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox",
                    QPDFObjectHandle::newArray({QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                                points(width), points(height)}));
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
        for (uint64_t i = 0; i < pages->count; ++i) {
            PdfPageShape shape{};
            pages->shape(pages->context, i, &shape);
            add_page(pdf, images, shape, i);
        }
        QPDFWriter writer(pdf);
        writer.setOutputFile("PDF", file.get(), false);
        writer.setDecodeLevel(qpdf_dl_none);  // the images pass as they are made; the page contents get Flate
        writer.setCompressStreams(true);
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
    return &kEntry;
}
