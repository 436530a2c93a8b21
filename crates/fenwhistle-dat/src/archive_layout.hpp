#pragma once

// The header and the directory entry as bytes, for the code that has their bytes in memory already
// (the directory walk, verify) or lays them out (the writer). Both follow the field lists of
// archive_fields.hpp; read_dat_header and read_dat_file_entry read them field by field instead.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/format.hpp"
// FENWHISTLE_DAT_EXPORT below: the writer library uses these, so a shared reader exports them.
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat::detail {

/// Writes `value` little-endian over the 4 bytes at `at`.
inline void store_u32(std::byte* at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<std::byte>(value >> (8 * k));
}

/// The entry held by the 24 bytes at `bytes`, all of which must be there.
[[nodiscard]] FENWHISTLE_DAT_EXPORT DatFileEntry load_dat_file_entry(const std::byte* bytes);

/// Writes `entry` over the 24 bytes at `bytes`.
FENWHISTLE_DAT_EXPORT void store_dat_file_entry(std::byte* bytes, const DatFileEntry& entry);

/// Writes `header` over its 80 bytes in `bytes`.
FENWHISTLE_DAT_EXPORT void store_dat_header(std::span<std::byte, format::kHeaderSize> bytes, const DatHeader& header);

}  // namespace fenwhistle_dat::detail
