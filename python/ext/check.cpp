// abic._abic.check_bytes: the length of the longest start of the bytes that an encoder could have written.
#include "check.h"

#include <cstdint>
#include <cstring>

#include "arguments.h"

namespace py = pybind11;

namespace abic_python {
namespace {

// Stands in for libabic's abic_check_bytes(stream, size) until the library exports it, with its
// contract: `size` when every byte could be an encoder's, else the offset of the first byte that
// could not be. After an 0xFF the encoder writes only 0x00 to 0x8F: a carry's 0xFF is followed by
// 0x80 to 0x8F, a plain one by 0x00 to 0x80. Once the library has the call, this body is
// `return abic_check_bytes(stream, size);`.
int64_t check_bytes_of(const uint8_t *bytes, size_t size) {
    if (size < 2) return static_cast<int64_t>(size);
    const uint8_t *at = bytes;
    const uint8_t *end = bytes + size - 1;  // the last byte has no byte after it
    while (at < end) {
        const void *found = std::memchr(at, 0xFF, static_cast<size_t>(end - at));
        if (found == nullptr) break;
        const auto *ff = static_cast<const uint8_t *>(found);
        if (ff[1] >= 0x90) return static_cast<int64_t>(ff + 1 - bytes);
        at = ff + 1;
    }
    return static_cast<int64_t>(size);
}

int64_t check_bytes(py::handle data) {
    const Stream stream(data);
    py::gil_scoped_release release;
    return check_bytes_of(static_cast<const uint8_t *>(stream.bytes()), stream.size());
}

}  // namespace

void define_check(py::module_ &module) { module.def("check_bytes", &check_bytes, py::arg("data")); }

}  // namespace abic_python
