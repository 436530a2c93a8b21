#pragma once

// DatDatabase.open(id): one file of the archive as a read-only, seekable binary file object. A
// stored file is read through the library's chain view, only the blocks a read touches; a
// compressed file is decoded whole on its first read.

#include <pybind11/pybind11.h>

#include <cstdint>

#include "database.hpp"

namespace fenwhistle_dat::python {

/// Adds MemberFile (an io.BufferedIOBase) and its reader to `module`.
void bind_member_file(pybind11::module_& module);

/// The MemberFile of file `id` of the DatDatabase `owner` (whose Database is `database`); raises
/// MissingFileError when the directory does not hold `id`.
pybind11::object open_member(const pybind11::object& owner, Database& database, std::uint32_t id);

}  // namespace fenwhistle_dat::python
