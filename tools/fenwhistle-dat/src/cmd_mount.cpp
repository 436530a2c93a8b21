// `mount ARCHIVE MOUNTPOINT [-f] [--cache-size MiB] [--allow-other]`: the archive as a read-only
// folder, the tree extract writes; and `unmount MOUNTPOINT`. Without -f, mount returns once the
// mount is ready and serves it from the background, logging to syslog.

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "archive_access.hpp"
#include "archive_index.hpp"
#include "archive_view.hpp"
#include "commands.hpp"
#include "fuse_mount.hpp"
#include "messages.hpp"

namespace fenwhistle_dat::cli {
namespace {

/// The file system type mount shows for our mounts (the kernel's "fuse." and our subtype).
constexpr std::string_view kMountType = "fuse.fenwhistle-dat";

}  // namespace

int run_mount(const MountOptions& options) {
  auto dat = open_archive(options.archive);
  if (!dat) return kExitError;

  mount::ViewOptions view_options;
  view_options.uid = ::getuid();
  view_options.gid = ::getgid();
  struct stat archive_stat {};
  if (::fstat(dat->file.fd(), &archive_stat) == 0) view_options.mtime = archive_stat.st_mtim;
  view_options.cache_bytes = options.cache_mib << 20;
  // /index.json is extract's index of every file, written by the same function when first needed.
  const DatDatabase& db = *dat;
  auto index = [&db] {
    std::vector<DatFileEntry> entries;
    entries.reserve(db.files.size());
    for (const std::uint32_t id : sorted_ids(db)) entries.push_back(db.files.at(id));
    return index_json(db.header, entries);
  };
  const mount::ArchiveView view(db, index, view_options);

  auto detached = std::make_shared<std::atomic<bool>>(false);
  mount::LogLine log = [detached](const std::string& line) {
    if (detached->load()) {
      ::syslog(LOG_ERR, "%s", line.c_str());
    } else {
      print_error(line);
    }
  };
  mount::FuseOptions fuse_options;
  fuse_options.allow_other = options.allow_other;
  fuse_options.archive = options.archive;
  auto mounted = mount::FuseMount::mount(view, options.mountpoint, fuse_options, log);
  if (!mounted) {
    print_error(mounted.error());
    return kExitError;
  }
  if (!options.foreground) {
    if (auto moved = (*mounted)->detach(); !moved) {
      print_error(moved.error());
      return kExitError;  // the mount goes with *mounted
    }
    ::openlog(std::string(kProgramName).c_str(), LOG_PID, LOG_DAEMON);
    detached->store(true);
  }
  // The tree is sorted here, in the serving process once the command has returned, rather than
  // before mounting; a request arriving meanwhile waits for it.
  view.prepare();
  if (auto served = (*mounted)->serve(); !served) {
    log(served.error());
    return kExitError;
  }
  return kExitOk;
}

namespace {

/// The file system type of the mount at `path` (absolute, without symbolic links), or nothing when
/// no mount has its root there. The last such line of the mount table is the mount one sees.
std::optional<std::string> mount_type_at(const std::filesystem::path& path) {
  std::ifstream table("/proc/self/mountinfo");
  std::optional<std::string> type;
  for (std::string line; std::getline(table, line);) {
    // id parent major:minor root mountpoint options [optional fields] - type source super-options
    std::istringstream fields(line);
    std::string id, parent, device, root, where;
    fields >> id >> parent >> device >> root >> where;
    std::string word;
    while (fields >> word && word != "-") {
    }
    std::string fs_type;
    fields >> fs_type;
    // The table escapes space, tab, newline and backslash as octal.
    std::string unescaped;
    for (std::size_t i = 0; i < where.size(); ++i) {
      if (where[i] == '\\' && i + 3 < where.size()) {
        unescaped += static_cast<char>(std::stoi(where.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        unescaped += where[i];
      }
    }
    if (unescaped == path.string()) type = fs_type;
  }
  return type;
}

}  // namespace

int run_unmount(const UnmountOptions& options) {
  // Only the parent is resolved: looking at the mounted folder itself would wait on a stalled mount.
  std::error_code ec;
  const std::filesystem::path normal = std::filesystem::absolute(options.mountpoint, ec).lexically_normal();
  std::filesystem::path absolute = normal.has_filename() ? normal : normal.parent_path();
  if (const auto parent = std::filesystem::canonical(absolute.parent_path(), ec); !ec) {
    absolute = parent / absolute.filename();
  }
  const auto type = mount_type_at(absolute);
  if (!type) {
    print_error(quoted(options.mountpoint) + " is not a mountpoint");
    return kExitError;
  }
  if (*type != kMountType) {
    print_error(quoted(options.mountpoint) + " is not a " + std::string(kProgramName) + " mount (it is " + *type + ")");
    return kExitError;
  }
  if (::umount2(absolute.c_str(), UMOUNT_NOFOLLOW) == 0) return kExitOk;
  const int error = errno;
  if (error == EBUSY) {
    print_error("cannot unmount " + quoted(options.mountpoint) + ": files in it are still in use");
    return kExitError;
  }
  if (error != EPERM) {
    print_error("cannot unmount " + quoted(options.mountpoint) + ": " + std::strerror(error));
    return kExitError;
  }
  // A user without the right to unmount asks the set-user-id helper that mounted for them.
  const pid_t child = ::fork();
  if (child == 0) {
    ::execlp("fusermount3", "fusermount3", "-u", "-q", "--", absolute.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    print_error("cannot unmount " + quoted(options.mountpoint) + ": " + std::strerror(EPERM) +
                " (and fusermount3 -u could not either)");
    return kExitError;
  }
  return kExitOk;
}

}  // namespace fenwhistle_dat::cli
