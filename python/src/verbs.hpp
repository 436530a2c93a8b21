#pragma once

// The whole-archive operations the command-line tool offers, as module functions over the
// library's own functions: the verbs that read and report (report_verbs.cpp) and those that write
// archives (build_verbs.cpp).

#include <pybind11/pybind11.h>

namespace fenwhistle_dat::python {

/// Adds survey, verify and diff to `module` (after DatDatabase).
void bind_report_verbs(pybind11::module_& module);

/// Adds build and sample to `module`.
void bind_build_verbs(pybind11::module_& module);

/// Adds every verb to `module` (after DatDatabase), in the order the module lists them.
inline void bind_verbs(pybind11::module_& module) {
  bind_report_verbs(module);
  bind_build_verbs(module);
}

}  // namespace fenwhistle_dat::python
