#pragma once

// The directory entry decoded from bytes in memory, for the code that has them there already (the
// directory walk, verify). It follows the field list of archive_fields.hpp; read_dat_file_entry reads
// the entry field by field instead.

#include <cstddef>
#include <cstdint>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/format.hpp"

namespace fenwhistle_dat::detail {

/// The entry held by the 24 bytes at `bytes`, all of which must be there.
[[nodiscard]] DatFileEntry load_dat_file_entry(const std::byte* bytes);

}  // namespace fenwhistle_dat::detail
