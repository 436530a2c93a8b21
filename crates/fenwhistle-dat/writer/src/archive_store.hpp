#pragma once

// The archive's own structures laid out as bytes: the header, a directory entry and a directory
// node, each written over bytes the caller holds. They follow the field lists of archive_fields.hpp
// and the node layout the reader decodes by.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/format.hpp"

namespace fenwhistle_dat::detail {

/// Writes `value` little-endian over the 4 bytes at `at`.
inline void store_u32(std::byte* at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<std::byte>(value >> (8 * k));
}

/// Writes `entry` over the 24 bytes at `bytes`.
void store_dat_file_entry(std::byte* bytes, const DatFileEntry& entry);

/// Writes `header` over its 80 bytes in `bytes`.
void store_dat_header(std::span<std::byte, format::kHeaderSize> bytes, const DatHeader& header);

/// Writes the node holding `children` (positions by slot, at most 62) and `entries` (at most 61)
/// over the 1716 bytes of `out`; unused slots are zero.
void store_directory_node(std::span<std::byte, format::kNodeSize> out, std::span<const std::uint32_t> children,
                          std::span<const DatFileEntry> entries);

}  // namespace fenwhistle_dat::detail
