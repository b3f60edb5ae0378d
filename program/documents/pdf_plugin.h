// The PDF writer as a library of its own, libabic_pdf.so, beside the module: qpdf and the
// cryptography libraries it brings take about 5 ms to load and start, which every run of the
// program would pay if it were linked in. The program loads it when it first writes a PDF.
#pragma once

#include "program/documents/pdf_writer.h"

#if defined(__GNUC__)
#define ABIC_PDF_EXPORT __attribute__((visibility("default")))
#else
#define ABIC_PDF_EXPORT
#endif

namespace abic_tool {

// The program's Group 4 coder (g4_strip.h), which the writer is handed: it
// lives in the program with the rest of its TIFF code.
using G4Coder = bool (*)(const Raster &image, std::string &code, std::string &why);

// What the library hands the program; `version` is the version it was built
// at, and a library of another version is not used (the records passed
// across are the program's own C++ types). The functions are pdf_writer.h's.
struct PdfWriterEntry {
    const char *version;
    bool (*write)(int fd, PageProducer &pages, G4Coder g4, std::vector<PageFailure> &failed, std::string &why);
    bool (*write_page)(int fd, const Raster &image, const Resolution &dpi, G4Coder g4, std::string &why);
};

inline constexpr const char *kPdfWriterLibrary = "libabic_pdf.so";
inline constexpr const char *kPdfWriterSymbol = "abic_pdf_writer";

}  // namespace abic_tool

extern "C" ABIC_PDF_EXPORT const abic_tool::PdfWriterEntry *abic_pdf_writer();
