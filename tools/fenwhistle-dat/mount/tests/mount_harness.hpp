#pragma once

// The mount tests' harness: real mounts made through `fenwhistle-dat mount` as child processes, the
// mount table they are checked against, and the processes a test starts. Every mount is made by an
// object that unmounts it and ends its process when the test ends, whatever happened; nothing here
// touches a mounted tree on the way out, so a stalled mount cannot hang a test.

#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat::testing {

/// The fenwhistle-dat executable under test.
extern const std::string kTool;

/// The full path of program `name` on the PATH (the subprocess helper runs paths, not names).
[[nodiscard]] std::string program(const std::string& name);

/// Why real mounts cannot be tested here, or nothing when they can.
[[nodiscard]] std::optional<std::string> why_no_fuse();

#define SKIP_WITHOUT_FUSE()                                                                        \
  do {                                                                                             \
    if (const auto why = ::fenwhistle_dat::testing::why_no_fuse()) GTEST_SKIP() << "no FUSE here: " << *why; \
  } while (0)

/// The file system type of the mount whose root is `path`, as /proc/self/mountinfo lists it.
[[nodiscard]] std::optional<std::string> mount_type_at(const std::filesystem::path& path);

/// The mount options and the super-block options of the mount at `path`, as one comma list.
[[nodiscard]] std::string mount_options_at(const std::filesystem::path& path);

/// The processes whose command line mentions `needle` (a test's own unique mountpoint).
[[nodiscard]] std::vector<pid_t> processes_mentioning(const std::string& needle);

/// Waits up to `limit` for `done()`; returns its last answer.
template <class F>
bool wait_for(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

/// Unmounts `mountpoint` whatever state it is in, and ends every process serving it (each started
/// by this test). Never touches the mounted tree, so a stalled mount cannot hang it.
void force_cleanup(const std::filesystem::path& mountpoint);

/// Runs `fn` in a child process switched to user and group `id` and puts what it returns in `*text`;
/// a failure to start it or to switch fails the test.
void run_as_user(uid_t id, const std::function<std::string()>& fn, std::string* text);

/// `fenwhistle-dat mount ARCHIVE MOUNTPOINT -f ...` as a child process, mounted when constructed
/// (check ok()); unmounted and ended when destroyed.
class Mount {
 public:
  Mount(const TempDir& dir, const std::filesystem::path& archive, std::vector<std::string> extra = {});
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  ~Mount();

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const std::filesystem::path& path() const { return mountpoint_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return mountpoint_ / name; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  /// What the mount has written on stderr so far.
  [[nodiscard]] std::string log() const;
  /// Sends `signal` and returns the exit status, once the process has ended.
  int stop_with(int signal);
  [[nodiscard]] bool exited() const;
  [[nodiscard]] int exit_status() const;

 private:
  std::filesystem::path mountpoint_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  mutable int status_ = 0;
  mutable bool reaped_ = false;
  bool ok_ = false;
};

/// Mounts without -f, so that the mount detaches; unmounts and ends its process when destroyed.
struct BackgroundMount {
  std::filesystem::path mountpoint;
  ProcessResult started;
  BackgroundMount(const TempDir& dir, const std::filesystem::path& archive, std::vector<std::string> extra);
  BackgroundMount(const BackgroundMount&) = delete;
  BackgroundMount& operator=(const BackgroundMount&) = delete;
  ~BackgroundMount() { force_cleanup(mountpoint); }
};

}  // namespace fenwhistle_dat::testing
