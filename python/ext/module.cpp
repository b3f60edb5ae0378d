// abic._abic: numpy arrays and bytes-like objects handed to libabic's calls, the GIL released while they code.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "abic.h"
#include "arguments.h"
#include "check.h"
#include "encode_into.h"
#include "line_coders.h"
#include "pixels.h"
#include "verification.h"

namespace py = pybind11;
using abic_python::Buffer;
using abic_python::call_options;
using abic_python::check_size;
using abic_python::checked_depth;
using abic_python::LibraryError;
using abic_python::packed_row_bytes;
using abic_python::packed_stride;
using abic_python::pixel_view;
using abic_python::PixelView;
using abic_python::rows_span;
using abic_python::Stream;

namespace {

// Encodes packed rows into a bytes object of the stream's length; the GIL is released while coding.
py::bytes encode_packed(const uint8_t *rows, size_t stride, uint32_t width, uint32_t height, int depth) {
    // A bound of 0 means the library refuses the size, and it carries no reason.
    const size_t bound = abic_encode_bound(width, height, depth);
    if (bound == 0) {
        uint8_t unused = 0;  // the library names what it refuses before it writes anything
        // Encoding into a one-byte dummy destination is done just for the error code it returns.
        throw LibraryError(static_cast<int>(abic_encode(&unused, 1, rows, stride, width, height, depth)));
    }
    // The bytes object is created uninitialised at the largest size the stream can have, so the
    // library writes straight into it and no copy is needed. No other code has a reference to it
    // yet, which is why it may be filled with the GIL released.
    PyObject *stream = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bound));
    if (stream == nullptr) throw py::error_already_set();
    int64_t length = 0;
    {
        py::gil_scoped_release release;
        length = abic_encode(PyBytes_AS_STRING(stream), bound, rows, stride, width, height, depth);
    }
    // The raw pointer has no owner that would drop the reference when the exception leaves.
    if (length < 0) {
        Py_DECREF(stream);
        throw LibraryError(static_cast<int>(length));
    }
    // The object is cut from the bound to the real length. On failure _PyBytes_Resize frees it,
    // nulls the pointer and sets the exception, so there is nothing left to release here.
    if (_PyBytes_Resize(&stream, static_cast<Py_ssize_t>(length)) != 0) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(stream);
}

// abic._abic.encode_pixels: one pixel a byte at any strides, at the depth given.
py::bytes encode_pixels(py::handle image, int depth) {
    // Called for its ValueError alone; the packing below relies on a depth of 1 or 4.
    checked_depth(depth);
    Buffer buffer(image, PyBUF_RECORDS_RO, "image", "a 2-D array");
    const PixelView pixels = pixel_view(buffer, "image");
    // The pixels are copied into packed rows, so the encoder reads this vector and not the
    // caller's array.
    const std::vector<uint8_t> rows = abic_python::pack_pixels(pixels, depth);
    return encode_packed(rows.data(), packed_row_bytes(pixels.columns, depth), static_cast<uint32_t>(pixels.columns),
                         static_cast<uint32_t>(pixels.rows), depth);
}

// abic._abic.encode_rows: packed rows, taken in place.
py::bytes encode_rows(py::handle image, uint32_t width, int depth) {
    checked_depth(depth);
    Buffer buffer(image, PyBUF_RECORDS_RO, "image", "a 2-D array");
    const PixelView rows = pixel_view(buffer, "image");
    // The array's columns are bytes here, not pixels, so the width comes as an argument and is
    // checked against them. The number of rows gives the height.
    const size_t stride = packed_stride(rows, width, depth);
    return encode_packed(rows.data, stride, width, static_cast<uint32_t>(rows.rows), depth);
}

// Raises the outcome of a decode once its pixels are in place.
void check_decoded(int status) {
    // A truncated stream raises as well, although rows may already have been written to the
    // caller's array by then.
    if (status != ABIC_OK) throw LibraryError(status);
}

// abic._abic.decode_rows: into packed rows in place.
void decode_rows(py::handle data, py::handle out, uint32_t width, int depth, uint64_t max_pixels, bool whole_image) {
    checked_depth(depth);
    const Stream stream(data);
    // PyBUF_RECORDS asks for writable memory, so a read-only array is refused here before any
    // decoding.
    Buffer buffer(out, PyBUF_RECORDS, "out", "a writable 2-D array");
    const PixelView rows = pixel_view(buffer, "out");
    const size_t stride = packed_stride(rows, width, depth);
    bool interrupted = false;
    const abic_options options = call_options(max_pixels, whole_image, &interrupted);
    int status = 0;
    {
        py::gil_scoped_release release;
        // The capacity passed is the span of the array's rows, which leaves out any gap after the
        // last one.
        status = abic_decode_ex(rows.data, rows_span(rows, stride), stride, stream.bytes(), stream.size(), width,
                                static_cast<uint32_t>(rows.rows), depth, &options);
    }
    // This comes before the status check because the handler's exception is already pending and
    // has to be the one raised. The GIL is held again at this point, as error_already_set needs.
    if (interrupted) throw py::error_already_set();
    check_decoded(status);
}

// abic._abic.decode_pixels: into one pixel a byte at any strides.
void decode_pixels(py::handle data, py::handle out, int depth, uint64_t max_pixels, bool whole_image) {
    checked_depth(depth);
    const Stream stream(data);
    Buffer buffer(out, PyBUF_RECORDS, "out", "a writable 2-D array");
    const PixelView pixels = pixel_view(buffer, "out");
    // The limit is checked before the temporary rows are allocated. decode_rows has no such
    // allocation and leaves the limit to the options.
    check_size(pixels.columns, pixels.rows, max_pixels);
    const size_t row_bytes = packed_row_bytes(pixels.columns, depth);
    // The library writes packed rows, so they are decoded here first and spread to one pixel a
    // byte afterwards.
    std::vector<uint8_t> rows(row_bytes * pixels.rows);
    bool interrupted = false;
    const abic_options options = call_options(max_pixels, whole_image, &interrupted);
    int status = 0;
    {
        py::gil_scoped_release release;
        status =
            abic_decode_ex(rows.data(), rows.size(), row_bytes, stream.bytes(), stream.size(),
                           static_cast<uint32_t>(pixels.columns), static_cast<uint32_t>(pixels.rows), depth, &options);
        // A truncated stream still delivers its rows to the caller before the error is raised.
        // With other failures the caller's array is left untouched.
        if (status == ABIC_OK || status == ABIC_ERROR_TRUNCATED)
            abic_python::pixels_unpack(rows.data(), row_bytes, depth, pixels);
    }
    if (interrupted) throw py::error_already_set();
    check_decoded(status);
}

// abic._abic.verify: decodes the stream at this size into rows of its own and proves it in the
// same pass (abic_decode_verify), as abic_verify of those rows would.
py::dict verify(py::handle data, uint32_t width, uint32_t height, int depth, uint64_t max_pixels) {
    checked_depth(depth);
    // Zero sizes are refused first, so that they get a ValueError and are not reported as too
    // large.
    if (width == 0 || height == 0) throw py::value_error("width and height must be positive");
    const Stream stream(data);
    const size_t row_bytes = packed_row_bytes(width, depth);
    // Two limits apply before memory is taken for the rows: the library's own, shown by a bound of
    // 0, and then the caller's max_pixels.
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
        status = abic_decode_verify(rows.data(), rows.size(), row_bytes, stream.bytes(), stream.size(), width, height,
                                    depth, &options, &result);
    }
    if (interrupted) throw py::error_already_set();
    // A mismatch is a finding of the proof and not a failure of the call, so it goes back in the
    // dictionary like a success.
    if (status != ABIC_OK && status != ABIC_ERROR_MISMATCH) throw LibraryError(status);
    return abic_python::verification_fields(result);
}

// A probe's progress: stops it (ABIC_ERROR_STOPPED) once a signal's handler raised, Ctrl-C's
// KeyboardInterrupt above all, which the probe's caller then raises.
int probe_progress(void *user, uint32_t, uint32_t) {
    // The probe runs with the GIL released, so the callback has to take it before touching Python.
    py::gil_scoped_acquire acquire;
    if (PyErr_CheckSignals() == 0) return 0;
    *static_cast<bool *>(user) = true;
    // The nonzero result stops the probe; the flag set above tells probe to raise the pending
    // exception instead of a LibraryError.
    return 1;
}

// abic._abic.probe: every size whose encoding is the stream, the first `capacity` best first.
py::tuple probe(py::handle data, uint32_t min_width, uint32_t max_width, int depth, bool first, uint64_t max_pixels,
                unsigned threads, size_t capacity) {
    // A depth of 0 goes through to the library as it is; other values must be 1 or 4.
    if (depth != 0) checked_depth(depth);
    const Stream stream(data);
    // At least one element is allocated, so that data() points to real storage even for a capacity
    // of 0. The library is still told the capacity as given.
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
    // The flag is written through this pointer during the probe, so it must stay alive until
    // abic_probe returns.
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
    // The count can exceed the capacity, and only the stored candidates may be read: with a count
    // of 7 and a capacity of 3, three tuples are listed.
    for (size_t i = 0; i < std::min(result.count, capacity); ++i)
        found.append(py::make_tuple(candidates[i].width, candidates[i].height, candidates[i].depth, candidates[i].score,
                                    candidates[i].trailing, (candidates[i].flags & ABIC_CANDIDATE_DEGENERATE) != 0,
                                    (candidates[i].flags & ABIC_CANDIDATE_AMBIGUOUS) != 0));
    // The full count is returned beside the list, so a caller can tell that candidates were left
    // out.
    return py::make_tuple(found, result.count, result.blank != 0, result.blank_pixels, result.ambiguous != 0);
}

}  // namespace

PYBIND11_MODULE(_abic, m) {
    m.doc() = "libabic's calls on numpy arrays and bytes; use the abic package, which checks and documents them.";

    // This returns a new reference, or null with a Python exception set.
    PyObject *abic_error = PyErr_NewExceptionWithDoc(
        "abic.AbicError",
        "A libabic call failed. str() is the library's message; .code is its ABIC_ERROR_* value and .name that "
        "value's name, such as 'ABIC_ERROR_TRUNCATED'.",
        PyExc_ValueError, nullptr);
    if (abic_error == nullptr) throw py::error_already_set();
    // The static pointer keeps the reference made above, since add_object takes one of its own.
    // The type therefore stays alive even if the module's attribute is deleted.
    abic_python::set_abic_error_type(abic_error);
    m.add_object("AbicError", py::handle(abic_error));
    // pybind11 tries the translators registered last first, so this one sees a LibraryError before
    // the built-in handling of std::exception would make it a RuntimeError. Exceptions of other
    // types leave the lambda and pass on to the next translator.
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const LibraryError &error) {
            abic_python::raise_abic_error(error.code);
        }
    });

    // These three are bound straight to the library's functions, with no wrapper between.
    m.def("error_name", &abic_error_name, py::arg("code"));
    m.def("error_message", &abic_error_message, py::arg("code"));
    m.def("library_version", &abic_version);
    m.def("encode_pixels", &encode_pixels, py::arg("image"), py::arg("depth"));
    m.def("encode_rows", &encode_rows, py::arg("image"), py::arg("width"), py::arg("depth"));
    abic_python::define_encode_into(m);
    abic_python::define_line_coders(m);
    abic_python::define_check(m);
    // Exposed by itself so that Python code can apply the pixel limit before it allocates an
    // output array.
    m.def("check_size", &check_size, py::arg("width"), py::arg("height"), py::arg("max_pixels"));
    // The decoders fill the caller's `out` array and return None; failures reach Python as
    // exceptions.
    m.def("decode_rows", &decode_rows, py::arg("data"), py::arg("out"), py::arg("width"), py::arg("depth"),
          py::arg("max_pixels"), py::arg("whole_image"));
    m.def("decode_pixels", &decode_pixels, py::arg("data"), py::arg("out"), py::arg("depth"), py::arg("max_pixels"),
          py::arg("whole_image"));
    m.def("verify", &verify, py::arg("data"), py::arg("width"), py::arg("height"), py::arg("depth"),
          py::arg("max_pixels"));
    abic_python::define_verification(m);
    m.def("probe", &probe, py::arg("data"), py::arg("min_width"), py::arg("max_width"), py::arg("depth"),
          py::arg("first"), py::arg("max_pixels"), py::arg("threads"), py::arg("capacity"));
}
