#pragma once

// Anything that walks its fields (the Region family, the survey's statistics, the archive header,
// verify's report, diff's result) as plain Python data: one dict per record, keyed by the records'
// field names in declaration order and nested as the records nest; lists for lists, None for an
// absent optional part. The keys and nesting are those of the command-line tool's JSON.

#include <pybind11/pybind11.h>

#include <functional>

#include "fenwhistle_dat/file_type/field_visitor.hpp"

namespace fenwhistle_dat::python {

/// Adds the fields `walk` reports to the visitor it is given to `out`, after what `out` holds
/// already (needs the GIL).
void add_fields(pybind11::dict out, const std::function<void(FieldVisitor&)>& walk);

/// A record's own fields (its visit_fields) as a new dict (needs the GIL).
template <class Record>
pybind11::dict fields_dict(const Record& record) {
  pybind11::dict out;
  add_fields(out, [&](FieldVisitor& fields) { record.visit_fields(fields); });
  return out;
}

}  // namespace fenwhistle_dat::python
