// Scanning an extracted folder: its members in id order, what is ignored, and the first thing that
// does not belong, named.

#include <gtest/gtest.h>

#include <fstream>

#include "fenwhistle_dat/folder/folder_tree.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat::folder {
namespace {

// Creates the missing parent folders first, since ofstream does not. The temporary stream is
// closed at the end of its statement, so the file is complete when the scan starts.
void touch(const std::filesystem::path& path, std::string_view text = "") {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(FolderTree, MembersInIdOrderAndIgnoredNamesApart) {
  testing::TempDir dir;
  // Files are created out of id order, both within folder 13 and across folders, so the order
  // checked below comes from the scan.
  touch(dir / "13/13000002.bin", "b");
  touch(dir / "13/13000001.bin", "a");
  touch(dir / "01/01abcdef.bin");  // lower-case digits, as a hand edit may leave them
  touch(dir / "index.json", "{}");
  touch(dir / "13/13000001.bin~");
  touch(dir / ".DS_Store");
  auto tree = scan_folder(dir.path());
  ASSERT_TRUE(tree.has_value()) << tree.error().message;
  ASSERT_EQ(tree->members.size(), 3u);
  EXPECT_EQ(tree->members[0].id, 0x01ABCDEFu);
  EXPECT_EQ(tree->members[1].id, 0x13000001u);
  EXPECT_EQ(tree->members[1].path, dir / "13/13000001.bin");
  EXPECT_EQ(tree->members[2].id, 0x13000002u);
  // The backup file and the hidden file. Of the six files created, three are members, two are
  // ignored, and index.json is counted in neither list.
  EXPECT_EQ(tree->ignored.size(), 2u);
  auto bytes = read_member(tree->members[1].path);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, Bytes{std::byte{'a'}});
}

TEST(FolderTree, TheFirstThingOutOfPlaceIsNamed) {
  struct Case {
    const char* what;
    std::vector<const char*> files;
    FolderErrorKind kind;
    const char* named;    // relative to the folder
    const char* message;  // after the quoted path
  };
  // A case has a single file, so the error does not depend on the order in which the directory is
  // read. Folder 013 is named itself because its name is refused before its contents are looked
  // at. 1300001.bin has seven digits, one too few.
  const Case cases[] = {
      {"a stray file", {"notes.txt"}, FolderErrorKind::Misplaced, "notes.txt",
       " does not belong in the folder (expected <2 hex digits>/<8 hex digits>.bin, or index.json)"},
      {"a three-digit folder", {"013/13000001.bin"}, FolderErrorKind::Misplaced, "013",
       " does not belong in the folder (expected <2 hex digits>/<8 hex digits>.bin, or index.json)"},
      {"a file of the wrong name", {"13/1300001.bin"}, FolderErrorKind::Misplaced, "13/1300001.bin",
       " is not a file named <8 hex digits>.bin (expected <2 hex digits>/<8 hex digits>.bin, or index.json)"},
      {"a file in another type's folder", {"01/13000001.bin"}, FolderErrorKind::WrongType, "01/13000001.bin",
       ": id 0x13000001 is not of type 0x01, the folder it is in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    for (const char* f : c.files) touch(dir / f);
    auto tree = scan_folder(dir.path());
    ASSERT_FALSE(tree.has_value());
    EXPECT_EQ(tree.error().kind, c.kind);
    EXPECT_EQ(tree.error().path, dir / c.named);
    EXPECT_EQ(tree.error().message, "\"" + (dir / c.named).string() + "\"" + c.message);
  }
}

TEST(FolderTree, TwoSpellingsOfOneIdAreRefused) {
  testing::TempDir dir;
  // The names differ just in the case of the last digit, so on a case-sensitive file system they
  // are two files that both read as 0x1300000A.
  touch(dir / "13/1300000A.bin");
  touch(dir / "13/1300000a.bin");
  auto tree = scan_folder(dir.path());
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error().kind, FolderErrorKind::SameId);
  // Checks just the end of the message, because which of the two paths is named first is not
  // fixed.
  EXPECT_TRUE(tree.error().message.ends_with(" are the same id 0x1300000A")) << tree.error().message;
}

TEST(FolderTree, AMissingFolderCannotBeRead) {
  testing::TempDir dir;
  auto tree = scan_folder(dir / "absent");
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error().kind, FolderErrorKind::Unreadable);
  // Compares the system's error code with a portable condition, so the platform's own error number
  // does not matter. The code comes from opening the directory iterator.
  EXPECT_EQ(tree.error().code, std::errc::no_such_file_or_directory);
  // The file reader fails in the same way for an absent path, returning an error and not empty
  // bytes.
  auto bytes = read_member(dir / "absent.bin");
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().message, "cannot read \"" + (dir / "absent.bin").string() + "\"");
}

}  // namespace
}  // namespace fenwhistle_dat::folder
