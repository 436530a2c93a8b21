// The names of the extracted folder, both ways: what an id is called and which id a name stands for.

#include <gtest/gtest.h>

#include <optional>

#include "fenwhistle_dat/folder/member_path.hpp"

namespace fenwhistle_dat::folder {
namespace {

TEST(MemberPath, NamesAnIdInUpperCaseHex) {
  EXPECT_EQ(type_folder_name(0x13), "13");
  EXPECT_EQ(type_folder_name(0x0A), "0A");
  EXPECT_EQ(member_file_name(0x13ABCDEF), "13ABCDEF.bin");
  // Leading zeros are kept, which the fixed width of eight digits requires when the name is read
  // back.
  EXPECT_EQ(member_file_name(0x00000001), "00000001.bin");
  EXPECT_EQ(member_path(0x0600B948), std::filesystem::path("06") / "0600B948.bin");
  // generic_string joins with forward slashes on every platform, so the literal can be compared
  // directly.
  EXPECT_EQ(member_path(0xFFFFFFFF).generic_string(), "FF/FFFFFFFF.bin");
}

TEST(MemberPath, ReadsBackEveryNameItWrites) {
  // Covers the smallest and largest id, leading zeros in both the type and the rest, and letter
  // digits. The default exact spelling is used, so the names written must already be canonical.
  for (const std::uint32_t id : {0x00000000u, 0x01000002u, 0x0A00000Bu, 0x13ABCDEFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(member_path(id).string());
    EXPECT_EQ(id_of_member_path(member_path(id)), id);
    EXPECT_EQ(id_of_file_name(member_file_name(id)), id);
    // The type is the id's top byte: 0x13ABCDEF >> 24 is 0x13.
    EXPECT_EQ(type_of_folder_name(type_folder_name(id >> 24)), id >> 24);
  }
}

TEST(MemberPath, NamesOutsideTheLayoutStandForNothing) {
  struct Case {
    const char* what;
    const char* path;
    std::optional<std::uint32_t> exact;
    std::optional<std::uint32_t> any_case;
  };
  // The two results differ just for the lower-case rows, where the exact reading refuses what the
  // relaxed one accepts. In "0a/0A00000B.bin" the folder alone is enough to refuse it. "0x130001"
  // has the right length of eight and fails on the x, and 01/13000001.bin has two well-formed
  // names whose types disagree.
  const Case cases[] = {
      {"the canonical name", "13/13ABCDEF.bin", 0x13ABCDEF, 0x13ABCDEF},
      {"lower-case digits", "13/13abcdef.bin", std::nullopt, 0x13ABCDEF},
      {"a lower-case folder", "0a/0A00000B.bin", std::nullopt, 0x0A00000B},
      {"seven digits", "13/1300001.bin", std::nullopt, std::nullopt},
      {"nine digits", "13/013000001.bin", std::nullopt, std::nullopt},
      {"0x prefix", "13/0x130001.bin", std::nullopt, std::nullopt},
      {"another suffix", "13/13000001.dat", std::nullopt, std::nullopt},
      {"no suffix", "13/13000001", std::nullopt, std::nullopt},
      {"a folder of another type", "01/13000001.bin", std::nullopt, std::nullopt},
      {"a three-digit folder", "013/13000001.bin", std::nullopt, std::nullopt},
      {"no folder", "13000001.bin", std::nullopt, std::nullopt},
      {"one folder too many", "x/13/13000001.bin", std::nullopt, std::nullopt},
      {"an absolute path", "/13/13000001.bin", std::nullopt, std::nullopt},
      {"non-hex digits", "13/1300000G.bin", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(id_of_member_path(c.path), c.exact);
    // Runs the same path with the relaxed spelling, which widens the accepted digits but not the
    // layout: length, suffix, depth and matching type are still required.
    EXPECT_EQ(id_of_member_path(c.path, Spelling::AnyCase), c.any_case);
  }
}

}  // namespace
}  // namespace fenwhistle_dat::folder
