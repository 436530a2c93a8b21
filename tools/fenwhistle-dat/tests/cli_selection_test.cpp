// Choosing files as unzip and tar do: several ids, shell patterns on the id's hex digits, --type
// repeated or as a comma list, and a pattern that matches nothing named as an error.

#include "cli_harness.hpp"

namespace fenwhistle_dat::testing {
namespace {

// A row states stdout, stderr and exit code in full, so a stray line fails it as surely as a
// missing one. Between them the rows show that ids and patterns add up to one set, that --type
// narrows that set, and that the output is ascending whatever the order of the words.
TEST_F(CliTest, LsChoosesByIdPatternAndType) {
  const std::string a = archive_.string();
  const std::string q = debug_quote_path(archive_);
  struct Case {
    const char* name;
    std::vector<std::string> choice;  // after `ls ARCHIVE`
    std::string out;
    int exit_code;
    std::string err;
  };
  // For `*1 --type 13`, the star alone would take 0x06000011 and 0x13000001, and the type leaves
  // the second. An unmatched word costs exit code 1 but does not hold back the files that other
  // words matched.
  const std::vector<Case> cases = {
      {"every file", {}, "0x06000010\n0x06000011\n0x0A0000FF\n0x13000001\n0x13000002\n0x13000003\n", 0, ""},
      {"one id", {"13000002"}, "0x13000002\n", 0, ""},
      {"a trailing star", {"13*"}, "0x13000001\n0x13000002\n0x13000003\n", 0, ""},
      {"question marks", {"1300000?"}, "0x13000001\n0x13000002\n0x13000003\n", 0, ""},
      {"0x before a pattern", {"0x06*"}, "0x06000010\n0x06000011\n", 0, ""},
      {"lower-case digits", {"0a*"}, "0x0A0000FF\n", 0, ""},
      {"a bracket class", {"1300000[13]"}, "0x13000001\n0x13000003\n", 0, ""},
      {"a leading star", {"*F"}, "0x0A0000FF\n", 0, ""},
      {"ids and patterns, listed ascending", {"13000003", "06*"}, "0x06000010\n0x06000011\n0x13000003\n", 0, ""},
      {"a file chosen twice is listed once", {"13*", "1300000?", "13000001"}, "0x13000001\n0x13000002\n0x13000003\n", 0,
       ""},
      {"a comma list of types", {"--type", "06,13"},
       "0x06000010\n0x06000011\n0x13000001\n0x13000002\n0x13000003\n", 0, ""},
      {"--type repeated", {"--type", "06", "--type", "0A"}, "0x06000010\n0x06000011\n0x0A0000FF\n", 0, ""},
      {"a pattern within the types", {"*1", "--type", "13"}, "0x13000001\n", 0, ""},
      {"a pattern that matches nothing", {"77*"}, "", 1, "fenwhistle-dat: no file in " + q + " matches '77*'\n"},
      {"a pattern whose files are of another type", {"13*", "--type", "06"}, "", 1,
       "fenwhistle-dat: no file in " + q + " matches '13*'\n"},
      {"the others are still listed", {"77*", "13000001"}, "0x13000001\n", 1,
       "fenwhistle-dat: no file in " + q + " matches '77*'\n"},
      {"an id the archive lacks", {"0x13000077"}, "", 1, "fenwhistle-dat: no file 0x13000077 in " + q + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"ls", a};
    // The first row adds nothing here, so `ls ARCHIVE` runs bare and lists the whole archive.
    args.insert(args.end(), c.choice.begin(), c.choice.end());
    const ProcessResult run = cli(args);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(CliTest, CatRegionAndExtractTakeSeveralIdsAndPatterns) {
  const std::string a = archive_.string();
  // cat writes the files one after another, in the order given, as unzip -p does.
  const ProcessResult cat = cli({"cat", a, "0A0000FF", "06000011", "0600001?"});
  ASSERT_EQ(cat.exit_code, 0) << cat.err;
  // 0x0A0000FF is empty and adds no bytes. `0600001?` covers 06000010 and 06000011, but the second
  // was already written, so the pattern adds 06000010 alone and the order is 06000011, then
  // 06000010.
  Bytes expected = file(kCompressedFile).data;
  expected.insert(expected.end(), file(kPlainFile).data.begin(), file(kPlainFile).data.end());
  EXPECT_EQ(bytes_from(cat.out), expected) << "each file once, 06000011 where it was first named";
  // The id before the bad pattern is a real file, so empty stdout shows that the words are
  // resolved before output starts. `ls` differs: it prints what it found and still fails.
  const ProcessResult unmatched = cli({"cat", a, "06000010", "5*"});
  EXPECT_EQ(unmatched.exit_code, 1);
  EXPECT_EQ(unmatched.err, "fenwhistle-dat: no file in " + debug_quote_path(archive_) + " matches '5*'\n");
  EXPECT_EQ(unmatched.out, "") << "nothing is written when a pattern names nothing";

  // region keeps the order given; each pattern's Regions ascending.
  const ProcessResult region = cli({"region", a, "13000003", "1300000[12]"});
  ASSERT_EQ(region.exit_code, 0) << region.err;
  std::vector<std::uint32_t> order;
  for (const json& r : json::parse(region.out)) {
    order.push_back(static_cast<std::uint32_t>(std::stoul(r.at("file_id").get<std::string>(), nullptr, 16)));
  }
  EXPECT_EQ(order, (std::vector<std::uint32_t>{kRegionC, kRegionA, kRegionB}));

  const auto out = dir_ / "chosen";
  const ProcessResult extract = cli({"extract", a, out.string(), "06*", "0A0000FF"});
  ASSERT_EQ(extract.exit_code, 0) << extract.err;
  EXPECT_EQ(regular_files_under(out), 4U) << "three files and index.json";
  // This file holds no bytes, yet it is one of the files counted above: an empty file still gets a
  // file on disk.
  EXPECT_EQ(read_whole_file(extracted_path(out, kOtherTypeFile)), file(kOtherTypeFile).data);
  EXPECT_FALSE(std::filesystem::exists(out / "13"));
  // The index lists the two files of `06*` and the one of type 0A, not the whole archive.
  EXPECT_EQ(json::parse(text_of(read_whole_file(out / "index.json"))).at("files").size(), 3U);
}

}  // namespace
}  // namespace fenwhistle_dat::testing
