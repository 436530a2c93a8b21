/*
 * Checks the tests made before mounting, comparing whole error messages so that a change of
 * wording shows up. Real files in a temporary folder stand for the mountpoint and the device, so
 * no FUSE mount is needed. The permission half needs root, because it repeats the check in a child
 * process under another user id.
 */
#include "mount_preflight.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "mount_harness.hpp"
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
    // An accepted path becomes an empty string, so one comparison covers both outcomes and prints
    // any unexpected error.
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
  // Opening a file needs search permission on its folder; without it the refusal would come from
  // the folder, not from the file's own mode.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  if (::geteuid() != 0) GTEST_SKIP() << "checking as another user needs root to switch users";
  std::string text;
  // This runs in the forked child, where a failed expectation would be lost to the parent, so the
  // outcome travels back as text.
  auto as_nobody = [&] {
    auto checked_as_nobody = check_fuse_device(locked);
    return checked_as_nobody ? std::string("accepted") : checked_as_nobody.error();
  };
  // A fatal assertion returns only from the function it is in; this wrapper stops the test too,
  // before an incomplete text is compared.
  ASSERT_NO_FATAL_FAILURE(testing::run_as_user(65534, as_nobody, &text));
  EXPECT_EQ(text, "no permission to use \"" + locked.string() +
                      "\" (Permission denied): run as a user allowed to open it");
}

}  // namespace
}  // namespace fenwhistle_dat::mount
