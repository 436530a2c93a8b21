// Exclusive creation and atomic replacement of output files.

#include "fenwhistle_dat/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace fenwhistle_dat {
namespace {

constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
constexpr mode_t kMode = 0666;
// Attempts at a fresh temporary name before giving up with the last AlreadyExists.
constexpr int kTempAttempts = 100;

WriteFileError failure(WriteFileError::Step step, const std::filesystem::path& path, int code) {
  return WriteFileError{step, path, IoError::from_os(code)};
}

/// Writes `data` to the descriptor and closes it (close reports delayed write errors); on any failure
/// removes `path`, the file this call created.
std::expected<void, WriteFileError> fill_and_close(int fd, const std::filesystem::path& path,
                                                   std::span<const std::byte> data) {
  auto written = write_all(fd, data);
  const int closed = ::close(fd);
  const int close_errno = errno;
  if (written && closed != 0) written = std::unexpected(IoError::from_os(close_errno));
  if (!written) {
    ::unlink(path.c_str());
    return std::unexpected(WriteFileError{WriteFileError::Step::Write, path, std::move(written.error())});
  }
  return {};
}

}  // namespace

std::expected<void, IoError> write_all(int fd, std::span<const std::byte> data) {
  while (!data.empty()) {
    // Linux writes at most about 2 GiB per call.
    const std::size_t chunk = std::min<std::size_t>(data.size(), std::size_t{1} << 30);
    const ssize_t n = ::write(fd, data.data(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_os(errno));
    }
    if (n == 0) return std::unexpected(IoError::custom(IoErrorKind::WriteZero, "failed to write whole buffer"));
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, WriteFileError> write_file(const std::filesystem::path& path, std::span<const std::byte> data,
                                               ExistingFile existing) {
  if (existing == ExistingFile::Refuse) {
    const int fd = ::open(path.c_str(), kCreate, kMode);
    if (fd < 0) return std::unexpected(failure(WriteFileError::Step::Create, path, errno));
    return fill_and_close(fd, path, data);
  }

  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string stem = ".";
  stem += path.filename().string();
  stem += ".tmp.";
  stem += std::to_string(::getpid());
  stem += '.';
  int fd = -1;
  std::filesystem::path temp;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = dir / (stem + std::to_string(attempt));
    fd = ::open(temp.c_str(), kCreate, kMode);
    if (fd < 0 && (errno != EEXIST || attempt + 1 == kTempAttempts)) {
      return std::unexpected(failure(WriteFileError::Step::Create, temp, errno));
    }
  }
  if (auto filled = fill_and_close(fd, temp, data); !filled) return filled;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(failure(WriteFileError::Step::Rename, path, code));
  }
  return {};
}

}  // namespace fenwhistle_dat
