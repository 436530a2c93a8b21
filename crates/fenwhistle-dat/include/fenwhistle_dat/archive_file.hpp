#pragma once

// The open archive file and its positional reads: reads that neither use nor move the file's
// current position, so one open file serves any number of readers.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <utility>

#include "fenwhistle_dat/io_error.hpp"
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

/// Positional reads that neither use nor move a file's current position.
class FENWHISTLE_DAT_EXPORT FileExtPolyfill {
 public:
  virtual ~FileExtPolyfill() = default;
  /// Fills all of `buf` with the bytes at `offset` (pread64 in a loop, EINTR retried); a read that
  /// returns 0 bytes early fails with UnexpectedEof "failed to fill whole buffer". An empty span
  /// succeeds without touching the file.
  [[nodiscard]] virtual std::expected<void, IoError> read_exact_at_compat(std::span<std::byte> buf,
                                                                          std::uint64_t offset) const = 0;
};

/// An open, read-only file descriptor, closed when the object goes away.
class FENWHISTLE_DAT_EXPORT File final : public FileExtPolyfill {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  File& operator=(File&& other) noexcept;
  ~File() override;

  /// Opens `path` read-only (O_RDONLY | O_CLOEXEC).
  [[nodiscard]] static std::expected<File, IoError> open_read_only(const std::filesystem::path& path);

  [[nodiscard]] int fd() const { return fd_; }
  /// The file's current length from fstat(2).
  [[nodiscard]] std::expected<std::uint64_t, IoError> length() const;

  [[nodiscard]] std::expected<void, IoError> read_exact_at_compat(std::span<std::byte> buf,
                                                                  std::uint64_t offset) const override;

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

/// The loop behind every positional read: pread64 on `fd` until `buf` is full.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::expected<void, IoError> read_exact_at(int fd, std::span<std::byte> buf, std::uint64_t offset);

/// Fills `head` and then `tail` with the bytes at `offset` onward in as few positional vectored
/// reads as the system allows (preadv in a loop, EINTR retried; one call in the usual case). The
/// failure rules are those of read_exact_at: an early end of file is UnexpectedEof "failed to fill
/// whole buffer", other errors come back as the system reported them. Neither uses nor moves the
/// descriptor's position; two empty spans succeed without touching the file.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::expected<void, IoError> read_exact_at_vectored(int fd, std::span<std::byte> head,
                                                                  std::span<std::byte> tail, std::uint64_t offset);

namespace detail {
/// One positional vectored read (preadv's contract): fills a prefix of `head` then `tail` from
/// `offset`, returns the byte count, 0 at end of file, or -1 with errno set.
using VectoredReadCall = long (*)(int fd, std::span<std::byte> head, std::span<std::byte> tail, std::uint64_t offset);
/// read_exact_at_vectored over an injectable system call (tests pass fakes that fail with EINTR or
/// return short counts).
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::expected<void, IoError> read_exact_at_vectored_with(VectoredReadCall call, int fd,
                                                                       std::span<std::byte> head,
                                                                       std::span<std::byte> tail,
                                                                       std::uint64_t offset);
}  // namespace detail

}  // namespace fenwhistle_dat
