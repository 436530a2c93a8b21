#pragma once

// Where build and sample write an archive: a new file, a file replaced under --force, a device such
// as /dev/null, or the standard output for "-" (never a terminal: an archive is binary).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace fenwhistle_dat::cli {

/// Checked before any work: prints why `path` cannot take the archive (a folder, an existing file
/// without --force, "-" with stdout a terminal) and returns the exit status; nothing when it can.
[[nodiscard]] std::optional<int> refuse_archive_output(const std::filesystem::path& path, bool force);

/// Writes the archive to `path` (stdout for "-"); prints the error and returns false when it fails.
bool write_archive_output(const std::filesystem::path& path, std::span<const std::byte> image, bool force);

}  // namespace fenwhistle_dat::cli
