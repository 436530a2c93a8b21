#pragma once

// What every FUSE server of the project asks of libfuse and the kernel, written once: the mount
// options, the connection settings agreed at init, and the multi-threaded request loop. The mount
// uses it, and so does the bench's floor server (a no-op server the mount is measured against), so
// that whatever the mount changes here, the floor changes too.

#include <fuse_lowlevel.h>

#include <expected>
#include <string>
#include <vector>

namespace fenwhistle_dat::mount {

struct SessionOptions {
  /// What the mount table shows as the mount's source.
  std::string fsname;
  /// The part of the file system type after "fuse.".
  std::string subtype;
  /// Let other users than the one who mounted see the files (the kernel's allow_other).
  bool allow_other = false;
};

/// A new session for `options` answering with `handlers` (`userdata` is their fuse_req_userdata),
/// or nullptr when libfuse refuses (last_fuse_message() says why).
[[nodiscard]] fuse_session* new_session(const SessionOptions& options, const fuse_lowlevel_ops& handlers,
                                        void* userdata);

/// What the kernel agreed to at init.
struct Agreed {
  /// It sends no open (opendir) requests nor their releases.
  bool no_open = false;
  bool no_opendir = false;
};

/// Asks the kernel, at init, for what every server of ours wants; returns what it agreed to.
Agreed negotiate(fuse_conn_info* conn);

/// Serves requests on several threads until the mount is unmounted from outside or SIGINT, SIGTERM
/// or SIGHUP arrives; returns the loop's result (0, or a signal's number, or a negative errno).
/// Fails only when the signal handlers cannot be installed.
[[nodiscard]] std::expected<int, std::string> run_request_loop(fuse_session* session);

}  // namespace fenwhistle_dat::mount
