// The open archive file and its positional reads, the portal archive lookup, and the pstring and
// alignment readers.

#include "fenwhistle_dat/utils.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace fenwhistle_dat {
namespace {

// A 16-bit pstring length of this value announces a 32-bit length after it.
constexpr std::uint16_t kLongLengthMarker = 0xFFFF;
// pstrings end on a multiple of this many bytes, counted from the buffer's first byte.
constexpr std::uint64_t kPstringAlignment = 4;

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    std::size_t len = 0;
    std::uint8_t lower = 0x80, upper = 0xBF;
    if (b0 < 0x80) {
      len = 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lower = 0xA0;
      if (b0 == 0xED) upper = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lower = 0x90;
      if (b0 == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (text.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<std::uint8_t>(text[i + k]);
      if (c < (k == 1 ? lower : 0x80) || c > (k == 1 ? upper : 0xBF)) return false;
    }
    i += len;
  }
  return true;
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
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_os(errno));
  return File(fd);
}

std::expected<std::uint64_t, IoError> File::length() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(IoError::from_os(errno));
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

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

namespace detail {

std::optional<std::filesystem::path> find_portal_dat(const char* env_value, const std::filesystem::path& source_dir) {
  if (env_value != nullptr && is_valid_utf8(env_value)) {
    std::filesystem::path path(env_value);
    if (path_exists(path)) return path;
  }
  // Appended as they are: the ".." components stay unresolved.
  const std::filesystem::path workspace_root = source_dir / "../../";
  std::filesystem::path repo_dats = workspace_root / "dats/portal.dat";
  if (path_exists(repo_dats)) return repo_dats;
  return std::nullopt;
}

}  // namespace detail

std::optional<std::filesystem::path> get_portal_dat_path() {
  return detail::find_portal_dat(std::getenv("FENWHISTLE_PORTAL_DAT"), detail::library_source_dir());
}

std::expected<std::string, DecodeError> read_pstring_char(Cursor& reader) {
  FENWHISTLE_TRY(short_len, read_u16_le(reader));
  std::uint32_t len = short_len;
  if (short_len == kLongLengthMarker) {
    FENWHISTLE_TRY(long_len, read_u32_le(reader));
    len = long_len;
  }
  // The text bytes are taken as a view in one step; nothing is reserved from the length.
  auto text = reader.take(len);
  if (!text) return std::unexpected(DecodeError::unexpected_eof());
  std::span<const std::byte> kept = *text;
  while (!kept.empty() && kept.back() == std::byte{0}) kept = kept.first(kept.size() - 1);

  // The fill counts from the position after every text byte, trailing zeros included.
  const std::uint64_t pad = (kPstringAlignment - reader.position() % kPstringAlignment) % kPstringAlignment;
  reader.skip(pad);
  return decode_text(kept);
}

std::expected<void, DecodeError> align_boundary(Cursor& reader, std::uint32_t boundary) {
  if (boundary == 0) {
    return std::unexpected(
        DecodeError(IoError::custom(IoErrorKind::InvalidInput, "alignment boundary must be at least 1")));
  }
  const std::uint64_t delta = reader.position() % boundary;
  if (delta != 0) reader.skip(boundary - delta);
  return {};
}

}  // namespace fenwhistle_dat
