#pragma once

// The archive's own structures as Python classes: DatHeader and DatFileEntry, every field a
// read-only attribute. The attribute lists of both live here and nowhere else.

#include <pybind11/pybind11.h>

namespace fenwhistle_dat::python {

/// Adds DatHeader and DatFileEntry to `module`.
void bind_archive_fields(pybind11::module_& module);

}  // namespace fenwhistle_dat::python
