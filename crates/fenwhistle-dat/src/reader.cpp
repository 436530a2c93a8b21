// The byte source over an open file descriptor.

#include "fenwhistle_dat/reader.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace fenwhistle_dat {

// Loops over short reads until `out` is full or the file ends, so a count below `out.size()` means
// end of file, not an interrupted or partial read.
std::expected<std::size_t, IoError> FileSource::read_up_to(std::span<std::byte> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::read(fd_, out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      // The descriptor has already moved past the bytes read before the failure, so pos_ must
      // count them too.
      pos_ += filled;
      return std::unexpected(IoError::from_os(code));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  pos_ += filled;
  return filled;
}

std::expected<void, IoError> FileSource::set_position(std::uint64_t pos) {
  // Checked before the cast, since a larger value would not fit off_t.
  if (pos > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(IoError::custom(IoErrorKind::InvalidInput, "position beyond the largest file offset"));
  }
  if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) return std::unexpected(IoError::from_os(errno));
  pos_ = pos;
  return {};
}

}  // namespace fenwhistle_dat
