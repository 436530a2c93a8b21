#pragma once

// The kernel's table of mounts as this process sees them (/proc/self/mountinfo), read for the
// questions the mount asks of it: is a folder already the root of a mount, and of which kind.
// Every line reads
//   id parent major:minor root mountpoint options [optional fields...] - type source super-options
// with space, tab, newline and backslash in paths written as a backslash and three octal digits.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenwhistle_dat::mount {

/// The kernel's table of this process's mounts.
inline constexpr const char* kMountTable = "/proc/self/mountinfo";

/// One mount of the table, its paths unescaped.
struct MountTableEntry {
  std::filesystem::path mountpoint;
  /// The options of this mount (ro, nosuid, ...), a comma list.
  std::string options;
  /// The file system type: "fuse.fenwhistle-dat" for ours.
  std::string type;
  /// What was mounted, as the file system names it (our fsname).
  std::string source;
  /// The options of the file system itself, a comma list.
  std::string super_options;
};

/// `text` with every backslash and three octal digits replaced by the byte they stand for; a
/// backslash followed by anything else stays as it is.
[[nodiscard]] std::string unescape_mount_field(std::string_view text);

/// The mount one line of the table describes; nothing for a line that is not one.
[[nodiscard]] std::optional<MountTableEntry> parse_mount_table_line(std::string_view line);

/// Every mount of the table at `table`, in its order; empty when it cannot be read.
[[nodiscard]] std::vector<MountTableEntry> read_mount_table(const std::filesystem::path& table = kMountTable);

/// The mount whose root is `mountpoint` (absolute, without symbolic links), or nothing. When several
/// are stacked there, the last, which is the one seen.
[[nodiscard]] std::optional<MountTableEntry> mount_at(const std::filesystem::path& mountpoint,
                                                      const std::filesystem::path& table = kMountTable);

}  // namespace fenwhistle_dat::mount
