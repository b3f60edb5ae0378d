// Whether bytes could be an ABIC stream at all: abic._abic.check_bytes.
#pragma once

#include <pybind11/pybind11.h>

namespace abic_python {

void define_check(pybind11::module_ &module);

}  // namespace abic_python
