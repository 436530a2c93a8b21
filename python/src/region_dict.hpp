#pragma once

// The Region record family as plain Python data: one dict per record, keyed by the records' field
// names in declaration order and nested as the records nest; lists for arrays, None for an absent
// optional part. The keys and nesting are those of the command-line tool's `region` JSON.

#include <pybind11/pybind11.h>

#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/survey.hpp"

namespace fenwhistle_dat::python {

/// The decoded record as a dict (needs the GIL).
pybind11::dict region_to_dict(const Region& region);

/// The survey's statistics as a dict with the keys of the tool's `survey --format json` (needs the GIL).
pybind11::dict stats_to_dict(const DistributionStats& stats);

}  // namespace fenwhistle_dat::python
