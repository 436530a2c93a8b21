// The open archive file and its positional reads. Vectored reads let a block's link and its payload
// arrive in one system call.

#include "fenwhistle_dat/archive_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>

#include "fenwhistle_dat/io_error.hpp"

namespace fenwhistle_dat {
namespace {

long system_preadv(int fd, std::span<std::byte> head, std::span<std::byte> tail, std::uint64_t offset) {
  iovec iov[2] = {{head.data(), head.size()}, {tail.data(), tail.size()}};
  // Skip an empty first span so that the kernel sees only what is to be filled.
  const int first = head.empty() ? 1 : 0;
  return static_cast<long>(::preadv(fd, iov + first, 2 - first, static_cast<off_t>(offset)));
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<File, IoError> File::open_read_only(const std::filesystem::path& path) {
  // Opened without blocking, so that a named pipe with no writer cannot hold the open for ever;
  // its type is then checked and the descriptor made blocking again for the reads.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_os(errno));
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_os(errno));
  // Only what can be read at any offset makes an archive: a regular file or a block device (a
  // disk image). A folder is kept for the reads to fail on, as they always have.
  const char* refused = S_ISFIFO(st.st_mode)   ? "it is a named pipe, not a regular file"
                        : S_ISSOCK(st.st_mode) ? "it is a socket, not a regular file"
                        : S_ISCHR(st.st_mode)  ? "it is a character device, not a regular file"
                                               : nullptr;
  if (refused != nullptr) return std::unexpected(IoError::custom(IoErrorKind::Unsupported, refused));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(IoError::from_os(errno));
  return file;
}

std::expected<std::uint64_t, IoError> File::length() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(IoError::from_os(errno));
  if (S_ISBLK(st.st_mode)) {
    // A block device's size is where its end is; fstat gives 0.
    const off64_t end = ::lseek64(fd_, 0, SEEK_END);
    if (end < 0) return std::unexpected(IoError::from_os(errno));
    return static_cast<std::uint64_t>(end);
  }
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<void, IoError> File::read_exact_at_compat(std::span<std::byte> buf, std::uint64_t offset) const {
  return read_exact_at(fd_, buf, offset);
}

std::expected<void, IoError> read_exact_at(int fd, std::span<std::byte> buf, std::uint64_t offset) {
  std::size_t filled = 0;
  while (filled < buf.size()) {
    const std::uint64_t at = offset + filled;
    if (at < offset || at > static_cast<std::uint64_t>(std::numeric_limits<off64_t>::max())) {
      return std::unexpected(IoError::custom(IoErrorKind::InvalidInput, "read offset beyond the largest file offset"));
    }
    const ssize_t n = ::pread64(fd, buf.data() + filled, buf.size() - filled, static_cast<off64_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_os(errno));
    }
    if (n == 0) return std::unexpected(IoError::unexpected_eof());
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

namespace detail {

std::expected<void, IoError> read_exact_at_vectored_with(VectoredReadCall call, int fd, std::span<std::byte> head,
                                                         std::span<std::byte> tail, std::uint64_t offset) {
  while (!head.empty() || !tail.empty()) {
    const long got = call(fd, head, tail, offset);
    if (got < 0) {
      const int code = errno;
      if (code == EINTR) continue;
      return std::unexpected(IoError::from_os(code));
    }
    if (got == 0) return std::unexpected(IoError::unexpected_eof());
    auto n = static_cast<std::size_t>(got);
    offset += n;
    const std::size_t from_head = n < head.size() ? n : head.size();
    head = head.subspan(from_head);
    n -= from_head;
    // A call never returns more than was asked for; the clamp keeps a misbehaving fake in bounds.
    tail = tail.subspan(n < tail.size() ? n : tail.size());
  }
  return {};
}

}  // namespace detail

std::expected<void, IoError> read_exact_at_vectored(int fd, std::span<std::byte> head, std::span<std::byte> tail,
                                                    std::uint64_t offset) {
  return detail::read_exact_at_vectored_with(&system_preadv, fd, head, tail, offset);
}

}  // namespace fenwhistle_dat
