// Many documents from one producer's pages, written one after another while a shared window of threads makes their
// pages ready.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "program/documents/document.h"
#include "program/files/checksums.h"
#include "program/files/messages.h"

namespace abic_tool {

// A document of the set: pages `first` to `first + count - 1` of the producer, written at `path`.
struct DocumentPart {
    std::string path;
    size_t first = 0;
    size_t count = 0;
};

// Writes each of `documents` (in order, their pages in order and one after
// another in `pages`) as a TIFF or PDF of `format`. One window of `threads`
// threads makes the pages of them all ready, a few ahead of the writer and
// across the documents' bounds, so that memory is that of a few pages
// however many documents there are, and the threads are busy however few
// pages each has. Each document is atomic and fails alone: `failures`
// gets, for each document, why it was not written (empty: it was), and
// `checksums` (when given) each document written, in order. Placer threads
// flush the finished files to disk while the next documents are written,
// and their folders are made as needed. A progress line counts documents.
// False when a folder written in could not be flushed (each is reported).
[[nodiscard]] bool write_documents(const std::vector<DocumentPart> &documents, ImageFormat format, PageProducer &pages,
                                   unsigned threads, Verbosity verbosity, std::vector<std::string> &failures,
                                   ChecksumList *checksums);

}  // namespace abic_tool
