/*
 * Picks the fields of a directory node out of its raw bytes at fixed offsets. The stored count may
 * exceed the slots, so the slot counts are clamped, while check_entry_count turns the excess into
 * an error.
 */
#include "directory_node.hpp"

#include <algorithm>
#include <cassert>

#include "fenwhistle_dat/reader.hpp"
#include "archive_layout.hpp"

namespace fenwhistle_dat::detail {
std::uint32_t DirectoryNode::entry_count() const { return load_u32(bytes_.data() + kNodeEntryCount.offset); }

std::uint32_t DirectoryNode::stored_entries() const { return std::min(entry_count(), kNodeEntries.slots); }

DatFileEntry DirectoryNode::entry(std::uint32_t i) const {
  assert(i < kNodeEntries.slots && "an entry slot of the node");
  return load_dat_file_entry(bytes_.data() + kNodeEntries.at(i));
}

std::expected<void, DecodeError> DirectoryNode::check_entry_count() const {
  if (entry_count() <= kNodeEntries.slots) return {};
  Cursor cursor(bytes_);
  cursor.skip(kNodeEntries.end());
  auto past = read_dat_file_entry(cursor);
  assert(!past && "no entry fits after the last slot");
  // With asserts compiled out, a read that did succeed is treated as a count that fits.
  if (past) return {};
  return std::unexpected(std::move(past).error());
}

std::uint32_t DirectoryNode::child_slots() const {
  if (child(0) == 0) return 0;
  // Added in 64 bits: a count of 0xFFFFFFFF would wrap to 0 in 32 bits, but here it clamps to 62.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{entry_count()} + 1, kNodeChildren.slots));
}

std::uint32_t DirectoryNode::child(std::uint32_t i) const {
  assert(i < kNodeChildren.slots && "a child slot of the node");
  return load_u32(bytes_.data() + kNodeChildren.at(i));
}

}  // namespace fenwhistle_dat::detail
