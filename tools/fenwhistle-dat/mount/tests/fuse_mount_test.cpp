/*
 * Tests the two checks made before mounting: that the mountpoint is an empty folder, and that the
 * FUSE device can be opened. Each check returns an expected-like result whose error is the exact
 * message compared here. The second device case needs a process without root's rights, so a forked
 * child switches user, runs the check and sends its message back through a pipe.
 */
#include "fuse_mount.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace fenwhistle_dat::mount {
namespace {

using testing::TempDir;

TEST(CheckMountpoint, RefusesAnythingButAnEmptyFolder) {
  TempDir dir;
  std::filesystem::create_directory(dir / "empty");
  std::filesystem::create_directory(dir / "full");
  std::ofstream(dir / "full" / "x") << "x";
  std::ofstream(dir / "file") << "x";
  // The link resolves to the empty folder, so the mountpoint check must follow links rather than
  // refuse them.
  std::filesystem::create_directory_symlink(dir / "empty", dir / "link");
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"an empty folder", dir / "empty", ""},
      {"a link to an empty folder", dir / "link", ""},
      {"missing", dir / "missing", "mountpoint \"" + (dir / "missing").string() + "\" does not exist"},
      {"a file", dir / "file", "mountpoint \"" + (dir / "file").string() + "\" is not a folder"},
      {"not empty", dir / "full", "mountpoint \"" + (dir / "full").string() + "\" is not empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_mountpoint(c.path);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error);
  }
}

TEST(CheckFuseDevice, SaysWhatIsMissingOrNotPermitted) {
  TempDir dir;
  const auto missing = dir / "fuse";
  auto checked = check_fuse_device(missing);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), "\"" + missing.string() +
                                 "\" is missing (No such file or directory): the fuse kernel module is not loaded or "
                                 "the device is not available here");

  // A device nobody but its owner may open, checked by another user.
  const auto locked = dir / "locked";
  std::ofstream(locked) << "";
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // User 65534 needs search permission on the folder, or the refusal would come from the folder
  // instead of the file's 0600 mode.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  if (::geteuid() != 0) GTEST_SKIP() << "checking as another user needs root to switch users";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group goes first: once the user id is no longer 0, the process may not change its group.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    auto as_nobody = check_fuse_device(locked);
    // The text travels by pipe because a failure recorded in the child would be lost when it
    // exits.
    const std::string text = as_nobody ? "accepted" : as_nobody.error();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  // End of file arrives only once both copies of the write end are closed, the parent's above and
  // the child's at exit.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not switch to user 65534";
  EXPECT_EQ(text, "no permission to use \"" + locked.string() +
                      "\" (Permission denied): run as a user allowed to open it");
}

}  // namespace
}  // namespace fenwhistle_dat::mount
