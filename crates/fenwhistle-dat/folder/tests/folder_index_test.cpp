// index.json: its exact text, a round trip through it, merging, and one clear error per way an
// index can be wrong.

#include <gtest/gtest.h>

#include <vector>

#include "fenwhistle_dat/folder/folder_index.hpp"
#include "fenwhistle_dat/format.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat::folder {
namespace {

// The fields not set here stay zero. Offset and size get non-zero values so that a test can notice
// if they reach the index text.
DatFileEntry entry(std::uint32_t id, std::uint32_t flags, std::uint32_t timestamp, std::uint32_t version) {
  DatFileEntry e{};
  e.id = id;
  e.bit_flags = flags;
  e.timestamp = timestamp;
  e.version = version;
  e.offset = 12345;  // not a property: never written
  e.size = 99;
  return e;
}

DatHeader sample_header() {
  DatHeader h{};
  h.block_size = 1024;
  h.file_size = 4096;
  // Gives sixteen different bytes, 0xF0 to 0xFF, so a swapped, lost or reordered byte would change
  // the hex text.
  for (std::size_t i = 0; i < h.version_string.size(); ++i) h.version_string[i] = static_cast<std::uint8_t>(0xF0 + i);
  return h;
}

TEST(FolderIndex, TextHasTheHeaderThenEachFileInTheOrderGiven) {
  // The ids are deliberately in descending order, so a writer that sorted them would fail the
  // position check below.
  const std::vector<DatFileEntry> files = {entry(0x13000002, format::kCompressedFlag | 0x10000, 7, 3),
                                           entry(0x01000001, 0, 0, 0)};
  const std::string text = index_text(sample_header(), files);
  EXPECT_TRUE(text.starts_with("{\n  \"header\": {\n")) << text;
  // Four spaces are two levels of the two-space indent, and the trailing comma shows that another
  // header field follows.
  EXPECT_NE(text.find("\n    \"block_size\": 1024,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"version_string\": \"f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\""), std::string::npos) << text;
  const auto second = text.find("\"id\": \"0x13000002\"");
  const auto first = text.find("\"id\": \"0x01000001\"");
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(second, first) << "files keep the order given";
  // No comma before the line break: "compressed" is the last key of its file object.
  EXPECT_NE(text.find("\"compressed\": true\n"), std::string::npos);
  EXPECT_EQ(text.find("12345"), std::string::npos) << "offsets are not properties";
  EXPECT_TRUE(text.ends_with("\n  ]\n}\n")) << text;
  // An empty file list stays on one line as [] but the key is still present, as parse_index
  // requires.
  EXPECT_EQ(index_text(DatHeader{}, {}).find("\"files\": []\n}\n") != std::string::npos, true);
}

TEST(FolderIndex, ReadsBackWhatItWrites) {
  testing::TempDir dir;
  // Ascending ids matter here: merged_entries sorts, so the text comparison at the end holds only
  // for input already in that order.
  const std::vector<DatFileEntry> files = {entry(0x01000001, 0, 5, 6), entry(0x13000002, format::kCompressedFlag, 7, 3)};
  const std::string text = index_text(sample_header(), files);
  const auto path = dir.write_file("index.json", std::as_bytes(std::span(text)));
  // Goes through a real file, so read_index and parse_index are both exercised.
  auto index = read_index(path);
  ASSERT_TRUE(index.has_value()) << index.error().message;
  EXPECT_EQ(index->header.block_size, 1024u);
  EXPECT_EQ(index->header.version_string, sample_header().version_string);
  ASSERT_EQ(index->files.size(), 2u);
  EXPECT_FALSE(index->files.at(0x01000001).compressed);
  EXPECT_EQ(index->files.at(0x01000001).entry.timestamp, 5u);
  EXPECT_TRUE(index->files.at(0x13000002).compressed);
  EXPECT_EQ(index->files.at(0x13000002).entry.version, 3u);
  // Written again, the same text.
  EXPECT_EQ(index_text(index->header, merged_entries(*index, {})), text);
}

TEST(FolderIndex, MergedEntriesTakeTheNewOnesInIdOrder) {
  FolderIndex old;
  // Both entries carry id 0, so the ids expected below can come only from the map keys.
  old.files[0x13000002] = IndexedFile{entry(0, 0, 1, 1), true};
  old.files[0x06000001] = IndexedFile{entry(0, 0, 2, 2), false};
  // One added id is already in the index and one is new, so two old and two added entries make
  // three. The replacement has no flags, which shows that the old compressed mark is not carried
  // over.
  const std::vector<DatFileEntry> added = {entry(0x13000002, 0, 9, 9), entry(0x01000001, 0, 3, 3)};
  const auto merged = merged_entries(old, added);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].id, 0x01000001u);
  EXPECT_EQ(merged[1].id, 0x06000001u);
  EXPECT_EQ(merged[1].timestamp, 2u);
  EXPECT_FALSE(merged[1].is_compressed());
  EXPECT_EQ(merged[2].id, 0x13000002u);
  EXPECT_EQ(merged[2].timestamp, 9u) << "the new entry replaces the old one";
  EXPECT_FALSE(merged[2].is_compressed());
}

TEST(FolderIndex, EachWrongIndexSaysWhatIsWrong) {
  const std::string header = index_text(sample_header(), {});
  // Keeps a complete valid header with its trailing comma and stops just before "files", so a case
  // can append its own array and closing brace and get past the header checks.
  const std::string head = header.substr(0, header.find("\"files\""));
  const std::string good_file = R"({"id": "0x13000001", "bit_flags": 0, "timestamp": 0, "version": 0, "compressed": false})";
  struct Case {
    const char* what;
    std::string text;
    FolderErrorKind kind;
    std::string message;  // after the quoted path
  };
  // Each case is valid up to the check it aims at, since parsing stops at the first error. The bad
  // id needs no other keys because the id is read first, while the case without "compressed" must
  // supply the three number fields. 4294967296 is one more than 32 bits can hold, and the repeated
  // id is reported at files[1], the second element counting from 0.
  const Case cases[] = {
      {"not JSON", "{", FolderErrorKind::NotJson, " is not valid JSON"},
      {"no files", R"({"header": {}})", FolderErrorKind::NotIndex,
       " is not an archive index (an object with \"header\" and a \"files\" array)"},
      {"header not an object", R"({"header": 1, "files": []})", FolderErrorKind::NotIndex,
       ": \"header\" is not an object"},
      {"header field missing", R"({"header": {}, "files": []})", FolderErrorKind::NotIndex,
       ": header has no \"magic\""},
      {"file not an object", head + R"("files": [1]})", FolderErrorKind::NotIndex, ": files[0] is not an object"},
      {"bad id", head + R"("files": [{"id": "0xZZ"}]})", FolderErrorKind::NotIndex, ": files[0].id is not a file id"},
      {"id over 32 bits", head + R"("files": [{"id": 4294967296}]})", FolderErrorKind::NotIndex,
       ": files[0].id is not a file id"},
      {"negative field", head + R"("files": [{"id": 1, "bit_flags": -1}]})", FolderErrorKind::NotIndex,
       ": files[0].bit_flags is not a number from 0 to 4294967295"},
      {"compressed missing", head + R"("files": [{"id": 1, "bit_flags": 0, "timestamp": 0, "version": 0}]})",
       FolderErrorKind::NotIndex, ": files[0].compressed is not true or false"},
      {"an id twice", head + "\"files\": [" + good_file + ", " + good_file + "]}", FolderErrorKind::NotIndex,
       ": files[1] lists 0x13000001 a second time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The path serves just for the messages and is not opened, so no such file has to exist.
    auto index = parse_index(c.text, "dir/index.json");
    ASSERT_FALSE(index.has_value());
    EXPECT_EQ(index.error().kind, c.kind);
    EXPECT_EQ(index.error().path, "dir/index.json");
    // Compares the whole message, so a change of wording in the parser has to be made here too.
    EXPECT_EQ(index.error().message, "\"dir/index.json\"" + c.message);
  }
}

TEST(FolderIndex, AMissingFileCannotBeRead) {
  testing::TempDir dir;
  // The temporary directory exists but nothing was written into it, so opening the file is what
  // fails.
  auto index = read_index(dir / "index.json");
  ASSERT_FALSE(index.has_value());
  EXPECT_EQ(index.error().kind, FolderErrorKind::Unreadable);
  EXPECT_EQ(index.error().message, "cannot read \"" + (dir / "index.json").string() + "\"");
}

}  // namespace
}  // namespace fenwhistle_dat::folder
