#pragma once

// The fetch paths from Python: a stored file's chain read straight into a new bytes object, a
// compressed one decoded through a buffer kept per thread, each with the GIL released.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/fetch_report.hpp"

namespace fenwhistle_dat::python {

/// The stored bytes of the chain at `offset`, read straight into a new bytes object (no copy
/// through a C++ buffer); a failure names `archive` and the file `id` being fetched, if any. With
/// `report`, the damage the chain met is noted there. Sizes beyond the archive go through
/// read_file_data, which refuses them before allocating anything, so a damaged size never makes a
/// huge object.
pybind11::bytes read_chain(const DatDatabase& dat, std::uint32_t offset, std::uint32_t size,
                           const std::filesystem::path& archive, std::optional<std::uint32_t> id,
                           FetchReport* report = nullptr);

/// The content of file `id`: a stored file is its chain, read straight into the result; a
/// compressed file (or a missing id, for the library's own error) is decoded into a growing buffer,
/// then copied. When `strict`, a fetch that met damage raises Damaged as get_file_strict fails,
/// without that call's extra copy of the content; else the bytes are those the reading rules give.
pybind11::bytes fetch(const DatDatabase& dat, std::uint32_t id, const std::filesystem::path& archive, bool strict);

/// The truth of a `strict` argument, as Python's own flags take it (any object, by its bool()).
bool strict_argument(PyObject* value);

}  // namespace fenwhistle_dat::python
