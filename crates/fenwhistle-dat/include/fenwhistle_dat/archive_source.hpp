#pragma once

// Where an open archive's bytes come from: a file read with positional reads, or bytes in memory
// that the caller keeps alive. The reading code asks for the bytes at an offset and fails the same
// way whichever it is.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "fenwhistle_dat/io_error.hpp"
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

/// The bytes of an archive at any offset. A copyable handle: it owns neither the descriptor nor the
/// memory, which must outlive it. Its members are safe to call from several threads at once.
class FENWHISTLE_DAT_EXPORT ArchiveSource {
 public:
  /// Positional reads (pread64) of the open descriptor `fd`.
  [[nodiscard]] static ArchiveSource file(int fd) { return ArchiveSource(fd, {}); }
  /// Reads of `bytes`, as if they were the whole file.
  [[nodiscard]] static ArchiveSource memory(std::span<const std::byte> bytes) { return ArchiveSource(-1, bytes); }

  /// True when the bytes are in memory.
  [[nodiscard]] bool in_memory() const { return fd_ < 0; }

  /// Fills all of `buf` with the bytes at `offset`; fails as read_exact_at (UnexpectedEof "failed to
  /// fill whole buffer" when the bytes end first). An empty span succeeds without reading.
  [[nodiscard]] std::expected<void, IoError> read_exact_at(std::span<std::byte> buf, std::uint64_t offset) const;

  /// Fills `head` and then `tail` with the bytes at `offset` onward; fails as read_exact_at_vectored.
  [[nodiscard]] std::expected<void, IoError> read_exact_at_vectored(std::span<std::byte> head, std::span<std::byte> tail,
                                                                    std::uint64_t offset) const;

  /// Fills as much of `buf` as the bytes from `offset` allow, stopping at their end or at a failed
  /// read; the number of bytes filled. Callers that need them all read again with read_exact_at
  /// for the error.
  [[nodiscard]] std::size_t read_up_to_at(std::span<std::byte> buf, std::uint64_t offset) const;

 private:
  ArchiveSource(int fd, std::span<const std::byte> memory) : fd_(fd), memory_(memory) {}
  /// The bytes of memory_ from `offset` on (empty past its end).
  [[nodiscard]] std::span<const std::byte> memory_from(std::uint64_t offset) const;

  int fd_;
  std::span<const std::byte> memory_;
};

}  // namespace fenwhistle_dat
