// Proofs of streams against pixels the caller already holds (a decode's own), and abic_verify's
// result as the fields of abic.Verification.
#pragma once

#include <pybind11/pybind11.h>

#include "abic.h"

namespace abic_python {

// abic_verify's result as the fields abic.Verification is made of.
[[nodiscard]] pybind11::dict verification_fields(const abic_verify_result &result);

// abic._abic.verify_rows and verify_pixels: abic_verify over the caller's packed rows or pixels.
void define_verification(pybind11::module_ &module);

}  // namespace abic_python
