// The program's side of the PDF writer: libabic_pdf.so, loaded once, when the first PDF is written.
#include <dlfcn.h>

#include <cstring>

#include "program/formats/g4_strip.h"
#include "program/documents/pdf_plugin.h"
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
    const std::string path = beside_program(kPdfWriterLibrary);
    void *library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *error = ::dlerror();
        writer.why = "cannot load the PDF writer " + path + ": " + (error != nullptr ? error : "unknown error");
        return writer;
    }
    using EntryFunction = const PdfWriterEntry *(*)();
    auto *function = reinterpret_cast<EntryFunction>(::dlsym(library, kPdfWriterSymbol));
    const PdfWriterEntry *entry = function != nullptr ? function() : nullptr;
    if (entry == nullptr || entry->version == nullptr || std::strcmp(entry->version, ABIC_VERSION) != 0 ||
        entry->write == nullptr || entry->write_page == nullptr) {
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

}  // namespace

bool pdf_write(int fd, PageProducer &pages, std::vector<PageFailure> &failed, std::string &why) {
    const PdfWriter &writer = pdf_writer();
    if (writer.entry == nullptr) {
        why = writer.why;
        return false;
    }
    return writer.entry->write(fd, pages, g4_encode, failed, why);
}

bool pdf_write_page(int fd, const Raster &image, const Resolution &dpi, std::string &why) {
    const PdfWriter &writer = pdf_writer();
    if (writer.entry == nullptr) {
        why = writer.why;
        return false;
    }
    return writer.entry->write_page(fd, image, dpi, g4_encode, why);
}

}  // namespace abic_tool
