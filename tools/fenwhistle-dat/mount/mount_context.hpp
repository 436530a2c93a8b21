#pragma once

// What the request handlers of one mount share: the view, where lines for people go, the names
// those lines use, what the kernel agreed to at init, and the state of the push-ahead
// (push_ahead.hpp).

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <vector>

#include "archive_view.hpp"
#include "fenwhistle_dat/bytes.hpp"
#include "file_readahead.hpp"
#include "fuse_mount.hpp"

struct fuse_session;

namespace fenwhistle_dat::mount {

struct MountContext {
  const ArchiveView* view;
  LogLine log;
  std::filesystem::path archive;
  std::filesystem::path mountpoint;
  std::mutex log_mutex;
  /// Set at init when the kernel agreed to do without open (and opendir) requests.
  bool no_open = false;
  bool no_opendir = false;
  /// The session, for handing the kernel files ahead of their reads.
  fuse_session* session = nullptr;
  std::mutex readahead_mutex;
  FileReadahead files_ahead;
  StreamReadahead bytes_ahead;
  /// Held by the one thread pushing files, with the buffer it pushes from.
  std::mutex push_mutex;
  Bytes push_buffer;  // new bytes left unset: each push writes what it hands over

  /// One line for the first failure of a file: its path in the mount, then what the library says.
  void log_failure(const ReadFailure& failure);
};

}  // namespace fenwhistle_dat::mount
