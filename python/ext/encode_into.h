// Encoding into the caller's buffer (abic.encode's out=), as abic_encode writes into its dst.
#pragma once

#include <pybind11/pybind11.h>

namespace abic_python {

// abic._abic.encode_rows_into, encode_pixels_into and encode_bound.
void define_encode_into(pybind11::module_ &module);

}  // namespace abic_python
