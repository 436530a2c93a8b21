#pragma once

// The DatDatabase class and the module function open(): the open archive's header, directory,
// fetches and file objects, each read with the GIL released.

#include <pybind11/pybind11.h>

namespace fenwhistle_dat::python {

/// Adds FileMap, FileIterator, MemberFile, DatDatabase and open() to `module` (after DatHeader and
/// DatFileEntry).
void bind_database(pybind11::module_& module);

}  // namespace fenwhistle_dat::python
