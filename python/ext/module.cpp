// abic._abic: numpy arrays and bytes-like objects handed to libabic's calls, the GIL released while they code.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "abic.h"
#include "pixels.h"

namespace py = pybind11;
using abic_python::packed_row_bytes;
using abic_python::PixelView;

namespace {

// abic.AbicError, a ValueError: the library's message, its code and the code's name.
PyObject *abic_error = nullptr;

// A failed libabic call, raised in Python as abic.AbicError.
struct LibraryError : std::exception {
    int code;
    explicit LibraryError(int failure) : code(failure) {}
    [[nodiscard]] const char *what() const noexcept override { return abic_error_message(code); }
};

void raise_abic_error(int code) {
    PyObject *error = PyObject_CallFunction(abic_error, "s", abic_error_message(code));
    if (error == nullptr) return;  // the call's own exception stands
    PyObject *number = PyLong_FromLong(code);
    PyObject *name = PyUnicode_FromString(abic_error_name(code));
    if (number != nullptr && name != nullptr && PyObject_SetAttrString(error, "code", number) == 0 &&
        PyObject_SetAttrString(error, "name", name) == 0)
        PyErr_SetObject(abic_error, error);
    Py_XDECREF(number);
    Py_XDECREF(name);
    Py_DECREF(error);
}

// A buffer taken from an object for the length of a call, released on every path.
class Buffer {
  public:
    // `what` names the argument, `expected` what it must be: "data", "a bytes-like object".
    Buffer(py::handle object, int flags, const char *what, const char *expected) {
        if (PyObject_GetBuffer(object.ptr(), &view_, flags) != 0) {
            PyErr_Clear();
            const std::string type = py::str(py::type::handle_of(object).attr("__name__"));
            if ((flags & PyBUF_WRITABLE) != 0 && PyObject_CheckBuffer(object.ptr()) &&
                PyObject_GetBuffer(object.ptr(), &view_, flags & ~PyBUF_WRITABLE) == 0) {
                PyBuffer_Release(&view_);
                throw py::value_error(std::string(what) + " is read-only");
            }
            PyErr_Clear();
            throw py::type_error(std::string(what) + " must be " + expected + ", not " + type);
        }
    }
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
    explicit Stream(py::handle data) : buffer_(data, PyBUF_SIMPLE, "data", "a bytes-like object of contiguous bytes") {}
    [[nodiscard]] const void *bytes() const { return buffer_.view().buf; }
    [[nodiscard]] size_t size() const { return static_cast<size_t>(buffer_.view().len); }

  private:
    Buffer buffer_;
};

// A 2-D array of one-byte items, as its buffer describes it.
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
    if (pixels.rows > UINT32_MAX || pixels.columns > UINT32_MAX)
        throw py::value_error(std::string(what) + " is larger than ABIC's 32-bit sizes");
    return pixels;
}

// The byte stride of rows that libabic reads or writes in place: rows of `row_bytes` contiguous
// bytes at a positive stride no shorter than a row. 0 when the layout does not allow it.
size_t row_stride_in_place(const PixelView &rows, size_t row_bytes) {
    if (rows.columns < row_bytes || (rows.columns > 1 && rows.column_stride != 1)) return 0;
    if (rows.rows == 1) return row_bytes;  // a single row's stride is never used
    if (rows.row_stride < 0 || static_cast<size_t>(rows.row_stride) < row_bytes) return 0;
    return static_cast<size_t>(rows.row_stride);
}

// The bytes that rows `stride` apart span in an array's buffer: the capacity libabic writes into.
size_t rows_span(const PixelView &rows, size_t stride) { return stride * (rows.rows - 1) + rows.columns; }

// The stride of packed rows of `width` pixels that libabic takes in place, or a ValueError.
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

// Encodes packed rows into a bytes object of the stream's length; the GIL is released while coding.
py::bytes encode_packed(const uint8_t *rows, size_t stride, uint32_t width, uint32_t height, int depth) {
    const size_t bound = abic_encode_bound(width, height, depth);
    if (bound == 0) {
        uint8_t unused = 0;  // the library names what it refuses before it writes anything
        throw LibraryError(static_cast<int>(abic_encode(&unused, 1, rows, stride, width, height, depth)));
    }
    PyObject *stream = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bound));
    if (stream == nullptr) throw py::error_already_set();
    int64_t length = 0;
    {
        py::gil_scoped_release release;
        length = abic_encode(PyBytes_AS_STRING(stream), bound, rows, stride, width, height, depth);
    }
    if (length < 0) {
        Py_DECREF(stream);
        throw LibraryError(static_cast<int>(length));
    }
    if (_PyBytes_Resize(&stream, static_cast<Py_ssize_t>(length)) != 0) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(stream);
}

[[noreturn]] void throw_out_of_range(const PixelView &pixels, int depth) {
    const uint8_t largest = depth == 1 ? 1 : 15;
    size_t y = 0, x = 0;
    if (!pixels_find_above(pixels, largest, &y, &x)) throw py::value_error("a pixel is out of range");
    throw py::value_error("image[" + std::to_string(y) + ", " + std::to_string(x) + "] is " +
                          std::to_string(pixels.row(y)[static_cast<ptrdiff_t>(x) * pixels.column_stride]) +
                          (depth == 1 ? ", and bilevel pixels are 0 or 1" : ", and 16-level pixels run from 0 to 15"));
}

// abic._abic.encode_pixels: one pixel a byte at any strides, depth 0 to choose from the values.
py::bytes encode_pixels(py::handle image, int depth) {
    Buffer buffer(image, PyBUF_RECORDS_RO, "image", "a 2-D array");
    const PixelView pixels = pixel_view(buffer, "image");
    if (depth != 0) checked_depth(depth);
    std::vector<uint8_t> rows;
    bool fits = true;
    {
        py::gil_scoped_release release;
        if (depth == 0) {
            const uint8_t seen = abic_python::pixels_or(pixels);
            depth = seen <= 1 ? 1 : seen <= 15 ? 4 : 0;
        }
        if (depth != 0) {
            rows.resize(packed_row_bytes(pixels.columns, depth) * pixels.rows);
            fits = abic_python::pixels_pack(pixels, depth, rows.data(), packed_row_bytes(pixels.columns, depth));
        }
    }
    if (depth == 0) throw_out_of_range(pixels, 4);
    if (!fits) throw_out_of_range(pixels, depth);
    return encode_packed(rows.data(), packed_row_bytes(pixels.columns, depth), static_cast<uint32_t>(pixels.columns),
                         static_cast<uint32_t>(pixels.rows), depth);
}

// abic._abic.encode_rows: packed rows, taken in place.
py::bytes encode_rows(py::handle image, uint32_t width, int depth) {
    checked_depth(depth);
    Buffer buffer(image, PyBUF_RECORDS_RO, "image", "a 2-D array");
    const PixelView rows = pixel_view(buffer, "image");
    const size_t stride = packed_stride(rows, width, depth);
    return encode_packed(rows.data, stride, width, static_cast<uint32_t>(rows.rows), depth);
}

// Raises the outcome of a decode once its pixels are in place.
void check_decoded(int status) {
    if (status != ABIC_OK) throw LibraryError(status);
}

// Stops a libabic call once a signal's handler raised, Ctrl-C's KeyboardInterrupt above all, which
// the call's caller then raises. libabic asks about every 2^20 pixels (a few milliseconds).
int stop_on_signal(void *user) {
    py::gil_scoped_acquire acquire;
    if (PyErr_CheckSignals() == 0) return 0;
    *static_cast<bool *>(user) = true;
    return 1;
}

// The options of a decode or a proof: the pixel limit, every row or not, and Ctrl-C.
abic_options call_options(uint64_t max_pixels, bool whole_image, bool *interrupted) {
    abic_options options;
    abic_options_init(&options);
    options.max_pixels = max_pixels;
    options.whole_image = whole_image ? 1 : 0;
    options.stop = stop_on_signal;
    options.stop_user = interrupted;
    return options;
}

// abic._abic.check_size: AbicError ABIC_ERROR_TOO_LARGE for an image past the pixel limit, before
// anything is allocated for it.
void check_size(uint64_t width, uint64_t height, uint64_t max_pixels) {
    if (width != 0 && height > max_pixels / width) throw LibraryError(ABIC_ERROR_TOO_LARGE);
}

// abic._abic.decode_rows: into packed rows in place.
void decode_rows(py::handle data, py::handle out, uint32_t width, int depth, uint64_t max_pixels, bool whole_image) {
    checked_depth(depth);
    const Stream stream(data);
    Buffer buffer(out, PyBUF_RECORDS, "out", "a writable 2-D array");
    const PixelView rows = pixel_view(buffer, "out");
    const size_t stride = packed_stride(rows, width, depth);
    bool interrupted = false;
    const abic_options options = call_options(max_pixels, whole_image, &interrupted);
    int status = 0;
    {
        py::gil_scoped_release release;
        status = abic_decode_ex(rows.data, rows_span(rows, stride), stride, stream.bytes(), stream.size(), width,
                                static_cast<uint32_t>(rows.rows), depth, &options);
    }
    if (interrupted) throw py::error_already_set();
    check_decoded(status);
}

// abic._abic.decode_pixels: into one pixel a byte at any strides.
void decode_pixels(py::handle data, py::handle out, int depth, uint64_t max_pixels, bool whole_image) {
    checked_depth(depth);
    const Stream stream(data);
    Buffer buffer(out, PyBUF_RECORDS, "out", "a writable 2-D array");
    const PixelView pixels = pixel_view(buffer, "out");
    check_size(pixels.columns, pixels.rows, max_pixels);
    const size_t row_bytes = packed_row_bytes(pixels.columns, depth);
    std::vector<uint8_t> rows(row_bytes * pixels.rows);
    bool interrupted = false;
    const abic_options options = call_options(max_pixels, whole_image, &interrupted);
    int status = 0;
    {
        py::gil_scoped_release release;
        status =
            abic_decode_ex(rows.data(), rows.size(), row_bytes, stream.bytes(), stream.size(),
                           static_cast<uint32_t>(pixels.columns), static_cast<uint32_t>(pixels.rows), depth, &options);
        if (status == ABIC_OK || status == ABIC_ERROR_TRUNCATED)
            abic_python::pixels_unpack(rows.data(), row_bytes, depth, pixels);
    }
    if (interrupted) throw py::error_already_set();
    check_decoded(status);
}

// abic._abic.verify: decodes the stream at this size into rows of its own and proves it against them.
py::dict verify(py::handle data, uint32_t width, uint32_t height, int depth, uint64_t max_pixels) {
    checked_depth(depth);
    if (width == 0 || height == 0) throw py::value_error("width and height must be positive");
    const Stream stream(data);
    const size_t row_bytes = packed_row_bytes(width, depth);
    if (abic_encode_bound(width, height, depth) == 0) throw LibraryError(ABIC_ERROR_TOO_LARGE);
    check_size(width, height, max_pixels);
    std::vector<uint8_t> rows(row_bytes * height);
    bool interrupted = false;
    const abic_options options = call_options(max_pixels, false, &interrupted);
    abic_verify_result result;
    abic_verify_result_init(&result);
    int status = 0;
    {
        py::gil_scoped_release release;
        status = abic_decode_ex(rows.data(), rows.size(), row_bytes, stream.bytes(), stream.size(), width, height,
                                depth, &options);
        if (status == ABIC_OK || status == ABIC_ERROR_TRUNCATED)
            status = abic_verify_ex(stream.bytes(), stream.size(), rows.data(), row_bytes, width, height, depth,
                                    &options, &result);
    }
    if (interrupted) throw py::error_already_set();
    if (status != ABIC_OK && status != ABIC_ERROR_MISMATCH) throw LibraryError(status);
    py::dict fields;
    fields["verdict"] = result.verdict;
    fields["reason"] = result.reason;
    fields["encoded_size"] = result.encoded_size;
    fields["trailing"] = result.trailing;
    fields["lines"] = result.lines;
    fields["ran_out_line"] = result.ran_out_line;
    fields["trusted_rows"] = result.trusted_rows;
    fields["unread"] = result.unread;
    fields["trust"] = result.trust;
    return fields;
}

// A probe's progress: stops it (ABIC_ERROR_STOPPED) once a signal's handler raised, Ctrl-C's
// KeyboardInterrupt above all, which the probe's caller then raises.
int probe_progress(void *user, uint32_t, uint32_t) {
    py::gil_scoped_acquire acquire;
    if (PyErr_CheckSignals() == 0) return 0;
    *static_cast<bool *>(user) = true;
    return 1;
}

// abic._abic.probe: every size whose encoding is the stream, the first `capacity` best first.
py::tuple probe(py::handle data, uint32_t min_width, uint32_t max_width, int depth, bool first, uint64_t max_pixels,
                unsigned threads, size_t capacity) {
    if (depth != 0) checked_depth(depth);
    const Stream stream(data);
    std::vector<abic_candidate> candidates(capacity == 0 ? 1 : capacity);
    bool interrupted = false;
    abic_probe_options options;
    abic_probe_options_init(&options);
    options.min_width = min_width;
    options.max_width = max_width;
    options.depth = depth;
    options.first = first ? 1 : 0;
    options.max_pixels = max_pixels;
    options.threads = threads;
    options.progress = &probe_progress;
    options.user = &interrupted;
    abic_probe_result result;
    abic_probe_result_init(&result);
    int status = 0;
    {
        py::gil_scoped_release release;
        status = abic_probe(stream.bytes(), stream.size(), &options, candidates.data(), capacity, &result);
    }
    if (interrupted) throw py::error_already_set();
    if (status != ABIC_OK) throw LibraryError(status);
    py::list found;
    for (size_t i = 0; i < std::min(result.count, capacity); ++i)
        found.append(
            py::make_tuple(candidates[i].width, candidates[i].height, candidates[i].depth, candidates[i].score));
    return py::make_tuple(found, result.count, result.blank != 0, result.blank_pixels);
}

}  // namespace

PYBIND11_MODULE(_abic, m) {
    m.doc() = "libabic's calls on numpy arrays and bytes; use the abic package, which checks and documents them.";

    abic_error = PyErr_NewExceptionWithDoc(
        "abic.AbicError",
        "A libabic call failed. str() is the library's message; .code is its ABIC_ERROR_* value and .name that "
        "value's name, such as 'ABIC_ERROR_TRUNCATED'.",
        PyExc_ValueError, nullptr);
    if (abic_error == nullptr) throw py::error_already_set();
    m.add_object("AbicError", py::handle(abic_error));
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const LibraryError &error) {
            raise_abic_error(error.code);
        }
    });

    m.def("error_name", &abic_error_name, py::arg("code"));
    m.def("error_message", &abic_error_message, py::arg("code"));
    m.def("library_version", &abic_version);
    m.def("encode_pixels", &encode_pixels, py::arg("image"), py::arg("depth"));
    m.def("encode_rows", &encode_rows, py::arg("image"), py::arg("width"), py::arg("depth"));
    m.def("check_size", &check_size, py::arg("width"), py::arg("height"), py::arg("max_pixels"));
    m.def("decode_rows", &decode_rows, py::arg("data"), py::arg("out"), py::arg("width"), py::arg("depth"),
          py::arg("max_pixels"), py::arg("whole_image"));
    m.def("decode_pixels", &decode_pixels, py::arg("data"), py::arg("out"), py::arg("depth"), py::arg("max_pixels"),
          py::arg("whole_image"));
    m.def("verify", &verify, py::arg("data"), py::arg("width"), py::arg("height"), py::arg("depth"),
          py::arg("max_pixels"));
    m.def("probe", &probe, py::arg("data"), py::arg("min_width"), py::arg("max_width"), py::arg("depth"),
          py::arg("first"), py::arg("max_pixels"), py::arg("threads"), py::arg("capacity"));
}
