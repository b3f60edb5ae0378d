// Buffers, pixel views, depths and strides checked for libabic's calls; its failures as abic.AbicError.
#include "arguments.h"

#include <string>

namespace py = pybind11;

namespace abic_python {
namespace {

// abic.AbicError, a ValueError: the library's message, its code and the code's name.
PyObject *abic_error = nullptr;

// The ValueError of pixels that do not fit the depth, naming the first of them.
[[noreturn]] void throw_out_of_range(const PixelView &pixels, int depth) {
    // Depths other than 1 are treated as 4, so the depth must have passed checked_depth before
    // this is called.
    const uint8_t largest = depth == 1 ? 1 : 15;
    size_t y = 0, x = 0;
    // Packing reports only that some pixel did not fit, so the array is searched again here.
    // Another thread may have changed it in between, and the general message covers a search that
    // finds nothing.
    if (!pixels_find_above(pixels, largest, &y, &x)) throw py::value_error("a pixel is out of range");
    throw py::value_error("image[" + std::to_string(y) + ", " + std::to_string(x) + "] is " +
                          std::to_string(pixels.row(y)[static_cast<ptrdiff_t>(x) * pixels.column_stride]) +
                          (depth == 1 ? ", and bilevel pixels are 0 or 1" : ", and 16-level pixels run from 0 to 15"));
}

// Stops a libabic call once a signal's handler raised, which the call's caller then raises.
int stop_on_signal(void *user) {
    // The calls that use this callback run with the GIL released, and it has to be held again
    // before Python's signal handlers can run.
    py::gil_scoped_acquire acquire;
    // A nonzero result leaves the handler's exception pending. On a thread other than Python's
    // main one this returns 0 without running a handler.
    if (PyErr_CheckSignals() == 0) return 0;
    *static_cast<bool *>(user) = true;
    return 1;
}

}  // namespace

// The pointer is stored without taking a reference, so the caller must leave one with it.
void set_abic_error_type(PyObject *type) { abic_error = type; }

void raise_abic_error(int code) {
    // The exception object is built before it is raised, so that code and name can be set on it
    // first.
    PyObject *error = PyObject_CallFunction(abic_error, "s", abic_error_message(code));
    if (error == nullptr) return;  // the call's own exception stands
    PyObject *number = PyLong_FromLong(code);
    PyObject *name = PyUnicode_FromString(abic_error_name(code));
    // If any step fails, the rest are skipped and that step's own Python exception stays pending
    // instead of the AbicError.
    if (number != nullptr && name != nullptr && PyObject_SetAttrString(error, "code", number) == 0 &&
        PyObject_SetAttrString(error, "name", name) == 0)
        PyErr_SetObject(abic_error, error);
    // Either may be null after a failed creation. SetAttrString and SetObject take references of
    // their own, so these are dropped on success too.
    Py_XDECREF(number);
    Py_XDECREF(name);
    Py_DECREF(error);
}

Buffer::Buffer(py::handle object, int flags, const char *what, const char *expected) {
    // When this constructor throws, the destructor does not run, so each failing path must leave
    // no buffer held.
    if (PyObject_GetBuffer(object.ptr(), &view_, flags) != 0) {
        PyErr_Clear();
        const std::string type = py::str(py::type::handle_of(object).attr("__name__"));
        // Asking again without the writable flag tells a read-only object from one of the wrong
        // kind: bytes given as "out" are reported as read-only with a ValueError, an int with a
        // TypeError.
        if ((flags & PyBUF_WRITABLE) != 0 && PyObject_CheckBuffer(object.ptr()) &&
            PyObject_GetBuffer(object.ptr(), &view_, flags & ~PyBUF_WRITABLE) == 0) {
            PyBuffer_Release(&view_);
            throw py::value_error(std::string(what) + " is read-only");
        }
        // The second request may have failed too and left an exception of its own.
        PyErr_Clear();
        throw py::type_error(std::string(what) + " must be " + expected + ", not " + type);
    }
}

// The buffer must have been requested with strides, as the PyBUF_RECORDS flags do. The view points
// into the buffer's memory and is valid only while the Buffer lives.
PixelView pixel_view(const Buffer &buffer, const char *what) {
    const Py_buffer &view = buffer.view();
    if (view.ndim != 2)
        throw py::value_error(std::string(what) + " must have 2 dimensions, not " + std::to_string(view.ndim));
    if (view.itemsize != 1) throw py::type_error(std::string(what) + " must have items of one byte (bool or uint8)");
    PixelView pixels{static_cast<uint8_t *>(view.buf), static_cast<size_t>(view.shape[0]),
                     static_cast<size_t>(view.shape[1]), view.strides[0], view.strides[1]};
    if (pixels.rows == 0 || pixels.columns == 0)
        throw py::value_error(std::string(what) + " has no pixels (" + std::to_string(pixels.rows) + " x " +
                              std::to_string(pixels.columns) + ")");
    // Callers narrow rows and columns to uint32_t after this check, so those casts lose nothing.
    if (pixels.rows > UINT32_MAX || pixels.columns > UINT32_MAX)
        throw py::value_error(std::string(what) + " is larger than ABIC's 32-bit sizes");
    return pixels;
}

size_t row_stride_in_place(const PixelView &rows, size_t row_bytes) {
    // With a single column there is no step from one item to the next, so its stride does not
    // matter.
    if (rows.columns < row_bytes || (rows.columns > 1 && rows.column_stride != 1)) return 0;
    if (rows.rows == 1) return row_bytes;  // a single row's stride is never used
    // The sign is tested before the cast, which would turn a negative stride into a huge one. For
    // rows of 8 bytes, a stride of 16 is accepted, while 6 and -16 give 0.
    if (rows.row_stride < 0 || static_cast<size_t>(rows.row_stride) < row_bytes) return 0;
    return static_cast<size_t>(rows.row_stride);
}

size_t packed_stride(const PixelView &rows, uint32_t width, int depth) {
    if (width == 0) throw py::value_error("width must be positive");
    const size_t row_bytes = packed_row_bytes(width, depth);
    const size_t stride = row_stride_in_place(rows, row_bytes);
    if (stride == 0)
        throw py::value_error("packed rows must be " + std::to_string(row_bytes) +
                              " contiguous bytes or more at a positive stride");
    return stride;
}

int checked_depth(int depth) {
    if (depth != 1 && depth != 4) throw py::value_error("depth must be 1 or 4, not " + std::to_string(depth));
    return depth;
}

// The last row counts only its columns, as the gap after it may lie outside the array: 3 rows of
// 10 bytes at stride 16 span 16 * 2 + 10 = 42 bytes, not 48. There must be at least one row, which
// pixel_view ensures.
size_t rows_span(const PixelView &rows, size_t stride) { return stride * (rows.rows - 1) + rows.columns; }

// The options keep the pointer to the caller's flag, so the flag must outlive the library call
// that uses them.
abic_options call_options(uint64_t max_pixels, bool whole_image, bool *interrupted) {
    abic_options options;
    abic_options_init(&options);
    options.max_pixels = max_pixels;
    options.whole_image = whole_image ? 1 : 0;
    options.stop = stop_on_signal;
    options.stop_user = interrupted;
    return options;
}

void check_size(uint64_t width, uint64_t height, uint64_t max_pixels) {
    // Dividing avoids the overflow that width * height could have in 64 bits. With a limit of
    // 10500 and a width of 1000 the quotient is 10, so a height of 10 passes and 11 is refused.
    if (width != 0 && height > max_pixels / width) throw LibraryError(ABIC_ERROR_TOO_LARGE);
}

std::vector<uint8_t> pack_pixels(const PixelView &pixels, int depth) {
    const size_t row_bytes = packed_row_bytes(pixels.columns, depth);
    std::vector<uint8_t> rows(row_bytes * pixels.rows);
    bool fits = true;
    {
        py::gil_scoped_release release;
        fits = pixels_pack(pixels, depth, rows.data(), row_bytes);
    }
    // The slower search for the offending pixel runs only after packing has failed.
    if (!fits) throw_out_of_range(pixels, depth);
    return rows;
}

}  // namespace abic_python
