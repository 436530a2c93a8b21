#pragma once

// Following a stored item's chain for verify: block by block as readers follow it, reporting what is
// wrong with the chain as findings instead of stopping at an error, and claiming in the storage map
// the bytes it uses.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "fenwhistle_dat/archive_file.hpp"
#include "fenwhistle_dat/bytes.hpp"
#include "fenwhistle_dat/io_error.hpp"
#include "fenwhistle_dat/verify.hpp"
#include "block_chain.hpp"
#include "storage_map.hpp"

namespace fenwhistle_dat::detail {

/// Where a chain's problems are reported: the file's id, or the directory node's offset.
struct ChainSubject {
  std::optional<std::uint32_t> id;
  std::optional<std::uint32_t> node;
};

class ChainChecker {
 public:
  /// Checks chains in `file` (`length` bytes, blocks of `block_size`), claiming their bytes in
  /// `storage` and appending their problems to `findings`; both must outlive the checker.
  ChainChecker(const File& file, std::uint64_t length, std::uint32_t block_size, StorageMap& storage,
               std::vector<Finding>& findings)
      : file_(file), length_(length), block_size_(block_size), storage_(storage), findings_(findings),
        window_(file.fd(), length) {}

  /// Checks a position where a chain starts; false when it lies inside the leading bytes or past the
  /// end (and reported, `what` naming the position).
  bool start_in_range(std::uint32_t offset, const ChainSubject& who, const char* what);

  /// Follows the chain of `size` bytes at `offset` as a reader does, claiming the bytes it uses for
  /// `owner` and reporting what is wrong with it; the stored bytes go to `out` when it is given.
  /// False when the chain cannot be read to its end.
  bool read(std::uint32_t offset, std::uint32_t size, StorageOwner owner, const ChainSubject& who, Bytes* out);

  /// The stored bytes (links not counted) every read() so far found in the archive along its chain,
  /// whether or not they were kept; a chain cut off counts only what came before the point it stopped.
  [[nodiscard]] std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  /// Reads the archive through a window: a read that continues where the last one ended (or inside
  /// it) fetches a large run, a jump fetches only what the chain at hand can use.
  class Window {
   public:
    Window(int fd, std::uint64_t length) : fd_(fd), length_(length), window_(ArchiveSource::file(fd), kSize) {}

    static constexpr std::size_t kSize = 1 << 20;

    /// The `n` bytes at `position` (n at most kSize, inside the archive), fetching up to `hint`
    /// bytes from `position` when they are not in the window.
    std::expected<const std::byte*, IoError> view(std::uint64_t position, std::size_t n, std::uint64_t hint);

   private:
    int fd_;
    std::uint64_t length_;
    BlockWindow window_;
    Bytes scratch_;
  };

  void add(FindingKind kind, const ChainSubject& who, std::string message);
  bool append_at(Bytes& out, std::uint64_t position, std::uint32_t n, const ChainSubject& who);
  bool read_failed(const ChainSubject& who, const IoError& error);

  const File& file_;
  std::uint64_t length_;
  std::uint32_t block_size_;
  StorageMap& storage_;
  std::vector<Finding>& findings_;
  Window window_;
  std::uint64_t bytes_read_ = 0;
};

}  // namespace fenwhistle_dat::detail
