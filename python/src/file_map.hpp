#pragma once

// DatDatabase.files: the directory as a read-only mapping from file id to entry, ids ascending.

#include <pybind11/pybind11.h>

#include "database.hpp"

namespace fenwhistle_dat::python {

/// The read-only mapping behind DatDatabase.files. It holds a reference to the DatDatabase object,
/// so the Database it points to lives as long as it does.
struct FileMap {
  pybind11::object owner;
  Database* database;
};

/// Adds FileMap to `module`.
void bind_file_map(pybind11::module_& module);

}  // namespace fenwhistle_dat::python
