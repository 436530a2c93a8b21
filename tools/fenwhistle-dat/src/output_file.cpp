#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fenwhistle_dat/io_error.hpp"
#include "fenwhistle_dat/writer/output_file.hpp"

namespace fenwhistle_dat::cli {

namespace {

OutputError failure(const IoError& error) {
  return OutputError{error.kind == IoErrorKind::AlreadyExists, error.message, error.kind};
}

/// Writes into a character device or a pipe that is already there (/dev/null, /dev/stdout, a FIFO):
/// such a thing is written to, never replaced by a file renamed over it.
std::expected<void, OutputError> write_into_device(const std::filesystem::path& path, std::span<const std::byte> data) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(failure(IoError::from_os(errno)));
  auto written = fenwhistle_dat::write_all(fd, data);
  const int closed = ::close(fd);
  if (!written) return std::unexpected(failure(written.error()));
  if (closed != 0 && errno != EINTR) return std::unexpected(failure(IoError::from_os(errno)));
  return {};
}

}  // namespace

bool is_stdout(const std::filesystem::path& path) { return path == "-"; }

std::optional<OutputError> output_refusal(const std::filesystem::path& path, bool replace) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A dangling symbolic link is still there to be replaced.
    if (!replace && ::lstat(path.c_str(), &st) == 0) return OutputError{true, {}, IoErrorKind::AlreadyExists};
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) return OutputError{false, "Is a directory", IoErrorKind::IsADirectory};
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || replace) return std::nullopt;
  return OutputError{true, {}, IoErrorKind::AlreadyExists};
}

std::expected<void, OutputError> write_output_file(const std::filesystem::path& path, std::span<const std::byte> data,
                                                   bool replace) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    return write_into_device(path, data);
  }
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return std::unexpected(OutputError{false, "Is a directory", IoErrorKind::IsADirectory});
  }
  auto written = fenwhistle_dat::write_file(path, data, replace ? ExistingFile::Replace : ExistingFile::Refuse);
  if (written) return {};
  return std::unexpected(failure(written.error().error));
}

std::expected<void, OutputError> write_output_file(const std::filesystem::path& path, std::string_view text,
                                                   bool replace) {
  return write_output_file(path, std::as_bytes(std::span(text.data(), text.size())), replace);
}

std::expected<void, OutputError> write_stdout(std::span<const std::byte> data) {
  if (auto written = fenwhistle_dat::write_all(STDOUT_FILENO, data); !written) {
    // The reader closed the pipe (`| head`): what it did not read is not wanted, and the command
    // ends as it would have, whether or not the output fitted in the pipe before it closed.
    if (written.error().os_code == EPIPE) return {};
    return std::unexpected(failure(written.error()));
  }
  return {};
}

}  // namespace fenwhistle_dat::cli
