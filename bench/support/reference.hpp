#pragma once

// What the library is measured against, kept in the benchmark:
//  - the literal mechanics of the archive's algorithms (two positional reads per block, a directory
//    map grown one insert at a time; the LRS decoder that appends one byte at a time is the shared
//    reference, fenwhistle_dat::reference::decompress_lrs), and
//  - the floors: the same directory bytes read through a mapping and inserted into a reserved map.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/reader.hpp"

namespace fenwhistle_bench {

using fenwhistle_dat::Bytes;
using fenwhistle_dat::DatFileEntry;
using FileMap = std::unordered_map<std::uint32_t, DatFileEntry>;

/// Reads `size` bytes of the block chain at `offset` as the algorithm is written: per block one
/// 4-byte positional read of the link, then one of the payload. Nothing on a failed read.
std::optional<Bytes> literal_read_chain(int fd, std::uint32_t block_size, std::uint32_t offset, std::uint32_t size);

/// Opens the archive and walks its directory as the algorithm is written: the header field by
/// field, each node through literal_read_chain, entries inserted into a map grown as they come.
std::optional<FileMap> literal_open_directory(const std::filesystem::path& path);

/// A read-only mapping of a whole file, unmapped and closed when the object goes away.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path);
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();
  [[nodiscard]] std::span<const std::byte> bytes() const { return {data_, size_}; }
  [[nodiscard]] bool ok() const { return data_ != nullptr; }

 private:
  int fd_ = -1;
  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

/// Walks the directory tree of a mapped archive, copying each node's 1716 bytes out of its block
/// chain with memcpy, and calls on_entry(entry) for every entry in walk order. False on a damaged tree.
template <class OnEntry>
bool walk_mapped_directory(std::span<const std::byte> archive, OnEntry&& on_entry);

/// The floor of opening: maps the archive, walks its directory through the mapping and inserts the
/// entries into a map reserved for `expected_entries`.
std::optional<FileMap> floor_open_directory(const std::filesystem::path& path, std::size_t expected_entries);

/// Every entry of the archive's directory in walk order (read through a mapping).
std::vector<DatFileEntry> collect_entries(const std::filesystem::path& path);

namespace detail {

inline std::uint32_t load_u32(const std::byte* p) {
  return std::to_integer<std::uint32_t>(p[0]) | std::to_integer<std::uint32_t>(p[1]) << 8 |
         std::to_integer<std::uint32_t>(p[2]) << 16 | std::to_integer<std::uint32_t>(p[3]) << 24;
}

// Deep enough for any real tree; a benchmark input that goes deeper is damaged.
inline constexpr int kMaxDepth = 64;

template <class OnEntry>
struct MappedWalk {
  std::span<const std::byte> archive;
  std::uint32_t block_size;
  OnEntry& on_entry;

  // Gathers `size` bytes of the chain at `offset` out of the mapping.
  bool read_chain(std::uint32_t offset, std::byte* out, std::uint32_t size) const {
    namespace fmt = fenwhistle_dat::format;
    std::uint64_t position = offset;
    while (size != 0) {
      if (position + fmt::kBlockLinkSize > archive.size()) return false;
      const std::uint32_t next = load_u32(archive.data() + position);
      const std::uint32_t take = next == 0 ? size : std::min(size, block_size - fmt::kBlockLinkSize);
      if (take > archive.size() - position - fmt::kBlockLinkSize) return false;
      std::memcpy(out, archive.data() + position + fmt::kBlockLinkSize, take);
      out += take;
      size -= take;
      position = next;
    }
    return true;
  }

  bool node(std::uint32_t offset, int depth) const {
    namespace fmt = fenwhistle_dat::format;
    if (offset == 0) return true;
    if (depth > kMaxDepth) return false;
    std::array<std::byte, fmt::kNodeSize> data;
    if (!read_chain(offset, data.data(), fmt::kNodeSize)) return false;
    const std::uint32_t entry_count = load_u32(data.data() + fmt::kEntryCountOffset);
    if (entry_count > fmt::kMaxEntriesPerNode) return false;
    for (std::uint32_t i = 0; i < entry_count; ++i) {
      const std::byte* p = data.data() + fmt::kEntriesOffset + fmt::kEntrySize * i;
      on_entry(DatFileEntry{load_u32(p), load_u32(p + 4), load_u32(p + 8), load_u32(p + 12), load_u32(p + 16),
                            load_u32(p + 20)});
    }
    if (load_u32(data.data()) == 0) return true;
    for (std::uint32_t slot = 0; slot <= entry_count; ++slot) {
      if (!node(load_u32(data.data() + 4 * slot), depth + 1)) return false;
    }
    return true;
  }
};

}  // namespace detail

template <class OnEntry>
bool walk_mapped_directory(std::span<const std::byte> archive, OnEntry&& on_entry) {
  namespace fmt = fenwhistle_dat::format;
  if (archive.size() < fmt::kHeaderOffset + fmt::kHeaderSize) return false;
  const std::uint32_t block_size = detail::load_u32(archive.data() + fmt::kHeaderOffset + 4);
  const std::uint32_t root_offset = detail::load_u32(archive.data() + fmt::kHeaderOffset + 32);
  if (block_size <= fmt::kBlockLinkSize) return false;
  const detail::MappedWalk<std::remove_reference_t<OnEntry>> walk{archive, block_size, on_entry};
  return walk.node(root_offset, 0);
}

}  // namespace fenwhistle_bench
