#pragma once

// The whole-archive operations the command-line tool offers, as module functions over the
// library's own functions.

#include <pybind11/pybind11.h>

namespace fenwhistle_dat::python {

/// Adds survey to `module` (after DatDatabase).
void bind_verbs(pybind11::module_& module);

}  // namespace fenwhistle_dat::python
