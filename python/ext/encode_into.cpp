// abic_encode into a writable buffer of the caller's: packed rows in place, one pixel a byte packed first.
#include "encode_into.h"

#include <cstdint>
#include <vector>

#include "abic.h"
#include "arguments.h"
#include "pixels.h"

namespace py = pybind11;

namespace abic_python {
namespace {

// The stream's length once it is in `out`; the library's error (ABIC_ERROR_DST_TOO_SMALL when it
// does not fit) raised otherwise. The GIL is released while coding.
int64_t encode_packed_into(const uint8_t *rows, size_t stride, uint32_t width, uint32_t height, int depth,
                           py::handle out) {
    const Buffer buffer(out, PyBUF_WRITABLE, "out", "a writable bytes-like object of contiguous bytes");
    const Py_buffer &view = buffer.view();
    int64_t length = 0;
    {
        py::gil_scoped_release release;
        length = abic_encode(view.buf, static_cast<size_t>(view.len), rows, stride, width, height, depth);
    }
    if (length < 0) throw LibraryError(static_cast<int>(length));
    return length;
}

// abic._abic.encode_rows_into: packed rows, taken in place.
int64_t encode_rows_into(py::handle image, uint32_t width, int depth, py::handle out) {
    checked_depth(depth);
    const Buffer buffer(image, PyBUF_RECORDS_RO, "image", "a 2-D array");
    const PixelView rows = pixel_view(buffer, "image");
    const size_t stride = packed_stride(rows, width, depth);
    return encode_packed_into(rows.data, stride, width, static_cast<uint32_t>(rows.rows), depth, out);
}

// abic._abic.encode_pixels_into: one pixel a byte at any strides, at the depth given.
int64_t encode_pixels_into(py::handle image, int depth, py::handle out) {
    checked_depth(depth);
    const Buffer buffer(image, PyBUF_RECORDS_RO, "image", "a 2-D array");
    const PixelView pixels = pixel_view(buffer, "image");
    const std::vector<uint8_t> rows = pack_pixels(pixels, depth);
    return encode_packed_into(rows.data(), packed_row_bytes(pixels.columns, depth),
                              static_cast<uint32_t>(pixels.columns), static_cast<uint32_t>(pixels.rows), depth, out);
}

// abic._abic.encode_bound: abic_encode_bound, or ABIC_ERROR_TOO_LARGE for the size it refuses.
size_t encode_bound(uint32_t width, uint32_t height, int depth) {
    checked_depth(depth);
    if (width == 0 || height == 0) throw py::value_error("width and height must be positive");
    const size_t bound = abic_encode_bound(width, height, depth);
    if (bound == 0) throw LibraryError(ABIC_ERROR_TOO_LARGE);
    return bound;
}

}  // namespace

void define_encode_into(py::module_ &module) {
    module.def("encode_rows_into", &encode_rows_into, py::arg("image"), py::arg("width"), py::arg("depth"),
               py::arg("out"));
    module.def("encode_pixels_into", &encode_pixels_into, py::arg("image"), py::arg("depth"), py::arg("out"));
    module.def("encode_bound", &encode_bound, py::arg("width"), py::arg("height"), py::arg("depth"));
}

}  // namespace abic_python
