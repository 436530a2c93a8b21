#pragma once

// Reads at any offset of one stored (uncompressed) file: a stand-in with the shape of the library's
// seekable chain view, until that view is available. This one rereads the chain from its start.

#include <cstdint>
#include <expected>
#include <span>

#include "fenwhistle_dat/bytes.hpp"
#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"

namespace fenwhistle_dat::mount {

class StoredRange {
 public:
  /// The stored file at `offset` of `size` bytes; fails as reading its whole chain would.
  static std::expected<StoredRange, DatError> open(const DatDatabase& db, std::uint32_t offset, std::uint32_t size) {
    Bytes probe;
    auto read = db.read_file_data(offset, size);
    if (!read) return std::unexpected(std::move(read).error());
    return StoredRange(db, offset, size);
  }
  [[nodiscard]] std::uint32_t size() const { return size_; }
  /// Fills `out` with the bytes from `pos` (pos + out.size() <= size()).
  [[nodiscard]] std::expected<void, DatError> read_at(std::uint64_t pos, std::span<std::byte> out) const {
    Bytes prefix(static_cast<std::size_t>(pos + out.size()));
    auto read = db_->read_file_data_into(offset_, prefix);
    if (!read) return std::unexpected(std::move(read).error());
    std::copy_n(prefix.begin() + static_cast<std::ptrdiff_t>(pos), out.size(), out.begin());
    return {};
  }

 private:
  StoredRange(const DatDatabase& db, std::uint32_t offset, std::uint32_t size) : db_(&db), offset_(offset), size_(size) {}
  const DatDatabase* db_;
  std::uint32_t offset_;
  std::uint32_t size_;
};

}  // namespace fenwhistle_dat::mount
