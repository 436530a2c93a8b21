/*
 * Tests the mount table reader from the inside out: unescaping one field, splitting one line, then
 * reading a whole table and looking up a path. The tables are literal text in the mountinfo
 * format, so the results do not depend on what is mounted on the machine.
 */
#include "mount_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace fenwhistle_dat::mount {
namespace {

using testing::TempDir;

// An escape is a backslash and exactly three octal digits: \040 is 4 * 8 = 32, a space, and \134
// is 64 + 24 + 4 = 92, the backslash itself. Anything else stays as written, as with \089, where 8
// is not an octal digit.
TEST(MountTable, UnescapesOctalBytesOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain", "/mnt/a", "/mnt/a"},
      {"space, tab, newline, backslash", "/a\\040b\\011c\\012d\\134e", "/a b\tc\nd\\e"},
      {"at the very end", "/a\\040", "/a "},
      {"too short to be an escape", "/a\\04", "/a\\04"},
      {"not octal digits", "/a\\089", "/a\\089"},
      {"a lone backslash", "\\", "\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unescape_mount_field(c.text), c.expected);
  }
}

// The number of optional fields after the mount options varies, so the type and source can only be
// located from the lone dash. Super-block options may be absent and then read as empty, but a line
// without a dash, or with nothing after it, is rejected.
TEST(MountTable, ParsesEachLineIntoItsFields) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<MountTableEntry> expected;
  };
  const std::vector<Case> cases = {
      {"no optional fields",
       "36 25 0:32 / /tmp/mnt ro,nosuid,nodev,relatime - fuse.fenwhistle-dat fenwhistle-dat:/data/a.dat "
       "ro,user_id=0,group_id=0",
       MountTableEntry{"/tmp/mnt", "ro,nosuid,nodev,relatime", "fuse.fenwhistle-dat", "fenwhistle-dat:/data/a.dat",
                       "ro,user_id=0,group_id=0"}},
      {"optional fields before the dash",
       "22 1 8:1 / / rw,relatime shared:1 master:2 - ext4 /dev/sda1 rw,errors=remount-ro",
       MountTableEntry{"/", "rw,relatime", "ext4", "/dev/sda1", "rw,errors=remount-ro"}},
      {"escaped mountpoint and source",
       "40 25 0:33 / /tmp/my\\040mnt ro - fuse.fenwhistle-dat fenwhistle-dat:/my\\040dats/a\\134b.dat ro",
       MountTableEntry{"/tmp/my mnt", "ro", "fuse.fenwhistle-dat", "fenwhistle-dat:/my dats/a\\b.dat", "ro"}},
      {"no super-block options", "41 25 0:34 / /x rw - tmpfs none",
       MountTableEntry{"/x", "rw", "tmpfs", "none", ""}},
      {"empty", "", std::nullopt},
      {"cut before the options", "36 25 0:32 / /tmp/mnt", std::nullopt},
      {"no dash", "36 25 0:32 / /tmp/mnt ro shared:1", std::nullopt},
      {"nothing after the dash", "36 25 0:32 / /tmp/mnt ro -", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entry = parse_mount_table_line(c.line);
    // This must be fatal: the comparisons below dereference both optionals, which is valid only
    // when both hold a value.
    ASSERT_EQ(entry.has_value(), c.expected.has_value());
    if (!entry) continue;
    EXPECT_EQ(entry->mountpoint, c.expected->mountpoint);
    EXPECT_EQ(entry->options, c.expected->options);
    EXPECT_EQ(entry->type, c.expected->type);
    EXPECT_EQ(entry->source, c.expected->source);
    EXPECT_EQ(entry->super_options, c.expected->super_options);
  }
}

TEST(MountTable, TheLastMountAtAPathIsTheOneSeen) {
  TempDir dir;
  const auto table = dir / "mountinfo";
  // Mount 37 names 36 as its parent and has the same path, so it lies on top and hides it. The
  // mnt2 line comes later still, to show that a shared prefix is not a match.
  std::ofstream(table) << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                          "not a mount line\n"
                          "36 22 0:32 / /tmp/mnt rw - tmpfs none rw\n"
                          "37 36 0:33 / /tmp/mnt ro - fuse.fenwhistle-dat fenwhistle-dat:/a.dat ro\n"
                          "38 22 0:34 / /tmp/mnt2 ro - proc proc rw\n";
  // Five lines give four entries: the malformed one is dropped without ending the read.
  EXPECT_EQ(read_mount_table(table).size(), 4u);
  const auto seen = mount_at("/tmp/mnt", table);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->type, "fuse.fenwhistle-dat");
  EXPECT_EQ(seen->source, "fenwhistle-dat:/a.dat");
  EXPECT_FALSE(mount_at("/tmp", table).has_value()) << "a folder holding a mountpoint is not one";
  EXPECT_FALSE(mount_at("/tmp/mnt/", table).has_value()) << "paths are compared as written";
  // A table that cannot be opened reads as having no mounts, not as an error.
  EXPECT_TRUE(read_mount_table(dir / "missing").empty());
}

}  // namespace
}  // namespace fenwhistle_dat::mount
