// An open TIFF with message handlers of its own, closed on every path, and the page writer that shares it.
#pragma once

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "program/formats/image_io.h"

namespace abic_tool {
namespace tiff_detail {

// libtiff's messages for one file, caught by handlers of that file alone.
struct TiffMessages {
    std::string error;
};

inline int keep_error(TIFF *, void *user, const char *, const char *format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto *messages = static_cast<TiffMessages *>(user);
    if (messages->error.empty()) messages->error = text;
    return 1;  // handled: nothing printed
}
inline int ignore_warning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// An open TIFF with its own message handlers, closed on every path.
class TiffFile {
  public:
    TiffFile() : options_(TIFFOpenOptionsAlloc()) {
        if (options_ != nullptr) {
            TIFFOpenOptionsSetErrorHandlerExtR(options_, keep_error, &messages_);
            TIFFOpenOptionsSetWarningHandlerExtR(options_, ignore_warning, nullptr);
        }
    }
    TiffFile(const TiffFile &) = delete;
    TiffFile &operator=(const TiffFile &) = delete;
    ~TiffFile() {
        if (tiff_ != nullptr) TIFFClose(tiff_);
        if (options_ != nullptr) TIFFOpenOptionsFree(options_);
    }
    [[nodiscard]] bool open(const std::string &path, const char *mode) {
        if (options_ != nullptr) tiff_ = TIFFOpenExt(path.c_str(), mode, options_);
        return tiff_ != nullptr;
    }
    [[nodiscard]] bool open_fd(int fd, const std::string &path, const char *mode) {
        if (options_ != nullptr) tiff_ = TIFFFdOpenExt(fd, path.c_str(), mode, options_);
        return tiff_ != nullptr;
    }
    // A TIFF held by the caller's procedures (an in-memory file).
    [[nodiscard]] bool open_client(const char *name, const char *mode, thandle_t handle, TIFFReadWriteProc readProc,
                                   TIFFReadWriteProc writeProc, TIFFSeekProc seekProc, TIFFCloseProc closeProc,
                                   TIFFSizeProc sizeProc, TIFFMapFileProc mapProc, TIFFUnmapFileProc unmapProc) {
        if (options_ != nullptr)
            tiff_ = TIFFClientOpenExt(name, mode, handle, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                                      unmapProc, options_);
        return tiff_ != nullptr;
    }
    // Closes, flushing what is pending; false if that fails.
    [[nodiscard]] bool close() {
        const bool flushed = TIFFFlush(tiff_) == 1;
        TIFFClose(tiff_);
        tiff_ = nullptr;
        return flushed && messages_.error.empty();
    }
    [[nodiscard]] TIFF *get() const { return tiff_; }
    [[nodiscard]] std::string error(const char *otherwise) const {
        return messages_.error.empty() ? otherwise : messages_.error;
    }

  private:
    TIFFOpenOptions *options_;
    TiffMessages messages_;
    TIFF *tiff_ = nullptr;
};

}  // namespace tiff_detail

using tiff_detail::TiffFile;

// Sets the tags of a page as tiff_write_page writes it: bilevel pages CCITT
// Group 4 min-is-white, 16-level pages 4-bit min-is-black (Deflate when
// `compressGray` is set), the resolution when there is one, and
// `rowsPerStrip` rows a strip (0: libtiff's default).
void tiff_set_page_fields(TIFF *tiff, uint32_t width, uint32_t height, int32_t depth, const Resolution &dpi,
                          bool compressGray, uint32_t rowsPerStrip);

// Writes `image` as the current page of `tiff` and ends the page when
// `endPage` is set (TIFFWriteDirectory; a TIFF's last page may be left for
// closing to flush). Bilevel pages are CCITT Group 4 min-is-white, 16-level
// pages 4-bit min-is-black, Deflate-compressed when `compressGray` is set.
[[nodiscard]] bool tiff_write_page(TiffFile &file, const Raster &image, const Resolution &dpi, bool compressGray,
                                   bool endPage, std::string &why);

}  // namespace abic_tool
