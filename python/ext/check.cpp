// abic._abic.check_bytes: libabic's abic_check_bytes, the length of the longest start of the bytes
// that an encoder could have written.
#include "check.h"

#include <cstdint>

#include "abic.h"
#include "arguments.h"

namespace py = pybind11;

namespace abic_python {
namespace {

int64_t check_bytes(py::handle data) {
    const Stream stream(data);
    if (stream.size() == 0) return 0;  // the buffer of no bytes may have no address, which the library refuses
    int64_t length = 0;
    {
        py::gil_scoped_release release;
        length = abic_check_bytes(stream.bytes(), stream.size());
    }
    if (length < 0) throw LibraryError(static_cast<int>(length));
    return length;
}

}  // namespace

void define_check(py::module_ &module) { module.def("check_bytes", &check_bytes, py::arg("data")); }

}  // namespace abic_python
