#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "fenwhistle_dat/io_error.hpp"

namespace fenwhistle_dat::cli {
namespace {

OutputError os_error(int code) { return OutputError{code == EEXIST, to_string(IoError::from_os(code))}; }

/// Writes the whole buffer to `fd`.
std::expected<void, OutputError> write_all(int fd, std::span<const std::byte> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

/// Writes, then closes; a failure of either is the result (close reports delayed write errors).
std::expected<void, OutputError> write_and_close(int fd, std::span<const std::byte> data) {
  auto written = write_all(fd, data);
  const int close_rc = ::close(fd);
  if (!written) return written;
  if (close_rc != 0) return std::unexpected(os_error(errno));
  return {};
}

std::expected<void, OutputError> create_new(const std::filesystem::path& path, std::span<const std::byte> data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error(errno));
  auto done = write_and_close(fd, data);
  if (!done) ::unlink(path.c_str());  // the file is ours: we created it a moment ago
  return done;
}

std::expected<void, OutputError> replace_atomically(const std::filesystem::path& path,
                                                    std::span<const std::byte> data) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return std::unexpected(os_error(errno));
  // mkstemp creates mode 0600; give the file the mode a fresh file would get under the umask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  auto done = write_and_close(fd, data);
  if (done && ::rename(pattern.c_str(), path.c_str()) != 0) done = std::unexpected(os_error(errno));
  if (!done) ::unlink(pattern.c_str());
  return done;
}

}  // namespace

std::expected<void, OutputError> write_output_file(const std::filesystem::path& path, std::span<const std::byte> data,
                                                   bool replace) {
  return replace ? replace_atomically(path, data) : create_new(path, data);
}

std::expected<void, OutputError> write_output_file(const std::filesystem::path& path, std::string_view text,
                                                   bool replace) {
  return write_output_file(path, std::as_bytes(std::span(text.data(), text.size())), replace);
}

std::expected<void, OutputError> write_stdout(std::span<const std::byte> data) {
  return write_all(STDOUT_FILENO, data);
}

}  // namespace fenwhistle_dat::cli
