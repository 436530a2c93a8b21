// diff_archives over pairs of writer-built archives.

#include "fenwhistle_dat/diff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "support/archive_builder.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat::testing {
namespace {

std::vector<ArchiveFile> base_files() {
  return {
      {.id = 0x06000001, .data = counting_bytes(3000), .properties = {.timestamp = 10, .version = 1}},
      {.id = 0x06000002, .data = bytes_of(std::string(4000, 'q')), .compress = true, .properties = {.timestamp = 20}},
      {.id = 0x06000003, .data = counting_bytes(40), .properties = {.bit_flags = 0x20000}},
      {.id = 0x13000001, .data = counting_bytes(200, 3)},
  };
}

class DiffTest : public ::testing::Test {
 protected:
  DatDatabase open(const std::vector<ArchiveFile>& files, const ArchiveOptions& options = {}) {
    const auto path = dir_ / ("a" + std::to_string(count_++) + ".dat");
    EXPECT_TRUE(write_archive(path, files, options).has_value());
    auto dat = DatDatabase::open(path);
    EXPECT_TRUE(dat.has_value());
    return std::move(*dat);
  }
  TempDir dir_;
  int count_ = 0;
};

TEST_F(DiffTest, SameFilesLaidOutDifferentlyAreIdenticalWithAndWithoutContent) {
  const DatDatabase a = open(base_files());
  // Another block size and scattered blocks: every offset differs, nothing a file is does.
  const DatDatabase b = open(base_files(), ArchiveOptions{.block_size = 256, .placement = BlockPlacement::Scattered});
  ASSERT_NE(a.files.at(0x06000001).offset, b.files.at(0x06000001).offset);
  for (const bool content : {false, true}) {
    SCOPED_TRACE(content);
    const auto result = diff_archives(a, b, DiffOptions{.content = content, .progress = {}});
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->identical());
    EXPECT_EQ(result->files_in_a, 4U);
    EXPECT_EQ(result->files_in_b, 4U);
    EXPECT_EQ(result->content_compared, content);
  }
}

TEST_F(DiffTest, ListsEachKindInAscendingIdOrder) {
  std::vector<ArchiveFile> changed = base_files();
  changed.erase(changed.begin());                                     // 0x06000001 only in A
  changed.push_back({.id = 0x05000009, .data = counting_bytes(7)});   // only in B
  changed[0].properties.timestamp = 21;                               // 0x06000002: a field
  changed[1].data[5] = std::byte{0xEE};                               // 0x06000003: content, same size
  changed[2].compress = true;                                         // 0x13000001: bit 0, content the same
  const DatDatabase a = open(base_files());
  const DatDatabase b = open(changed);

  const auto fast = diff_archives(a, b);
  ASSERT_TRUE(fast.has_value());
  std::vector<std::pair<std::uint32_t, Difference::Kind>> order;
  for (const Difference& d : fast->differences) order.emplace_back(d.id, d.kind);
  EXPECT_EQ(order, (std::vector<std::pair<std::uint32_t, Difference::Kind>>{
                       {0x05000009, Difference::Kind::OnlyInB},
                       {0x06000001, Difference::Kind::OnlyInA},
                       {0x06000002, Difference::Kind::Changed},
                       {0x13000001, Difference::Kind::Changed},
                   }))
      << "without --content the changed bytes of 0x06000003 are not seen";
  EXPECT_EQ(fast->only_in_a, 1U);
  EXPECT_EQ(fast->only_in_b, 1U);
  EXPECT_EQ(fast->fields_differ, 2U);
  EXPECT_EQ(fast->content_differs, 0U);
  EXPECT_EQ(fast->differences[1].a, a.files.at(0x06000001));
  EXPECT_FALSE(fast->differences[1].b.has_value());

  const auto full = diff_archives(a, b, DiffOptions{.content = true, .progress = {}});
  ASSERT_TRUE(full.has_value());
  ASSERT_EQ(full->differences.size(), 5U);
  const Difference& bytes_changed = full->differences[3];
  EXPECT_EQ(bytes_changed.id, 0x06000003U);
  EXPECT_TRUE(bytes_changed.content_differs);
  EXPECT_FALSE(bytes_changed.fields_differ);
  EXPECT_EQ(bytes_changed.a_content_size, 40U);
  EXPECT_EQ(bytes_changed.b_content_size, 40U);
  const Difference& recompressed = full->differences[4];
  EXPECT_TRUE(recompressed.fields_differ);
  EXPECT_FALSE(recompressed.content_differs) << "the same bytes, stored compressed";
  EXPECT_EQ(full->content_differs, 1U);
}

TEST_F(DiffTest, AFileThatCannotBeFetchedIsAnErrorNamingItsArchive) {
  const DatDatabase a = open(base_files());
  auto image = build_archive(base_files());
  ASSERT_TRUE(image.has_value());
  // Cut the archive inside the data of the last files: the directory still opens.
  const DatFileEntry last = a.files.at(0x13000001);
  image->resize(last.offset + 10);
  auto b = open_image(dir_, *image, "cut.dat");
  ASSERT_TRUE(b.has_value()) << debug_string(b.error());
  ASSERT_TRUE(diff_archives(a, *b).has_value()) << "the directories alone still compare";
  const auto result = diff_archives(a, *b, DiffOptions{.content = true, .progress = {}});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().in_b);
  EXPECT_EQ(result.error().id, 0x13000001U);
  EXPECT_TRUE(result.error().error.is<dat_error::Io>());
}

}  // namespace
}  // namespace fenwhistle_dat::testing
