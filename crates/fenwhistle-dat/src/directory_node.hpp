#pragma once

// A directory node: 62 child slots, the entry count, then 61 entry slots, 1716 bytes in all, stored
// as one item of the data area. The directory walk and verify decode nodes here, the writer lays
// them out here.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/format.hpp"
// FENWHISTLE_DAT_EXPORT below: the writer library uses these, so a shared reader exports them.
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat::detail {

/// One field of a node: `slots` values of `width` bytes each, from byte `offset` of the node.
struct FENWHISTLE_DAT_EXPORT NodeField {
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

/// A node decoded where its bytes lie: nothing is copied, each value is read when asked for.
class FENWHISTLE_DAT_EXPORT DirectoryNode {
 public:
  /// `bytes` must be the node's 1716 bytes and outlive the view.
  explicit DirectoryNode(std::span<const std::byte, format::kNodeSize> bytes) : bytes_(bytes) {}

  /// The entry count as stored; it may exceed the 61 slots.
  [[nodiscard]] std::uint32_t entry_count() const;
  /// Entries the node's slots hold: the count, at most 61.
  [[nodiscard]] std::uint32_t stored_entries() const;
  /// The entry in slot `i` (below stored_entries()).
  [[nodiscard]] DatFileEntry entry(std::uint32_t i) const;
  /// A count above the 61 slots asks for entries past the node's last byte: the failure of reading
  /// the first of them, with its field's context. Nothing for a count that fits.
  [[nodiscard]] std::expected<void, DecodeError> check_entry_count() const;

  /// The child slots in use: none for a leaf (slot 0 empty, whatever the others hold), else one more
  /// than the entry count, at most 62. Empty slots among them are skipped by callers.
  [[nodiscard]] std::uint32_t child_slots() const;
  /// The node position in child slot `i` (below 62), 0 for an empty slot.
  [[nodiscard]] std::uint32_t child(std::uint32_t i) const;

 private:
  std::span<const std::byte, format::kNodeSize> bytes_;
};

/// Writes the node holding `children` (positions by slot, at most 62) and `entries` (at most 61)
/// over the 1716 bytes of `out`; unused slots are zero.
FENWHISTLE_DAT_EXPORT void store_directory_node(std::span<std::byte, format::kNodeSize> out, std::span<const std::uint32_t> children,
                          std::span<const DatFileEntry> entries);

}  // namespace fenwhistle_dat::detail
