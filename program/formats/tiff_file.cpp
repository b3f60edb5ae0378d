// TIFF files opened with message handlers of their own: libtiff's errors kept with the file they concern.
#include "program/formats/tiff_file.h"

#include <cstdarg>
#include <cstdio>

namespace abic_tool {
namespace {

// libtiff's format and arguments, as vsnprintf takes them.
__attribute__((format(printf, 4, 0))) int keep_error(TIFF *, void *user, const char *, const char *format,
                                                     va_list args) {
    char text[512];
    // A longer message is cut to 511 characters and still terminated.
    std::vsnprintf(text, sizeof text, format, args);
    auto *error = static_cast<std::string *>(user);
    // Later messages are often consequences of the first, which is the one kept.
    if (error->empty()) *error = text;
    return 1;  // handled: nothing printed
}

int ignore_warning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

}  // namespace

// The handlers hold the address of error_, so the object must stay where it is. If the options
// cannot be allocated, each open function returns false.
TiffFile::TiffFile() : options_(TIFFOpenOptionsAlloc()) {
    if (options_ != nullptr) {
        TIFFOpenOptionsSetErrorHandlerExtR(options_, keep_error, &error_);
        TIFFOpenOptionsSetWarningHandlerExtR(options_, ignore_warning, nullptr);
    }
}

TiffFile::~TiffFile() {
    // Closing may still report through keep_error; error_ is alive until this body ends.
    if (tiff_ != nullptr) TIFFClose(tiff_);
    if (options_ != nullptr) TIFFOpenOptionsFree(options_);
}

// Expects no TIFF to be open, since tiff_ is overwritten.
bool TiffFile::open(const std::string &path, const char *mode) {
    if (options_ != nullptr) tiff_ = TIFFOpenExt(path.c_str(), mode, options_);
    return tiff_ != nullptr;
}

// Once this succeeds, closing the TIFF also closes `fd`; after a failure the caller still has to
// close it.
bool TiffFile::open_fd(int fd, const std::string &path, const char *mode) {
    if (options_ != nullptr) tiff_ = TIFFFdOpenExt(fd, path.c_str(), mode, options_);
    return tiff_ != nullptr;
}

bool TiffFile::open_client(const char *name, const char *mode, thandle_t handle, TIFFReadWriteProc read_proc,
                           TIFFReadWriteProc write_proc, TIFFSeekProc seek_proc, TIFFCloseProc close_proc,
                           TIFFSizeProc size_proc, TIFFMapFileProc map_proc, TIFFUnmapFileProc unmap_proc) {
    if (options_ != nullptr)
        tiff_ = TIFFClientOpenExt(name, mode, handle, read_proc, write_proc, seek_proc, close_proc, size_proc, map_proc,
                                  unmap_proc, options_);
    return tiff_ != nullptr;
}

bool TiffFile::close() {
    // TIFFClose returns nothing, so the flush is done first to learn its result. A TIFF must be
    // open here.
    const bool flushed = TIFFFlush(tiff_) == 1;
    TIFFClose(tiff_);
    // Keeps the destructor from closing it again.
    tiff_ = nullptr;
    // Read after TIFFClose, so an error raised while closing counts, as does any earlier one.
    return flushed && error_.empty();
}

}  // namespace abic_tool
