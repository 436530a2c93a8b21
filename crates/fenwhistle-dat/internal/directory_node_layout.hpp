#pragma once

// A directory node's layout: 62 child slots, the entry count, then 61 entry slots, 1716 bytes in
// all, stored as one item of the data area. The reader decodes nodes by it, the writer lays them
// out by it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fenwhistle_dat/format.hpp"

namespace fenwhistle_dat::detail {

/// One field of a node: `slots` values of `width` bytes each, from byte `offset` of the node.
struct NodeField {
  std::string_view name;
  std::uint32_t offset;
  std::uint32_t width;
  std::uint32_t slots;

  [[nodiscard]] constexpr std::uint32_t end() const { return offset + width * slots; }
  /// Where slot `i` starts in the node.
  [[nodiscard]] constexpr std::size_t at(std::uint32_t i) const { return offset + std::size_t{width} * i; }
};

/// The node's fields in their order: child positions (slot 0 being 0 marks a leaf), the number of
/// entries, and the entries.
inline constexpr NodeField kNodeChildren{"children", 0, 4, format::kBranchSlots};
inline constexpr NodeField kNodeEntryCount{"entry_count", kNodeChildren.end(), 4, 1};
inline constexpr NodeField kNodeEntries{"entries", kNodeEntryCount.end(), format::kEntrySize, format::kMaxEntriesPerNode};
static_assert(kNodeEntryCount.offset == format::kEntryCountOffset && kNodeEntries.offset == format::kEntriesOffset);
// The entry slots end exactly where the node does, so a count above 61 runs off the node's bytes.
static_assert(kNodeEntries.end() == format::kNodeSize);

}  // namespace fenwhistle_dat::detail
