/*
 * Runs the tool in child processes and judges a mount by the kernel's mount table and the process
 * list, without opening files in the mounted tree. A foreground Mount keeps its child's pid:
 * exited() reaps the child and stores its status, which exit_status() then decodes, so the status
 * means something only once exited() is true. A detached mount leaves no pid, so force_cleanup()
 * finds its process by the mountpoint in its command line.
 */
#include "mount_harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "mount_preflight.hpp"
#include "mount_table.hpp"

namespace fenwhistle_dat::testing {

const std::string kTool = FENWHISTLE_CLI_EXE;

std::string program(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An empty PATH element yields the bare name, which is looked up in the current folder.
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const auto candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return name;
}

std::optional<std::string> why_no_fuse() {
  if (auto device = mount::check_fuse_device(); !device) return device.error();
  // Root can mount directly; other users need the fusermount3 helper.
  if (::geteuid() != 0 && ::access("/usr/bin/fusermount3", X_OK) != 0) {
    return std::string("not root and no /usr/bin/fusermount3 to mount with");
  }
  return std::nullopt;
}

std::optional<std::string> mount_type_at(const std::filesystem::path& path) {
  const auto entry = mount::mount_at(path);
  if (!entry) return std::nullopt;
  return entry->type;
}

std::string mount_options_at(const std::filesystem::path& path) {
  const auto entry = mount::mount_at(path);
  if (!entry) return std::string();
  // An option may appear twice: "ro,nosuid" and "ro,user_id=0" join as "ro,nosuid,ro,user_id=0".
  return entry->options + "," + entry->super_options;
}

std::vector<pid_t> processes_mentioning(const std::string& needle) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // /proc also holds entries that are not processes; the digit test also keeps std::stoi from
    // throwing on them.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    // Arguments are separated by NUL bytes, so a needle matches within one argument. An empty
    // needle would match every process.
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(needle) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

void force_cleanup(const std::filesystem::path& mountpoint) {
  // MNT_DETACH takes the mount out of the tree even while it is busy; the processes are killed
  // whether or not this succeeds.
  if (mount_type_at(mountpoint)) ::umount2(mountpoint.c_str(), MNT_DETACH);
  for (const pid_t pid : processes_mentioning(mountpoint.string())) {
    if (pid != ::getpid()) ::kill(pid, SIGKILL);
  }
}

void run_as_user(uid_t id, const std::function<std::string()>& fn, std::string* text) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group must change first: once the root user id is given up, the process may no longer
    // switch groups.
    if (::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0) ::_exit(2);
    const std::string said = fn();
    (void)!::write(pipe_fds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  char buffer[256];
  // The end of file arrives only because the parent closed its own write end. Reading before
  // waitpid() keeps a child with a long text from blocking on a full pipe.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    text->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not switch to user " << id;
}

Mount::Mount(const TempDir& dir, const std::filesystem::path& archive, std::vector<std::string> extra)
    : mountpoint_(dir / "mnt"), log_(dir / "mount.log") {
  std::filesystem::create_directory(mountpoint_);
  std::vector<std::string> words = {kTool, "mount", archive.string(), mountpoint_.string(), "-f"};
  words.insert(words.end(), extra.begin(), extra.end());
  pid_ = ::fork();
  if (pid_ == 0) {
    const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(log, 2);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // A failed exec exits with 127, so the wait ends at once instead of using up its limit.
  ok_ = wait_for([&] { return mount_type_at(mountpoint_) == "fuse.fenwhistle-dat" || exited(); });
  // The wait also succeeds when the child has ended, which must not count as mounted.
  ok_ = ok_ && !exited();
}

Mount::~Mount() {
  if (pid_ > 0 && !exited()) {
    ::kill(pid_, SIGTERM);
    if (!wait_for([&] { return exited(); }, std::chrono::seconds(5))) ::kill(pid_, SIGKILL);
  }
  // After SIGKILL the child still has to be reaped, so this wait blocks.
  if (pid_ > 0 && !exited()) ::waitpid(pid_, &status_, 0);
  force_cleanup(mountpoint_);
}

std::string Mount::log() const {
  std::ifstream in(log_);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int Mount::stop_with(int signal) {
  ::kill(pid_, signal);
  wait_for([&] { return exited(); });
  return exit_status();
}

bool Mount::exited() const {
  // A child can be reaped only once; asking again would fail and its pid may be reused.
  if (reaped_) return true;
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return reaped_;
}

// Exit 3 gives 3; death by signal 9 gives 128 + 9 = 137.
int Mount::exit_status() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_); }

BackgroundMount::BackgroundMount(const TempDir& dir, const std::filesystem::path& archive,
                                 std::vector<std::string> extra)
    : mountpoint(dir / "mnt") {
  std::filesystem::create_directory(mountpoint);
  // The mountpoint must stay among the arguments, because cleanup finds the detached process by
  // it.
  std::vector<std::string> argv = {kTool, "mount", archive.string(), mountpoint.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  started = run_process(argv);
}

}  // namespace fenwhistle_dat::testing
