#pragma once

// What is checked before mounting, so that a mount that cannot work fails with one line saying
// why and leaves nothing mounted: the mountpoint, and the FUSE device.

#include <expected>
#include <filesystem>
#include <string>

namespace fenwhistle_dat::mount {

/// Why `mountpoint` cannot take a mount (missing, not a folder, not empty), or nothing.
[[nodiscard]] std::expected<void, std::string> check_mountpoint(const std::filesystem::path& mountpoint);

/// Why the FUSE device at `device` cannot be used (missing, or not permitted), or nothing.
[[nodiscard]] std::expected<void, std::string> check_fuse_device(const std::filesystem::path& device = "/dev/fuse");

}  // namespace fenwhistle_dat::mount
