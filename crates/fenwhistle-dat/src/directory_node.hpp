#pragma once

// A directory node read where its bytes lie (its layout is directory_node_layout.hpp). The directory
// walk and verify decode nodes here.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/format.hpp"
#include "directory_node_layout.hpp"

namespace fenwhistle_dat::detail {

/// A node decoded where its bytes lie: nothing is copied, each value is read when asked for.
class DirectoryNode {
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

}  // namespace fenwhistle_dat::detail
