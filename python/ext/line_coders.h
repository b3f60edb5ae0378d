// libabic's line-by-line coders as Python objects: abic._abic.RowEncoder (rows in, stream bytes
// out) and abic._abic.RowDecoder (stream bytes in, rows out), over abic_encoder and abic_decoder.
#pragma once

#include <pybind11/pybind11.h>

namespace abic_python {

void define_line_coders(pybind11::module_ &module);

}  // namespace abic_python
