#pragma once

// The decoders over bytes the caller holds: decompress_lrs and the Region record.

#include <pybind11/pybind11.h>

namespace fenwhistle_dat::python {

/// Adds decompress_lrs and Region to `module`.
void bind_records(pybind11::module_& module);

}  // namespace fenwhistle_dat::python
