// info and ls: the header, totals by type and the listing, as text and JSON, and the warning
// about a header that does not fit its file.

#include <algorithm>
#include <cstdio>
#include "fenwhistle_dat/archive_fields.hpp"

#include "cli_harness.hpp"

namespace fenwhistle_dat::testing {
namespace {

// Runs the built tool's info, ls and diff commands on archives in a folder made for each test, and
// compares exit code, stdout and stderr with what the archive should give. CliTest writes the
// fixture archive before each test, and skips the test when the tool was not built. Sizes and
// offsets that the writer chooses are read back by opening the same archive through the library,
// while ids, counts, flags and timestamps are spelled out from the fixture's file list. The last
// test alters copies of the image instead, to bring out the warnings on stderr.
TEST_F(CliTest, LsListsIdsAscendingAndLongAddsTheEntry) {
  const ProcessResult all = cli({"ls", archive_.string()});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.out,
            "0x06000010\n0x06000011\n0x0A0000FF\n0x13000001\n0x13000002\n0x13000003\n");

  // The type is read as hexadecimal with or without 0x: 13 taken as decimal would mean type 0x0D
  // and list nothing. A type that no file has gives empty output.
  const ProcessResult regions = cli({"ls", archive_.string(), "--type", "0x13"});
  ASSERT_EQ(regions.exit_code, 0) << regions.err;
  EXPECT_EQ(regions.out, "0x13000001\n0x13000002\n0x13000003\n");
  EXPECT_EQ(cli({"ls", archive_.string(), "--type", "13"}).out, regions.out) << "13 is type 0x13, as the folders say";
  EXPECT_EQ(cli({"ls", archive_.string(), "--type", "0A"}).out, "0x0A0000FF\n");
  EXPECT_EQ(cli({"ls", archive_.string(), "--type", "0x42"}).out, "");

  const ProcessResult long_form = cli({"ls", archive_.string(), "--type", "0x06", "--long"});
  ASSERT_EQ(long_form.exit_code, 0) << long_form.err;
  // The entry is copied, because the opened database is a temporary that ends with this statement.
  const DatFileEntry e = open_or_fail(archive_).files().at(kCompressedFile);
  char row[128];
  // The fixture asks for flags 0x20000 and compression, and the entry shows both as 0x00020001.
  // The declared size is the unpacked length: 2000 times x plus the 4 bytes of tail make 2004.
  std::snprintf(row, sizeof row, "0x06000011  0x06  0x00020001  %10u  %10u  0x%08X  %10u  %10u\n", e.size, 2004U,
                e.offset, 5U, 9U);
  EXPECT_NE(long_form.out.find(row), std::string::npos) << "the declared size of compressed data: " << long_form.out;
  const DatFileEntry p = open_or_fail(archive_).files().at(kPlainFile);
  std::snprintf(row, sizeof row, "0x06000010  0x06  0x00000000  %10u  %10s  0x%08X  %10u  %10u\n", p.size, "-",
                p.offset, 0U, 0U);
  EXPECT_NE(long_form.out.find(row), std::string::npos) << "no declared size when stored plain: " << long_form.out;
  // The searches above would miss a surplus row, so the lines are counted too.
  EXPECT_EQ(std::count(long_form.out.begin(), long_form.out.end(), '\n'), 3) << "a heading and two rows";
}

TEST_F(CliTest, InfoShowsTheHeaderAndTotalsByType) {
  const ProcessResult run = cli({"info", archive_.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const DatDatabase dat = open_or_fail(archive_);
  EXPECT_NE(run.out.find("block_size      = 1024 (0x00000400)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("root_offset     = " + std::to_string(dat.header().root_offset)), std::string::npos);
  EXPECT_NE(run.out.find("version_string  = hex 00 00"), std::string::npos);
  // The compressed three are kRegionB, kRegionC and kCompressedFile.
  EXPECT_NE(run.out.find("files: 6, of which compressed: 3"), std::string::npos) << run.out;

  std::uint64_t region_stored = 0;
  std::uint64_t region_unpacked = 0;
  // Stored sizes come from the directory, unpacked sizes from the data handed to the writer, so
  // the two totals have independent sources.
  for (std::uint32_t id : {kRegionA, kRegionB, kRegionC}) {
    region_stored += dat.files().at(id).size;
    region_unpacked += file(id).data.size();
  }
  char row[128];
  std::snprintf(row, sizeof row, "  0x13   %10u %10u %16llu %16llu\n", 3U, 2U,
                static_cast<unsigned long long>(region_stored), static_cast<unsigned long long>(region_unpacked));
  EXPECT_NE(run.out.find(row), std::string::npos) << run.out;
  // The empty file still counts as one file, with zero bytes in both totals.
  std::snprintf(row, sizeof row, "  0x0A   %10u %10u %16u %16u\n", 1U, 0U, 0U, 0U);
  EXPECT_NE(run.out.find(row), std::string::npos) << run.out;
}

TEST_F(CliTest, InfoShowsTheVersionStringAsHexAndText) {
  ArchiveOptions options;
  const std::string version = "v1.2\x01";
  // Five bytes are copied without a terminator; the rest of the field keeps its zeros, hence
  // eleven 00 after the 01 below.
  std::copy(version.begin(), version.end(), options.header_template.version_string.begin());
  options.header_template.magic = 0x5442;
  const auto path = write_fixture(dir_, "versioned.dat", files_, options);
  const ProcessResult run = cli({"info", path.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("magic           = 21570 (0x00005442)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("hex 76 31 2E 32 01 00 00 00 00 00 00 00 00 00 00 00"), std::string::npos) << run.out;
  // Bytes that do not print come out as dots: the 01 and the eleven zeros make twelve.
  EXPECT_NE(run.out.find("text \"v1.2............\""), std::string::npos) << run.out;
}

TEST_F(CliTest, InfoAndLsTakeFormatJson) {
  const DatDatabase dat = open_or_fail(archive_);
  const ProcessResult info = cli({"info", archive_.string(), "--format", "json"});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  const json i = json::parse(info.out);
  EXPECT_EQ(i.at("archive_bytes"), dat.archive_length());
  EXPECT_EQ(i.at("header").at("root_offset"), dat.header().root_offset);
  EXPECT_EQ(i.at("all").at("files"), 6);
  EXPECT_EQ(i.at("all").at("compressed"), 3);
  ASSERT_EQ(i.at("by_type").size(), 3U);
  // Types are listed in ascending order, 0x06, 0x0A, 0x13, so index 2 is the Regions.
  EXPECT_EQ(i.at("by_type")[2].at("type"), "0x13");
  EXPECT_EQ(i.at("by_type")[2].at("files"), 3);

  const ProcessResult ls = cli({"ls", archive_.string(), "--format", "json", "--type", "06"});
  ASSERT_EQ(ls.exit_code, 0) << ls.err;
  const json l = json::parse(ls.out);
  ASSERT_EQ(l.size(), 2U);
  // Rows follow ascending ids: index 0 is the file stored plain, index 1 the compressed one.
  EXPECT_EQ(l[1].at("id"), "0x06000011");
  EXPECT_EQ(l[1].at("type"), "0x06");
  EXPECT_EQ(l[1].at("compressed"), true);
  EXPECT_EQ(l[1].at("declared_size"), 2004);
  EXPECT_EQ(l[1].at("size"), dat.files().at(kCompressedFile).size);
  EXPECT_EQ(l[1].at("timestamp"), 5);
  EXPECT_TRUE(l[0].at("declared_size").is_null()) << "stored plain";
}

TEST_F(CliTest, InfoLsAndDiffWarnWhenTheHeaderDoesNotFitTheFile) {
  const Bytes whole = read_whole_file(archive_);
  const DatDatabase dat = open_or_fail(archive_);
  // The header must match the length at first, or the padding below would not be the only cause of
  // the warning.
  ASSERT_EQ(dat.header().file_size, whole.size());
  Bytes padded = whole;
  // Only the file grows; the header still states the old length.
  padded.resize(whole.size() + 100, std::byte{0});
  const auto longer = dir_.write_file("padded.dat", padded);
  Bytes tiny_blocks = whole;
  // Both fields are overwritten in place, so the length still fits and only the block size is left
  // to warn about.
  set_u32(tiny_blocks, 324, 4);  // block_size, the header's second field
  set_u32(tiny_blocks, 352, 0);  // root_offset: no directory, whose nodes a 4-byte block could not link
  const auto tiny = dir_.write_file("tiny-blocks.dat", tiny_blocks);
  struct Case {
    std::filesystem::path path;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {longer, "fenwhistle-dat: warning: " + debug_quote_path(longer) + " looks damaged: the header says " +
                   std::to_string(whole.size()) + " bytes, the file has " + std::to_string(padded.size()) + "\n"},
      {tiny, "fenwhistle-dat: warning: " + debug_quote_path(tiny) +
                 " looks damaged: its block size 4 leaves no room for data\n"},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"info", c.path.string()}, {"ls", c.path.string()}, {"diff", c.path.string(), c.path.string()}}) {
      SCOPED_TRACE(args[0] + " " + c.path.filename().string());
      const ProcessResult run = cli(args);
      EXPECT_EQ(run.exit_code, 0) << run.err;
      // diff is given the same path on both sides and warns once for each. Comparing the whole of
      // stderr also rules out further messages.
      EXPECT_EQ(run.err, args[0] == "diff" ? c.warning + c.warning : c.warning);
    }
  }
  EXPECT_EQ(cli({"info", archive_.string()}).err, "") << "no warning for a sound archive";
}

}  // namespace
}  // namespace fenwhistle_dat::testing
