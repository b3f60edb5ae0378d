// abic_verify over pixels given by the caller: packed rows in place, one pixel a byte packed first.
#include "verification.h"

#include <cstdint>
#include <vector>

#include "arguments.h"
#include "pixels.h"

namespace py = pybind11;

namespace abic_python {
namespace {

// The proof of `stream` against rows the library takes as they lie; the GIL is released meanwhile.
py::dict verify_packed(const Stream &stream, const uint8_t *rows, size_t stride, uint32_t width, uint32_t height,
                       int depth, uint64_t max_pixels) {
    // verify_pixels has made this check before packing, but verify_rows relies on this one.
    check_size(width, height, max_pixels);
    bool interrupted = false;
    // call_options takes the address of the flag, so interrupted must stay in scope until
    // abic_verify_ex has returned.
    const abic_options options = call_options(max_pixels, false, &interrupted);
    abic_verify_result result;
    abic_verify_result_init(&result);
    int status = 0;
    {
        // Nothing in this block may touch a Python object. The GIL is taken back at the closing
        // brace, before the code below throws or builds a dict.
        py::gil_scoped_release release;
        status = abic_verify_ex(stream.bytes(), stream.size(), rows, stride, width, height, depth, &options, &result);
    }
    // Tested before the status, so that an interrupted run raises the pending Python exception and
    // not a LibraryError.
    if (interrupted) throw py::error_already_set();
    // A mismatch is an answer, not a failure: it goes back to the caller in the verdict fields.
    if (status != ABIC_OK && status != ABIC_ERROR_MISMATCH) throw LibraryError(status);
    return verification_fields(result);
}

// abic._abic.verify_rows: packed rows of `width` pixels, taken in place.
py::dict verify_rows(py::handle data, py::handle pixels, uint32_t width, int depth, uint64_t max_pixels) {
    checked_depth(depth);
    const Stream stream(data);
    // rows.data is used in place, so this buffer has to live until verify_packed returns.
    const Buffer buffer(pixels, PyBUF_RECORDS_RO, "pixels", "a 2-D array");
    const PixelView rows = pixel_view(buffer, "pixels");
    // The view's columns are bytes here, so the pixel width comes separately: 10 pixels take 2
    // bytes at depth 1 and 5 at depth 4.
    const size_t stride = packed_stride(rows, width, depth);
    return verify_packed(stream, rows.data, stride, width, static_cast<uint32_t>(rows.rows), depth, max_pixels);
}

// abic._abic.verify_pixels: one pixel a byte at any strides, packed first.
py::dict verify_pixels(py::handle data, py::handle pixels, int depth, uint64_t max_pixels) {
    checked_depth(depth);
    const Stream stream(data);
    const Buffer buffer(pixels, PyBUF_RECORDS_RO, "pixels", "a 2-D array");
    const PixelView view = pixel_view(buffer, "pixels");
    const auto width = static_cast<uint32_t>(view.columns), height = static_cast<uint32_t>(view.rows);
    // A bound of 0 is reported as an image too large, before any packing.
    if (abic_encode_bound(width, height, depth) == 0) throw LibraryError(ABIC_ERROR_TOO_LARGE);
    // verify_packed checks again, but only after pack_pixels would have made its copy.
    check_size(width, height, max_pixels);
    const std::vector<uint8_t> rows = pack_pixels(view, depth);
    // The stride is the bare packed row, so pack_pixels has to lay the rows end to end.
    return verify_packed(stream, rows.data(), packed_row_bytes(view.columns, depth), width, height, depth, max_pixels);
}

}  // namespace

// Each key repeats the name of the struct field it copies, so renaming one changes what Python
// receives.
py::dict verification_fields(const abic_verify_result &result) {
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

void define_verification(py::module_ &module) {
    // No argument has a default, so Python callers must pass max_pixels as well.
    module.def("verify_rows", &verify_rows, py::arg("data"), py::arg("pixels"), py::arg("width"), py::arg("depth"),
               py::arg("max_pixels"));
    module.def("verify_pixels", &verify_pixels, py::arg("data"), py::arg("pixels"), py::arg("depth"),
               py::arg("max_pixels"));
}

}  // namespace abic_python
