#pragma once

// The archive's own structures in Python: DatHeader and DatFileEntry with every field a read-only
// attribute, and the same fields as dicts keyed as the tool's JSON, all from the library's field
// lists of the two structures.

#include <pybind11/pybind11.h>

#include "fenwhistle_dat/database.hpp"

namespace fenwhistle_dat::python {

/// Adds DatHeader and DatFileEntry to `module`.
void bind_archive_fields(pybind11::module_& module);

/// The header as the tool's JSON writes it: each 32-bit field an int, in header order, with
/// version_string as its 32 lowercase hexadecimal digits before version_minor.
pybind11::dict header_to_dict(const DatHeader& header);

/// The header fields given as a DatHeader, or as a mapping from field names (those of
/// header_to_dict) to ints, version_string as 16 bytes or 32 hexadecimal digits; absent names are
/// 0. Raises TypeError or ValueError for anything else.
DatHeader header_from_object(const pybind11::handle& object);

/// An entry as the tool's diff JSON writes it: every entry field but the id, under its name.
pybind11::dict entry_to_dict(const DatFileEntry& entry);

}  // namespace fenwhistle_dat::python
