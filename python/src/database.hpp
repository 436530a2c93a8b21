#pragma once

// DatDatabase as Python sees it: the open archive, its directory as a read-only mapping (FileMap)
// and the fetches, each with the GIL released while it reads.

#include <pybind11/pybind11.h>

#include <filesystem>
#include <memory>

#include "fenwhistle_dat/database.hpp"

namespace fenwhistle_dat::python {

/// An open archive as Python sees it. The library object is immutable after opening, so its const
/// reads may run from several threads at once.
struct Database {
  DatDatabase dat;
  /// The ids in the map's iteration order, made on the first iteration (the map never changes).
  pybind11::object ids;
};

/// Opens the archive at `path` with the GIL released; raises DatError.
std::unique_ptr<Database> open_database(const std::filesystem::path& path);

/// Adds FileMap and DatDatabase to `module` (after DatHeader and DatFileEntry).
void bind_database(pybind11::module_& module);

}  // namespace fenwhistle_dat::python
