#pragma once

// A seekable view of one stored item: its chain's links are walked once, and then any range of its
// bytes costs one positional read per run of contiguous blocks it touches.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "fenwhistle_dat/archive_source.hpp"
#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

/// The stored bytes of the chain at (offset, size), as DatDatabase::read_file_data gives them, read
/// piecewise. Reads through the database's source (its file descriptor or its bytes in memory): the
/// view must not outlive the database. Its
/// const members are safe to call from several threads at once (positional reads only).
class FENWHISTLE_DAT_EXPORT ChainView {
 public:
  /// Walks the chain's links once and keeps where its blocks lie (one entry per run of contiguous
  /// blocks). Fails as read_file_data fails on the same chain: the short-read Io when the chain
  /// runs past the end of the archive or `size` exceeds its length, Corruption when a block links
  /// on while the block size (4 or less) leaves no room for data. With `report`, notes there (reset
  /// first) the damage the chain's walk met, as DatDatabase::read_file_data_into does.
  [[nodiscard]] static std::expected<ChainView, DatError> open(const DatDatabase& db, std::uint32_t offset,
                                                               std::uint32_t size, FetchReport* report = nullptr);

  /// The item's length in bytes.
  [[nodiscard]] std::uint32_t size() const { return size_; }

  /// Fills all of `out` with the item's bytes from `pos`; InvalidInput when pos + out.size() passes
  /// size(), the short-read Io when the file has since become shorter, the system's error otherwise.
  /// After a failure the content of `out` is unspecified.
  [[nodiscard]] std::expected<void, DatError> read_at(std::uint64_t pos, std::span<std::byte> out) const;

 private:
  /// Blocks that follow one another in the file, from the chain's block number `first_block` on.
  struct Run {
    std::uint32_t first_block;
    std::uint32_t position;
  };

  ChainView(ArchiveSource source, std::uint32_t block_size, std::uint32_t size)
      : source_(source), block_size_(block_size), size_(size) {}
  [[nodiscard]] std::expected<void, DatError> read_linked(std::uint64_t pos, std::span<std::byte> out) const;

  ArchiveSource source_;
  std::uint32_t block_size_;
  std::uint32_t size_;
  std::vector<Run> runs_;
  /// Bytes from rest_start_ on lie contiguously from rest_position_ (the last block's payload on).
  std::uint32_t rest_start_ = 0;
  std::uint64_t rest_position_ = 0;
};

}  // namespace fenwhistle_dat
