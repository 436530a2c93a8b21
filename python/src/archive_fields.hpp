#pragma once

// The archive's own structures in Python: DatHeader and DatFileEntry with every field a read-only
// attribute, and the header read back from a dict keyed as the tool's JSON, all from the library's
// field lists of the two structures.

#include <pybind11/pybind11.h>

#include "fenwhistle_dat/database.hpp"

namespace fenwhistle_dat::python {

/// Adds DatHeader and DatFileEntry to `module`.
void bind_archive_fields(pybind11::module_& module);

/// The header fields given as a DatHeader, or as a mapping from field names (those of verify's
/// "header") to ints, version_string as 16 bytes or 32 hexadecimal digits; absent names are
/// 0. Raises TypeError or ValueError for anything else.
DatHeader header_from_object(const pybind11::handle& object);

}  // namespace fenwhistle_dat::python
