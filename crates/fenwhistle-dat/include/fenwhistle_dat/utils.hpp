#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/io_error.hpp"
#include "fenwhistle_dat/reader.hpp"

namespace fenwhistle_dat {

/// Positional reads that neither use nor move a file's current position.
class FileExtPolyfill {
 public:
  virtual ~FileExtPolyfill() = default;
  /// Fills all of `buf` with the bytes at `offset` (pread64 in a loop, EINTR retried); a read that
  /// returns 0 bytes early fails with UnexpectedEof "failed to fill whole buffer". An empty span
  /// succeeds without touching the file.
  virtual std::expected<void, IoError> read_exact_at_compat(std::span<std::byte> buf, std::uint64_t offset) const = 0;
};

/// An open, read-only file descriptor, closed when the object goes away.
class File final : public FileExtPolyfill {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  File& operator=(File&& other) noexcept;
  ~File() override;

  /// Opens `path` read-only (O_RDONLY | O_CLOEXEC).
  static std::expected<File, IoError> open_read_only(const std::filesystem::path& path);

  [[nodiscard]] int fd() const { return fd_; }
  /// The file's current length from fstat(2).
  [[nodiscard]] std::expected<std::uint64_t, IoError> length() const;

  std::expected<void, IoError> read_exact_at_compat(std::span<std::byte> buf, std::uint64_t offset) const override;

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

/// The loop behind every positional read: pread64 on `fd` until `buf` is full.
std::expected<void, IoError> read_exact_at(int fd, std::span<std::byte> buf, std::uint64_t offset);

/// Fills `head` and then `tail` with the bytes at `offset` onward in as few positional vectored
/// reads as the system allows (preadv in a loop, EINTR retried; one call in the usual case). The
/// failure rules are those of read_exact_at: an early end of file is UnexpectedEof "failed to fill
/// whole buffer", other errors come back as the system reported them. Neither uses nor moves the
/// descriptor's position; two empty spans succeed without touching the file.
std::expected<void, IoError> read_exact_at_vectored(int fd, std::span<std::byte> head, std::span<std::byte> tail,
                                                    std::uint64_t offset);

namespace detail {
/// One positional vectored read (preadv's contract): fills a prefix of `head` then `tail` from
/// `offset`, returns the byte count, 0 at end of file, or -1 with errno set.
using VectoredReadCall = long (*)(int fd, std::span<std::byte> head, std::span<std::byte> tail, std::uint64_t offset);
/// read_exact_at_vectored over an injectable system call (tests pass fakes that fail with EINTR or
/// return short counts).
std::expected<void, IoError> read_exact_at_vectored_with(VectoredReadCall call, int fd, std::span<std::byte> head,
                                                         std::span<std::byte> tail, std::uint64_t offset);
}  // namespace detail

/// Finds the portal archive: the path in FENWHISTLE_PORTAL_DAT if something exists there, else
/// `dats/portal.dat` two levels above the library's source directory if it exists, else nothing.
std::optional<std::filesystem::path> get_portal_dat_path();

namespace detail {
/// The lookup behind get_portal_dat_path with its inputs made explicit (for tests): `env_value` is
/// the variable's value or nullptr when unset; `source_dir` the library's source directory.
std::optional<std::filesystem::path> find_portal_dat(const char* env_value, const std::filesystem::path& source_dir);
/// The library's source directory as recorded by the build.
std::filesystem::path library_source_dir();
}  // namespace detail

/// Whether a file-system entry exists at `path`, following symbolic links; an entry that cannot be
/// examined counts as absent.
bool path_exists(const std::filesystem::path& path);

/// Decodes LRS-compressed stored bytes (4-byte little-endian output size, then the token stream).
/// Never fails: damaged input yields a shorter output. Input shorter than 4 bytes is returned as is.
Bytes decompress_lrs(std::span<const std::byte> input);

/// Reads a pstring at the cursor: a u16 length (0xFFFF announces a u32 length), the text bytes with
/// trailing zeros dropped, then fill to the next multiple of 4 of the position. On success the
/// position is after the fill (possibly past the end); after a failure it is unspecified.
std::expected<std::string, DecodeError> read_pstring_char(Cursor& reader);

/// Moves the position forward to the next multiple of `boundary`; the skipped bytes are not read.
/// A boundary of 0 fails with InvalidInput and leaves the position unchanged.
std::expected<void, DecodeError> align_boundary(Cursor& reader, std::uint32_t boundary);

/// Decodes text bytes to UTF-8 as the WHATWG Encoding Standard's decode does with windows-1252 as the
/// fallback: a UTF-8, UTF-16LE or UTF-16BE byte-order mark selects that decoder (malformed sequences
/// become U+FFFD), anything else is windows-1252.
std::string decode_text(std::span<const std::byte> bytes);

}  // namespace fenwhistle_dat
