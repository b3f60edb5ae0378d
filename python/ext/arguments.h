// What every call of abic._abic takes from Python and gives back: buffers of bytes-like objects and
// arrays, checked depths and strides, and libabic's failures raised as abic.AbicError.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "abic.h"
#include "pixels.h"

namespace abic_python {

// abic.AbicError, once the module has made it.
void set_abic_error_type(PyObject *type);

// A failed libabic call, raised in Python as abic.AbicError by the module's translator.
struct LibraryError : std::exception {
    int code;
    explicit LibraryError(int failure) : code(failure) {}
    [[nodiscard]] const char *what() const noexcept override { return abic_error_message(code); }
};

// Sets abic.AbicError of `code` (its message, .code and .name) as the pending Python exception.
void raise_abic_error(int code);

// A buffer taken from an object for the length of a call, released on every path.
class Buffer {
  public:
    // `what` names the argument, `expected` what it must be: "data", "a bytes-like object".
    Buffer(pybind11::handle object, int flags, const char *what, const char *expected);
    ~Buffer() { PyBuffer_Release(&view_); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;

    [[nodiscard]] const Py_buffer &view() const { return view_; }

  private:
    Py_buffer view_{};
};

// A stream: any bytes-like object of contiguous bytes.
class Stream {
  public:
    explicit Stream(pybind11::handle data)
        : buffer_(data, PyBUF_SIMPLE, "data", "a bytes-like object of contiguous bytes") {}
    [[nodiscard]] const void *bytes() const { return buffer_.view().buf; }
    [[nodiscard]] size_t size() const { return static_cast<size_t>(buffer_.view().len); }

  private:
    Buffer buffer_;
};

// A 2-D array of one-byte items, as its buffer describes it; ValueError or TypeError otherwise.
[[nodiscard]] PixelView pixel_view(const Buffer &buffer, const char *what);

// The byte stride of rows that libabic reads or writes in place: rows of `row_bytes` contiguous
// bytes at a positive stride no shorter than a row. 0 when the layout does not allow it.
[[nodiscard]] size_t row_stride_in_place(const PixelView &rows, size_t row_bytes);

// The stride of packed rows of `width` pixels that libabic takes in place, or a ValueError.
[[nodiscard]] size_t packed_stride(const PixelView &rows, uint32_t width, int depth);

// 1 or 4, or a ValueError.
int checked_depth(int depth);

// The bytes that rows `stride` apart span in an array's buffer: the capacity libabic writes into.
[[nodiscard]] size_t rows_span(const PixelView &rows, size_t stride);

// The options of a decode or a proof: the pixel limit, every row or not, and Ctrl-C: a signal's
// handler that raised (KeyboardInterrupt above all) stops the call and sets *interrupted, and the
// call's caller then raises it (py::error_already_set). libabic asks about every 2^20 pixels.
[[nodiscard]] abic_options call_options(uint64_t max_pixels, bool whole_image, bool *interrupted);

// abic._abic.check_size: AbicError ABIC_ERROR_TOO_LARGE for an image past the pixel limit, before
// anything is allocated for it.
void check_size(uint64_t width, uint64_t height, uint64_t max_pixels);

// The pixels as libabic's packed rows, packed_row_bytes(columns, depth) bytes apart, the GIL
// released meanwhile; a ValueError naming the first pixel that does not fit the depth.
[[nodiscard]] std::vector<uint8_t> pack_pixels(const PixelView &pixels, int depth);

}  // namespace abic_python
