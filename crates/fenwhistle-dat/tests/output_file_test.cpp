// write_file: no-replace creation, atomic replacement, and which step and path a failure names.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "fenwhistle_dat/writer/output_file.hpp"
#include "support/bytes.hpp"
#include "support/printers.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat {
namespace {

using testing::bytes_of;
using testing::hex;
using testing::TempDir;

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(WriteFile, CreatesNewFilesInEitherMode) {
  TempDir dir;
  for (ExistingFile mode : {ExistingFile::Refuse, ExistingFile::Replace}) {
    const auto path = dir / (mode == ExistingFile::Refuse ? "refuse.bin" : "replace.bin");
    SCOPED_TRACE(path.filename().string());
    ASSERT_TRUE(write_file(path, bytes_of("fresh"), mode).has_value());
    EXPECT_EQ(hex(testing::read_whole_file(path)), hex(bytes_of("fresh")));
  }
  // Nothing else is left in the folder: the replacement's temporary file was renamed away.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"refuse.bin", "replace.bin"}));
}

TEST(WriteFile, RefusesToTouchAnExistingFile) {
  TempDir dir;
  const auto path = dir.write_file("user.txt", bytes_of("the user's"));
  const auto got = write_file(path, bytes_of("ours"), ExistingFile::Refuse);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().step, WriteFileError::Step::Create);
  EXPECT_EQ(got.error().path, path);
  EXPECT_EQ(got.error().error, IoError::from_os(EEXIST));
  EXPECT_EQ(hex(testing::read_whole_file(path)), hex(bytes_of("the user's")));
}

TEST(WriteFile, RefusesALinkAtTheDestinationWithoutCreatingItsTarget) {
  // A dangling symbolic link is a taken name too: following it would create a file the caller never
  // named. Nothing is left behind, not even the temporary file.
  TempDir dir;
  const auto link = dir / "link.bin";
  ASSERT_EQ(::symlink("target.bin", link.c_str()), 0);
  const auto got = write_file(link, bytes_of("ours"), ExistingFile::Refuse);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().step, WriteFileError::Step::Create);
  EXPECT_EQ(got.error().error, IoError::from_os(EEXIST));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"link.bin"}));
}

TEST(WriteFile, ReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto path = dir.write_file("out.bin", bytes_of("a much longer old content"));
  ASSERT_TRUE(write_file(path, bytes_of("new"), ExistingFile::Replace).has_value());
  EXPECT_EQ(hex(testing::read_whole_file(path)), hex(bytes_of("new")));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"out.bin"}));
}

TEST(WriteFile, GivesNewFilesTheModeTheUmaskAllows) {
  TempDir dir;
  const mode_t old_mask = ::umask(027);
  const auto created = write_file(dir / "a", bytes_of("x"), ExistingFile::Refuse);
  const auto replaced = write_file(dir / "b", bytes_of("x"), ExistingFile::Replace);
  ::umask(old_mask);
  ASSERT_TRUE(created.has_value());
  ASSERT_TRUE(replaced.has_value());
  for (const char* name : {"a", "b"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640U);
  }
}

TEST(WriteFile, FailuresNameTheirStepAndPath) {
  TempDir dir;
  // A missing folder: the refusing mode fails on the destination, the replacing one on its
  // temporary file in that folder.
  const auto missing = dir / "no-such-dir" / "a.bin";
  const auto refused = write_file(missing, bytes_of("x"), ExistingFile::Refuse);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().step, WriteFileError::Step::Create);
  EXPECT_EQ(refused.error().path, missing);
  EXPECT_EQ(refused.error().error, IoError::from_os(ENOENT));

  const auto replaced = write_file(missing, bytes_of("x"), ExistingFile::Replace);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().step, WriteFileError::Step::Create);
  EXPECT_EQ(replaced.error().path.parent_path(), missing.parent_path());
  EXPECT_EQ(replaced.error().path.filename().string().rfind(".a.bin.tmp." + std::to_string(::getpid()) + ".", 0), 0U)
      << replaced.error().path;
  EXPECT_EQ(replaced.error().error, IoError::from_os(ENOENT));

  // A folder at the destination cannot be replaced by a file: the rename fails and the temporary
  // file goes away.
  std::filesystem::create_directory(dir / "folder");
  const auto over_folder = write_file(dir / "folder", bytes_of("x"), ExistingFile::Replace);
  ASSERT_FALSE(over_folder.has_value());
  EXPECT_EQ(over_folder.error().step, WriteFileError::Step::Rename);
  EXPECT_EQ(over_folder.error().path, dir / "folder");
  EXPECT_EQ(over_folder.error().error, IoError::from_os(EISDIR));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"folder"}));
}

TEST(WriteAll, WritesEveryByteAndReportsAClosedDescriptor) {
  TempDir dir;
  const auto path = dir / "all.bin";
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(write_all(fd, bytes_of("every byte")).has_value());
    ::close(fd);
  }
  EXPECT_EQ(hex(testing::read_whole_file(path)), hex(bytes_of("every byte")));
  const auto closed = write_all(-1, bytes_of("x"));
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), IoError::from_os(EBADF));
}

}  // namespace
}  // namespace fenwhistle_dat
