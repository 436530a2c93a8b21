#pragma once

// The FUSE side of a mount: a session of libfuse 3's low-level API that answers the kernel from an
// ArchiveView, after the checks of mount_preflight.hpp. Read-only: every request that would change
// something fails with EROFS (request_handlers.hpp), and the mount itself is read-only. Requests
// are served on several threads (fuse_loop.hpp). A program reading a folder's files in order finds
// the files ahead of it already in the kernel (push_ahead.hpp).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "archive_view.hpp"

struct fuse_session;

namespace fenwhistle_dat::mount {

/// Where lines for people go: the --log file when one is given, else stderr in the foreground and
/// syslog once detached.
using LogLine = std::function<void(const std::string& line)>;

/// What the request handlers share: the view, where to log, names for messages (mount_context.hpp).
struct MountContext;

struct FuseOptions {
  /// Let other users than the one who mounted see the files (the kernel's allow_other).
  bool allow_other = false;
  /// The archive, named in the line logged when one of its files cannot be read.
  std::filesystem::path archive;
};

/// A mounted view. Destroying it unmounts (when still mounted) and ends the session.
class FuseMount {
 public:
  /// Mounts `view` (which must outlive the mount) at `mountpoint` after checking it and the FUSE
  /// device. On failure nothing is left mounted and the error says what is wrong in one line.
  [[nodiscard]] static std::expected<std::unique_ptr<FuseMount>, std::string> mount(
      const ArchiveView& view, const std::filesystem::path& mountpoint, const FuseOptions& options, LogLine log);

  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;
  ~FuseMount();

  /// Moves the mount into the background: the calling process exits with status 0 once the
  /// background process is set up (its standard streams on /dev/null, its folder /), and the call
  /// returns in that background process. Fails without leaving the foreground.
  [[nodiscard]] std::expected<void, std::string> detach();

  /// Serves requests on several threads until the mount is unmounted from outside or SIGINT, SIGTERM
  /// or SIGHUP arrives; then unmounts.
  [[nodiscard]] std::expected<void, std::string> serve();

  /// The mountpoint as an absolute path.
  [[nodiscard]] const std::filesystem::path& mountpoint() const { return mountpoint_; }

 private:
  FuseMount(std::unique_ptr<MountContext> context, fuse_session* session, std::filesystem::path mountpoint);

  std::unique_ptr<MountContext> context_;
  fuse_session* session_;
  std::filesystem::path mountpoint_;
  bool mounted_ = true;
};

}  // namespace fenwhistle_dat::mount
