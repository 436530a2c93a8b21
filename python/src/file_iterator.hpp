#pragma once

// What DatDatabase.iter_files returns: (id, content) pairs in ascending id order.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "database.hpp"

namespace fenwhistle_dat::python {

/// The iterator iter_files returns, over the ids it was made with (every id, or one type's).
struct FileIterator {
  pybind11::object owner;
  Database* database;
  std::vector<std::uint32_t> ids;
  bool strict = false;
  std::size_t next = 0;

  /// The next (id, content) pair; StopIteration after the last.
  pybind11::tuple step();
};

/// Adds FileIterator to `module`.
void bind_file_iterator(pybind11::module_& module);

}  // namespace fenwhistle_dat::python
