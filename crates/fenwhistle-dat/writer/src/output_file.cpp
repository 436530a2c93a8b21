// Exclusive creation and atomic replacement of output files.

#include "fenwhistle_dat/writer/output_file.hpp"

#include <fcntl.h>
#include <stdio.h>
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

/// Moves the complete temporary file to `path` unless something is there: a no-replace rename, or
/// where the file system lacks it, a hard link (which fails just as atomically when the name is taken)
/// and the temporary name's removal. Returns the errno of a failure.
std::expected<void, int> place_without_replacing(const std::filesystem::path& temp, const std::filesystem::path& path) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
  if (::link(temp.c_str(), path.c_str()) != 0) return std::unexpected(errno);
  ::unlink(temp.c_str());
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
  const bool refuse = existing == ExistingFile::Refuse;
  // Refusing: fail before writing anything when the name is visibly taken. The no-replace rename
  // below is what decides; this only spares the work.
  struct stat st {};
  if (refuse && ::lstat(path.c_str(), &st) == 0) {
    return std::unexpected(failure(WriteFileError::Step::Create, path, EEXIST));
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
      // A refused write names the destination: its temporary file is not the caller's concern.
      return std::unexpected(failure(WriteFileError::Step::Create, refuse ? path : temp, errno));
    }
  }
  if (auto filled = fill_and_close(fd, temp, data); !filled) return filled;
  if (!refuse) {
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      const int code = errno;
      ::unlink(temp.c_str());
      return std::unexpected(failure(WriteFileError::Step::Rename, path, code));
    }
    return {};
  }
  if (auto placed = place_without_replacing(temp, path); !placed) {
    ::unlink(temp.c_str());
    const auto step = placed.error() == EEXIST ? WriteFileError::Step::Create : WriteFileError::Step::Rename;
    return std::unexpected(failure(step, path, placed.error()));
  }
  return {};
}

}  // namespace fenwhistle_dat
