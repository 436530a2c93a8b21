#pragma once

// The extracted folder form from Python: DatDatabase.extract and index_json write and give the tree
// TT/IIIIIIII.bin and its index.json exactly as the tool's `extract` does; member_path names a place.

#include <pybind11/pybind11.h>

#include "database.hpp"

namespace fenwhistle_dat::python {

/// Adds extract to the DatDatabase class `database_class`.
void add_extract_method(pybind11::class_<Database>& database_class);

/// Adds member_path(id) to `module`: the file's place in the folder form.
void bind_member_path(pybind11::module_& module);

}  // namespace fenwhistle_dat::python
