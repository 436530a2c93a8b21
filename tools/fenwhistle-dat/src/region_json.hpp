#pragma once

// JSON form of the Region record family: one object per record, keyed by the records' field names,
// nested as the records nest; absent optional parts are null.

#include <cstdint>

#include "fenwhistle_dat/file_type/region.hpp"
#include "json_writer.hpp"

namespace fenwhistle_dat::cli {

/// Writes `region` as an object whose first member is "file_id": `file_id`, followed by the
/// record's own fields in declaration order.
void write_region_json(JsonWriter& out, std::uint32_t file_id, const Region& region);

}  // namespace fenwhistle_dat::cli
