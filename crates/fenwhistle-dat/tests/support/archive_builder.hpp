#pragma once

// Archives laid out by hand: nodes, chains and single blocks at chosen positions, for tests that
// need damage the writer never produces (cycles, odd slot layouts, broken links).

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "support/temp_dir.hpp"
#include "support/printers.hpp"

namespace fenwhistle_dat::testing {

/// A directory node as it will be laid out.
struct RawNode {
  /// Child positions by slot; slot 0 being 0 makes a leaf.
  std::array<std::uint32_t, format::kBranchSlots> branches{};
  /// Entries written from byte 252 on; at most 61 fit.
  std::vector<DatFileEntry> entries;
  /// The entry_count written; entries.size() when unset.
  std::optional<std::uint32_t> entry_count;
};

/// The 1716 bytes of node data for `node`.
Bytes node_data(const RawNode& node);

/// An entry for `id` whose other fields are derived from the id, so that mix-ups show.
DatFileEntry entry_for(std::uint32_t id, std::uint32_t salt = 0);

/// An archive image built piece by piece: the header at 320 and blocks from 400 on.
class RawArchive {
 public:
  explicit RawArchive(std::uint32_t block_size = format::kDefaultBlockSize);

  /// The header written by image(); its block_size starts as the constructor's.
  DatHeader& header() { return header_; }

  /// Allocates consecutive blocks for an item of `size` bytes; returns the first block's position.
  std::uint32_t reserve(std::uint32_t size);
  /// Writes `data` as the chain at `pos` (reserved for at least data.size() bytes): each block
  /// links to the next one, the last to 0.
  void fill(std::uint32_t pos, std::span<const std::byte> data);
  /// reserve + fill.
  std::uint32_t add(std::span<const std::byte> data);

  std::uint32_t reserve_node() { return reserve(format::kNodeSize); }
  void set_node(std::uint32_t pos, const RawNode& node) { fill(pos, node_data(node)); }
  std::uint32_t add_node(const RawNode& node) { return add(node_data(node)); }

  /// Writes bytes at an exact position, growing the image with zeros as needed.
  void put(std::uint64_t pos, std::span<const std::byte> data);
  void put_u32(std::uint64_t pos, std::uint32_t value);
  /// Writes one block by hand: its link, then its payload.
  void put_block(std::uint64_t pos, std::uint32_t link, std::span<const std::byte> payload);
  /// Grows the image with zeros to at least `size` bytes.
  void extend_to(std::uint64_t size);

  /// The whole image with the header in place.
  [[nodiscard]] Bytes image() const;
  /// Writes image() to dir/name and returns the path.
  std::filesystem::path write(const TempDir& dir, std::string_view name = "raw.dat") const;

 private:
  std::uint32_t block_size_;
  DatHeader header_;
  Bytes image_;
  std::uint64_t next_block_;
};

/// The 80 header bytes as they are laid out at 320.
Bytes header_bytes(const DatHeader& header);

/// Writes `image` to dir/name and opens it.
std::expected<DatDatabase, DatError> open_image(const TempDir& dir, std::span<const std::byte> image,
                                                std::string_view name = "image.dat");

/// The 1-based number of the only line of the file at `path` that contains `needle`; 0 (and a test
/// failure) when no line or more than one does.
std::uint32_t line_containing(const std::filesystem::path& path, std::string_view needle);

/// Bytes 0, 1, 2, ... (mod 251, so that block boundaries do not line up with the pattern).
Bytes counting_bytes(std::size_t n, unsigned start = 0);

}  // namespace fenwhistle_dat::testing
