/*
 * Lays out the archive's structures by walking the shared field tables, so offsets are not
 * repeated here; a node is written as child positions, an entry count, then its entries through
 * the entry routine.
 */
#include "archive_store.hpp"

#include <cassert>
#include <cstring>

#include "fenwhistle_dat/archive_fields.hpp"
#include "directory_node_layout.hpp"

namespace fenwhistle_dat::detail {

void store_dat_file_entry(std::byte* bytes, const DatFileEntry& entry) {
  for (const DatFileEntryField& field : dat_file_entry_fields()) store_u32(bytes + field.offset, entry.*field.member);
}

void store_dat_header(std::span<std::byte, format::kHeaderSize> bytes, const DatHeader& header) {
  for (const DatHeaderField& field : dat_header_fields()) {
    std::byte* at = bytes.data() + field.offset;
    // A null u32 pointer marks a raw byte field, which is copied unchanged instead of being stored
    // little-endian.
    if (const std::uint32_t* value = field.u32(header)) {
      store_u32(at, *value);
    } else {
      const VersionString& raw = *field.bytes(header);
      std::memcpy(at, raw.data(), raw.size());
    }
  }
}

void store_directory_node(std::span<std::byte, format::kNodeSize> out, std::span<const std::uint32_t> children,
                          std::span<const DatFileEntry> entries) {
  assert(children.size() <= kNodeChildren.slots && entries.size() <= kNodeEntries.slots && "the node's slots");
  // Clear first, because store_nodes reuses one buffer: a leaf written after an inner node would
  // otherwise keep that node's child positions.
  std::memset(out.data(), 0, out.size());
  for (std::uint32_t i = 0; i < children.size(); ++i) store_u32(out.data() + kNodeChildren.at(i), children[i]);
  store_u32(out.data() + kNodeEntryCount.offset, static_cast<std::uint32_t>(entries.size()));
  for (std::uint32_t i = 0; i < entries.size(); ++i) store_dat_file_entry(out.data() + kNodeEntries.at(i), entries[i]);
}

}  // namespace fenwhistle_dat::detail
