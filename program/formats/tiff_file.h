// An open TIFF with message handlers of its own, closed on every path, and the page writer that shares it.
#pragma once

#include <tiffio.h>

#include <string>

#include "program/formats/image_io.h"

namespace abic_tool {

// An open TIFF with its own message handlers (libtiff's messages for this
// file alone, the first error kept), closed on every path.
class TiffFile {
  public:
    TiffFile();
    TiffFile(const TiffFile &) = delete;
    TiffFile &operator=(const TiffFile &) = delete;
    ~TiffFile();

    [[nodiscard]] bool open(const std::string &path, const char *mode);
    [[nodiscard]] bool open_fd(int fd, const std::string &path, const char *mode);
    // A TIFF held by the caller's procedures (an in-memory file).
    [[nodiscard]] bool open_client(const char *name, const char *mode, thandle_t handle, TIFFReadWriteProc read_proc,
                                   TIFFReadWriteProc write_proc, TIFFSeekProc seek_proc, TIFFCloseProc close_proc,
                                   TIFFSizeProc size_proc, TIFFMapFileProc map_proc, TIFFUnmapFileProc unmap_proc);
    // Closes, flushing what is pending; false if that fails.
    [[nodiscard]] bool close();
    [[nodiscard]] TIFF *get() const { return tiff_; }
    [[nodiscard]] std::string error(const char *otherwise) const { return error_.empty() ? otherwise : error_; }

  private:
    TIFFOpenOptions *options_;
    std::string error_;  // libtiff's first error for this file
    TIFF *tiff_ = nullptr;
};

// Sets the tags of a page as tiff_write_page writes it: bilevel pages CCITT
// Group 4 min-is-white, 16-level pages 4-bit min-is-black (Deflate when
// `compress_gray` is set), the resolution when there is one, and
// `rows_per_strip` rows a strip (0: libtiff's default).
void tiff_set_page_fields(TIFF *tiff, uint32_t width, uint32_t height, int32_t depth, const Resolution &dpi,
                          bool compress_gray, uint32_t rows_per_strip);

// Writes `image` as the current page of `tiff` and ends the page when
// `end_page` is set (TIFFWriteDirectory; a TIFF's last page may be left for
// closing to flush). Bilevel pages are CCITT Group 4 min-is-white, 16-level
// pages 4-bit min-is-black, Deflate-compressed when `compress_gray` is set.
[[nodiscard]] bool tiff_write_page(TiffFile &file, const Raster &image, const Resolution &dpi, bool compress_gray,
                                   bool end_page, std::string &why);

}  // namespace abic_tool
