#pragma once

// DatDatabase.get_file as a vectorcall method: it is the call a loop over every file makes 100 000
// times, and pybind11's general dispatch would cost more than a small file's read.

#include <pybind11/pybind11.h>

namespace fenwhistle_dat::python {

/// Adds get_file to the DatDatabase class `database_class`.
void add_get_file_method(pybind11::handle database_class);

}  // namespace fenwhistle_dat::python
