// Vectored positional reads: a block's link and its payload arrive in one system call.

#include <sys/uio.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "fenwhistle_dat/io_error.hpp"
#include "fenwhistle_dat/utils.hpp"

namespace fenwhistle_dat {
namespace {

long system_preadv(int fd, std::span<std::byte> head, std::span<std::byte> tail, std::uint64_t offset) {
  iovec iov[2] = {{head.data(), head.size()}, {tail.data(), tail.size()}};
  // Skip an empty first span so that the kernel sees only what is to be filled.
  const int first = head.empty() ? 1 : 0;
  return static_cast<long>(::preadv(fd, iov + first, 2 - first, static_cast<off_t>(offset)));
}

}  // namespace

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
