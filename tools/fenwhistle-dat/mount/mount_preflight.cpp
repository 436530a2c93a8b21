/*
 * Probes the mountpoint and the device with small real operations and turns the first failure into
 * a one-line message. Neither probe keeps anything open, neither depends on the other, and a pass
 * holds just for the moment it was made.
 */
#include "mount_preflight.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "quoted_path.hpp"

namespace fenwhistle_dat::mount {

std::expected<void, std::string> check_mountpoint(const std::filesystem::path& mountpoint) {
  std::error_code ec;
  const auto status = std::filesystem::status(mountpoint, ec);
  if (!std::filesystem::exists(status)) return std::unexpected("mountpoint " + quoted(mountpoint) + " does not exist");
  if (!std::filesystem::is_directory(status)) {
    return std::unexpected("mountpoint " + quoted(mountpoint) + " is not a folder");
  }
  std::filesystem::directory_iterator it(mountpoint, ec);
  if (ec) return std::unexpected("cannot list mountpoint " + quoted(mountpoint) + ": " + ec.message());
  // The iterator skips "." and "..", so one that equals the end iterator straight away means an
  // empty folder.
  if (it != std::filesystem::directory_iterator()) {
    return std::unexpected("mountpoint " + quoted(mountpoint) + " is not empty");
  }
  return {};
}

std::expected<void, std::string> check_fuse_device(const std::filesystem::path& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  // Saved at once, because building the strings below may overwrite errno before the branches
  // compare it.
  const int error = errno;
  const std::string reason = std::strerror(error);
  if (error == ENOENT || error == ENODEV || error == ENXIO) {
    return std::unexpected(quoted(device) + " is missing (" + reason +
                           "): the fuse kernel module is not loaded or the device is not available here");
  }
  if (error == EACCES || error == EPERM) {
    return std::unexpected("no permission to use " + quoted(device) + " (" + reason +
                           "): run as a user allowed to open it");
  }
  return std::unexpected("cannot open " + quoted(device) + ": " + reason);
}

}  // namespace fenwhistle_dat::mount
