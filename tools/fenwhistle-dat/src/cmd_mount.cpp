// `mount ARCHIVE MOUNTPOINT [-f] [--cache-size MiB] [--allow-other] [--log FILE]`: the archive as a
// read-only folder, the tree extract writes; and `unmount MOUNTPOINT`. Without -f, mount returns
// once the mount is ready and serves it from the background. Its lines (one per damaged file) go to
// the --log file when given, else to stderr in the foreground and to syslog once detached.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archive_access.hpp"
#include "archive_view.hpp"
#include "commands.hpp"
#include "fenwhistle_dat/folder/folder_index.hpp"
#include "fuse_mount.hpp"
#include "messages.hpp"

namespace fenwhistle_dat::cli {
namespace {

/// The file system type mount shows for our mounts (the kernel's "fuse." and our subtype).
constexpr std::string_view kMountType = "fuse.fenwhistle-dat";

/// The socket syslog writes to; without it a detached mount's lines would be lost.
constexpr const char* kSyslogSocket = "/dev/log";

/// The --log file, open for appending for the mount's whole life.
class LogFile {
 public:
  /// Opens (creating it if missing) `path` for appending, or says in one line why it cannot.
  static std::expected<std::shared_ptr<LogFile>, std::string> open(const std::filesystem::path& path) {
    // Non-blocking, so that a pipe nobody reads is refused (ENXIO) instead of waited on.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) return std::unexpected("cannot open log file " + quoted(path) + ": " + std::strerror(errno));
    ::fcntl(fd, F_SETFL, O_APPEND);
    return std::make_shared<LogFile>(fd);
  }
  explicit LogFile(int fd) : fd_(fd) {}
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() { ::close(fd_); }

  /// Appends "fenwhistle-dat: <line>" and a newline (the mount writes one line at a time); a line
  /// that cannot be written is dropped, there being nowhere left to say so.
  void write(const std::string& line) const {
    const std::string text = std::string(kProgramName) + ": " + without_styling(line) + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
};

}  // namespace

int run_mount(const MountOptions& options) {
  auto dat = open_archive(options.archive);
  if (!dat) return kExitError;

  mount::ViewOptions view_options;
  view_options.uid = ::getuid();
  view_options.gid = ::getgid();
  // The archive was opened a moment ago: the path still names the file the database reads.
  struct stat archive_stat {};
  if (::stat(options.archive.c_str(), &archive_stat) == 0) view_options.mtime = archive_stat.st_mtim;
  view_options.cache_bytes = options.cache_mib << 20;
  // /index.json is extract's index of every file, written by the same function when first needed.
  const DatDatabase& db = *dat;
  auto index = [&db] {
    std::vector<DatFileEntry> entries;
    entries.reserve(db.files().size());
    for (const std::uint32_t id : db.ids()) entries.push_back(*db.find(id));
    return folder::index_text(db.header(), entries);
  };
  const mount::ArchiveView view(db, index, view_options);

  // Opened before mounting, so that a log that cannot be written is refused with nothing mounted.
  std::shared_ptr<LogFile> log_file;
  if (options.log_file) {
    auto opened = LogFile::open(*options.log_file);
    if (!opened) {
      print_error(opened.error());
      return kExitError;
    }
    log_file = std::move(*opened);
  }
  auto detached = std::make_shared<std::atomic<bool>>(false);
  mount::LogLine log = [detached, log_file](const std::string& line) {
    if (log_file) {
      log_file->write(line);
    } else if (detached->load()) {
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
    // Said while stderr still reaches whoever mounted: once detached, nothing would.
    std::error_code ec;
    if (!log_file && !std::filesystem::exists(kSyslogSocket, ec)) {
      print_error("warning: no " + std::string(kSyslogSocket) +
                  ": damaged files will not be logged; use --log FILE");
    }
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
