// PDF writing with qpdf: page objects made first, each page's image data produced while QPDFWriter writes it.
// Built as libabic_pdf.so, which the program loads when it first writes a PDF (pdf_plugin.h).
#include "program/documents/pdf_plugin.h"

#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <unistd.h>

#include <cerrno>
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

// The image data of every page, made when qpdf asks for it: the page is
// loaded, coded, handed to the pipeline and let go.
class PageImages : public QPDFObjectHandle::StreamDataProvider {
  public:
    PageImages(PageProducer &pages, G4Coder g4, std::vector<PageFailure> &failed)
        : pages_(pages), g4_(g4), failed_(failed) {}

    void bind(QPDFObjGen stream, size_t index) { pageOf_[stream] = index; }

    void provideStreamData(QPDFObjGen const &stream, Pipeline *pipeline) override {
        const size_t index = pageOf_.at(stream);
        std::string why;
        if (!produce(index, *pipeline, why)) failed_.push_back({index, why});
        pipeline->finish();
    }

  private:
    bool produce(size_t index, Pipeline &pipeline, std::string &why) {
        Raster image;
        if (!pages_.load(index, image, why)) return false;
        const PageShape shape = pages_.shape(index);
        if (image.width != shape.width || image.height != shape.height || image.depth != shape.depth) {
            why = pages_.name(index) + ": the page is not the size it was announced as";
            return false;
        }
        if (image.depth == 1) {
            std::string code;
            if (!g4_(image, code, why)) {
                why = pages_.name(index) + ": " + why;
                return false;
            }
            pipeline.write(reinterpret_cast<const unsigned char *>(code.data()), code.size());
            return true;
        }
        // Rows of 4-bit samples, byte-aligned; the raster's levels are
        // DeviceGray's (0 black, 15 white) already.
        Pl_Flate flate("page", &pipeline, Pl_Flate::a_deflate);
        const size_t row_bytes = (static_cast<size_t>(image.width) + 1) / 2;
        for (int32_t y = 0; y < image.height; ++y) flate.write(raster_row(image, y), row_bytes);
        flate.finish();
        return true;
    }

    PageProducer &pages_;
    G4Coder g4_;
    std::vector<PageFailure> &failed_;
    std::map<QPDFObjGen, size_t> pageOf_;
};

// A number of points, as PDF writes it.
QPDFObjectHandle points(double value) { return QPDFObjectHandle::newReal(value, 4, true); }

void add_page(QPDF &pdf, const std::shared_ptr<PageImages> &images, const PageShape &shape, size_t index) {
    const double dpi_x = shape.dpi.x > 0 ? shape.dpi.x : kDefaultPdfDpi;
    const double dpi_y = shape.dpi.y > 0 ? shape.dpi.y : kDefaultPdfDpi;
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

bool qpdf_write(int fd, PageProducer &pages, G4Coder g4, std::vector<PageFailure> &failed, std::string &why) {
    const int own = ::dup(fd);
    FilePtr file(own >= 0 ? ::fdopen(own, "wb") : nullptr);
    if (!file) {
        if (own >= 0) ::close(own);
        why = std::string("cannot write the PDF: ") + std::strerror(errno);
        return false;
    }
    try {
        QPDF pdf;
        pdf.emptyPDF();
        auto images = std::make_shared<PageImages>(pages, g4, failed);
        for (size_t i = 0; i < pages.count(); ++i) add_page(pdf, images, pages.shape(i), i);
        QPDFWriter writer(pdf);
        writer.setOutputFile("PDF", file.get(), false);
        writer.setDecodeLevel(qpdf_dl_none);  // the images pass as they are made; the page contents get Flate
        writer.setCompressStreams(true);
        writer.write();
    } catch (const std::exception &e) {
        why = std::string("cannot write the PDF: ") + e.what();
        return false;
    }
    if (std::fflush(file.get()) != 0 || std::ferror(file.get()) || std::fclose(file.release()) != 0) {
        why = std::string("cannot write the PDF: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool qpdf_write_page(int fd, const Raster &image, const Resolution &dpi, G4Coder g4, std::string &why) {
    OnePage page(image, dpi);
    std::vector<PageFailure> failed;
    if (!qpdf_write(fd, page, g4, failed, why)) return false;
    if (!failed.empty()) {
        why = failed.front().why;
        return false;
    }
    return true;
}

}  // namespace

}  // namespace abic_tool

extern "C" ABIC_PDF_EXPORT const abic_tool::PdfWriterEntry *abic_pdf_writer() {
    static constexpr abic_tool::PdfWriterEntry kEntry{ABIC_VERSION, &abic_tool::qpdf_write,
                                                      &abic_tool::qpdf_write_page};
    return &kEntry;
}
