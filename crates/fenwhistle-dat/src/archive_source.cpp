// Reads of an archive from its file or from memory. From memory, a read that runs past the end
// fills what there is and fails as the file's short read does.

#include "fenwhistle_dat/archive_source.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fenwhistle_dat/archive_file.hpp"

namespace fenwhistle_dat {
namespace {

/// Copies the front of `from` into `to`; the number copied.
std::size_t copy_front(std::span<const std::byte> from, std::span<std::byte> to) {
  const std::size_t n = std::min(from.size(), to.size());
  if (n > 0) std::memcpy(to.data(), from.data(), n);
  return n;
}

}  // namespace

std::span<const std::byte> ArchiveSource::memory_from(std::uint64_t offset) const {
  return offset < memory_.size() ? memory_.subspan(static_cast<std::size_t>(offset)) : std::span<const std::byte>();
}

std::expected<void, IoError> ArchiveSource::read_exact_at(std::span<std::byte> buf, std::uint64_t offset) const {
  if (!in_memory()) return fenwhistle_dat::read_exact_at(fd_, buf, offset);
  if (copy_front(memory_from(offset), buf) < buf.size()) return std::unexpected(IoError::unexpected_eof());
  return {};
}

std::expected<void, IoError> ArchiveSource::read_exact_at_vectored(std::span<std::byte> head, std::span<std::byte> tail,
                                                                   std::uint64_t offset) const {
  if (!in_memory()) return fenwhistle_dat::read_exact_at_vectored(fd_, head, tail, offset);
  const std::span<const std::byte> from = memory_from(offset);
  const std::size_t in_head = copy_front(from, head);
  const std::size_t in_tail = copy_front(from.subspan(in_head), tail);
  if (in_head < head.size() || in_tail < tail.size()) return std::unexpected(IoError::unexpected_eof());
  return {};
}

std::size_t ArchiveSource::read_up_to_at(std::span<std::byte> buf, std::uint64_t offset) const {
  if (in_memory()) return copy_front(memory_from(offset), buf);
  std::size_t filled = 0;
  while (filled < buf.size()) {
    const ssize_t got = ::pread64(fd_, buf.data() + filled, buf.size() - filled, static_cast<off64_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

}  // namespace fenwhistle_dat
