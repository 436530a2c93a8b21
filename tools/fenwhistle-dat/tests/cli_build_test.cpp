// sample and build: the sample archive, the extract -> build round trip and build's choices.

#include <set>
#include <tuple>
#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/lrs.hpp"
#include "fenwhistle_dat/survey.hpp"
#include "fenwhistle_dat/writer/sample.hpp"

#include "cli_harness.hpp"

namespace fenwhistle_dat::testing {
namespace {

// The file count is compared as well as the contents, because the loop looks up expected ids only
// and would not notice an extra file.
TEST_F(CliTest, SampleWritesTheLibrarySampleArchiveAndRefusesToReplaceAFile) {
  const auto path = dir_ / "sample.dat";
  const ProcessResult run = cli({"sample", path.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<ArchiveFile> expected = make_sample_archive_files();
  const DatDatabase dat = open_or_fail(path);
  EXPECT_EQ(dat.files().size(), expected.size());
  for (const ArchiveFile& f : expected) {
    auto got = dat.get_file(f.id);
    ASSERT_TRUE(got.has_value()) << f.id;
    EXPECT_EQ(*got, f.data) << f.id;
  }
  // Matching bytes say nothing about what the files hold; the survey shows that the sample
  // contains several Region records.
  const DistributionStats stats = survey_archive(dat);
  EXPECT_GT(stats.region_count, 1U);

  // Read before the second run, so that the refusal is proved by unchanged bytes and not just by
  // the exit code and message.
  const Bytes before = read_whole_file(path);
  const ProcessResult again = cli({"sample", path.string()});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  EXPECT_EQ(read_whole_file(path), before);
}

// Runs sample, extract and build in turn, then compares the two archives through the library and
// again through the tool's own diff and verify. The early steps use ASSERT because each later one
// needs their output.
TEST_F(CliTest, SampleExtractBuildRoundTripIsIdenticalAndVerifiesClean) {
  const auto original = dir_ / "sample.dat";
  ASSERT_EQ(cli({"sample", original.string()}).exit_code, 0);
  const auto folder = dir_ / "sample-files";
  ASSERT_EQ(cli({"extract", original.string(), folder.string()}).exit_code, 0);
  const auto rebuilt = dir_ / "rebuilt.dat";
  const ProcessResult build = cli({"build", folder.string(), rebuilt.string()});
  ASSERT_EQ(build.exit_code, 0) << build.err;
  EXPECT_EQ(build.out, "");

  const DatDatabase a = open_or_fail(original);
  const DatDatabase b = open_or_fail(rebuilt);
  ASSERT_EQ(a.files().size(), b.files().size());
  for (const auto& [id, e] : a.files()) {
    SCOPED_TRACE(id);
    // Stops here if the id is missing, since at() below would throw.
    ASSERT_TRUE(b.files().contains(id));
    const DatFileEntry& f = b.files().at(id);
    EXPECT_EQ(std::tie(e.bit_flags, e.timestamp, e.version), std::tie(f.bit_flags, f.timestamp, f.version));
    EXPECT_EQ(a.get_file(id).value(), b.get_file(id).value());
  }
  // Starts from the original header and takes over only the two fields that depend on where the
  // writer placed things, so the comparison covers the rest.
  DatHeader expected_header = a.header();
  expected_header.root_offset = b.header().root_offset;  // where the writer put the tree
  expected_header.file_size = b.header().file_size;
  EXPECT_EQ(b.header(), expected_header);

  const ProcessResult diff = cli({"diff", original.string(), rebuilt.string()});
  EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;
  // The count in the summary shows that diff looked at all the files, which exit code 0 alone
  // would not.
  EXPECT_EQ(last_line(diff.out), "identical: " + std::to_string(a.files().size()) + " files, entries and content compared");
  const ProcessResult verify = cli({"verify", rebuilt.string()});
  EXPECT_EQ(verify.exit_code, 0) << verify.out;
  EXPECT_NE(last_line(verify.out).find(": 0 errors, 0 warnings"), std::string::npos) << last_line(verify.out);
}

TEST_F(CliTest, LsShowsEveryEntryFieldAndExtractThenBuildKeepsEveryPropertyField) {
  // Each field of each file's entry holds a value of its own, bit 0 set in each (the compressed
  // bit then follows `compress`), so a field that a listing or the index forgets shows.
  const auto fields = dat_file_entry_fields();
  std::vector<ArchiveFile> files;
  for (std::uint32_t k = 0; k < 3; ++k) {
    // Gives ids 0x06000100 to 0x06000102 with 1500, 2200 and 2900 bytes; only the middle file asks
    // for compression, so both settings go through the round trip.
    ArchiveFile f{.id = 0x06000100 + k, .data = patterned_bytes(1500 + 700 * k), .compress = k == 1};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // The file number goes in from bit 20 and the field number from bit 8: file 1, field 0 gets
      // 0xC0100101 and file 2, field 2 gets 0xC0200301. A value that turns up in the wrong place
      // therefore tells where it came from.
      f.properties.*fields[i].member = 0xC0000001U | k << 20 | static_cast<std::uint32_t>(i + 1) << 8;
    }
    files.push_back(std::move(f));
  }
  const auto original = write_fixture(dir_, "properties.dat", files);
  const DatDatabase a = open_or_fail(original);

  const ProcessResult ls = cli({"ls", original.string(), "--long", "--format", "json"});
  ASSERT_EQ(ls.exit_code, 0) << ls.err;
  const json rows = json::parse(ls.out);
  ASSERT_EQ(rows.size(), files.size());
  for (const json& row : rows) {
    // The listing gives the id as text; base 16 makes stoul accept it with or without a 0x prefix.
    const auto id = static_cast<std::uint32_t>(std::stoul(row.at("id").get<std::string>(), nullptr, 16));
    SCOPED_TRACE(id);
    ASSERT_TRUE(a.files().contains(id));
    for (const DatFileEntryField& f : fields) {
      SCOPED_TRACE(f.name);
      const std::string key(f.name);
      ASSERT_TRUE(row.contains(key));
      // A Key field only has to be present in the row; the others must equal, as numbers, what the
      // library read from the archive.
      if (f.role != EntryFieldRole::Key) {
        EXPECT_EQ(row.at(key), a.files().at(id).*f.member);
      }
    }
  }

  const auto folder = dir_ / "properties";
  ASSERT_EQ(cli({"extract", original.string(), folder.string()}).exit_code, 0);
  const auto rebuilt = dir_ / "properties-rebuilt.dat";
  const ProcessResult build = cli({"build", folder.string(), rebuilt.string()});
  ASSERT_EQ(build.exit_code, 0) << build.err;
  const DatDatabase b = open_or_fail(rebuilt);
  ASSERT_EQ(b.files().size(), a.files().size());
  for (const auto& [id, e] : a.files()) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(b.files().contains(id));
    EXPECT_EQ(b.files().at(id).is_compressed(), e.is_compressed());
    for (const DatFileEntryField& f : fields) {
      // Only Property fields are compared one by one, so that a failure names the field and the
      // file.
      if (f.role == EntryFieldRole::Property) {
        EXPECT_EQ(b.files().at(id).*f.member, e.*f.member) << f.name;
      }
    }
  }
  // Stricter than the loop above, as it covers layout too. EXPECT_TRUE around the comparison keeps
  // a failure from printing both archives.
  EXPECT_TRUE(read_whole_file(rebuilt) == read_whole_file(original)) << "the same archive, byte for byte";
}

// Changes an extracted folder in three ways at once (leftovers, one file removed, one added) and
// checks that build reports each and that nothing else in the archive changes.
TEST_F(CliTest, BuildAddsNewFilesDropsDeletedOnesAndIgnoresLeftovers) {
  const auto folder = dir_ / "mod";
  ASSERT_EQ(cli({"extract", archive_.string(), folder.string()}).exit_code, 0);
  for (const char* leftover : {"mod/.DS_Store", "mod/13/13000001.bin~", "mod/06/.06000010.bin.swp",
                               "mod/06/06000011.bin.orig", "mod/13/13000002.bak"}) {
    dir_.write_file(leftover, bytes_of("leftover"));
  }
  std::filesystem::create_directories(folder / ".git");
  // The .git folder counts as one ignored entry whatever it holds; with the five names above that
  // makes the 6 in the message below.
  dir_.write_file("mod/.git/HEAD", bytes_of("ref"));
  std::filesystem::remove(extracted_path(folder, kOtherTypeFile));
  // A long run of one byte compresses well, so a new file without an index entry must come out
  // compressed.
  const Bytes added = bytes_from(std::string(3000, 'a'));
  dir_.write_file("mod/06/06000077.bin", added);

  const auto rebuilt = dir_ / "rebuilt.dat";
  const ProcessResult build = cli({"build", folder.string(), rebuilt.string()});
  ASSERT_EQ(build.exit_code, 0) << build.err;
  const std::string index = debug_quote_path(folder / "index.json");
  // The expected text runs to the end of the line, so a second id in the list would fail the test.
  EXPECT_NE(build.err.find("fenwhistle-dat: warning: adding 1 file that " + index + " does not list: 0x06000077\n"),
            std::string::npos)
      << build.err;
  EXPECT_NE(build.err.find("fenwhistle-dat: warning: dropping 1 file that " + index +
                           " lists but the folder lacks: 0x0A0000FF\n"),
            std::string::npos)
      << build.err;
  EXPECT_NE(build.err.find("fenwhistle-dat: ignoring 6 hidden or backup files: "), std::string::npos) << build.err;

  const DatDatabase dat = open_or_fail(rebuilt);
  EXPECT_TRUE(dat.files().at(0x06000077).is_compressed()) << "a new file is compressed where that is smaller";
  EXPECT_EQ(dat.get_file(0x06000077).value(), added);
  const ProcessResult diff = cli({"diff", archive_.string(), rebuilt.string()});
  EXPECT_EQ(diff.exit_code, 1) << diff.err;
  EXPECT_EQ(lines_starting(diff.out, "only in A  0x0A0000FF").size(), 1U) << diff.out;
  EXPECT_EQ(lines_starting(diff.out, "only in B  0x06000077").size(), 1U) << diff.out;
  // The two zeros are the point: files that were not touched keep both their entry fields and
  // their content.
  EXPECT_EQ(last_line(diff.out),
            "2 differences: 1 only in A, 1 only in B, 0 with different entry fields, 0 with different content")
      << "every other file keeps its fields and bytes";

  // The same folder with --strict: the message comes without 'warning:', the build fails and no
  // archive is left.
  const ProcessResult strict = cli({"build", folder.string(), (dir_ / "strict.dat").string(), "--strict"});
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_NE(strict.err.find("fenwhistle-dat: adding 1 file that "), std::string::npos) << strict.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "strict.dat"));
}

// Builds one folder under each compression choice and compares which files come out compressed,
// while contents and the other flag bits must stay the same in every case.
TEST_F(CliTest, BuildCompressionAndBlockSizeOptions) {
  const auto folder = dir_ / "files";
  ASSERT_EQ(cli({"extract", archive_.string(), folder.string()}).exit_code, 0);
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::set<std::uint32_t> compressed;
    std::uint32_t block_size;
  };
  // Each case holds the extra arguments, the ids expected to be compressed and the block size. The
  // empty set in the auto case is not compared; its expectation is worked out further down.
  const std::vector<Case> cases = {
      {"as the index says", {}, {kRegionB, kRegionC, kCompressedFile}, 1024},
      {"none", {"--compress", "none"}, {}, 1024},
      {"all", {"--compress", "all", "--block-size", "512"},
       {kRegionA, kRegionB, kRegionC, kPlainFile, kCompressedFile, kOtherTypeFile}, 512},
      // Compressed exactly where that is smaller (checked below).
      {"auto", {"--compress", "auto"}, {}, 1024},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets an output name of its own, because build refuses to replace an existing file.
    const auto out = dir_ / ("built" + std::to_string(n++) + ".dat");
    std::vector<std::string> args = {"build", folder.string(), out.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProcessResult run = cli(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const DatDatabase dat = open_or_fail(out);
    EXPECT_EQ(dat.header().block_size, c.block_size);
    std::set<std::uint32_t> compressed;
    for (const auto& [id, e] : dat.files()) {
      if (e.is_compressed()) compressed.insert(id);
      EXPECT_EQ(dat.get_file(id).value(), file(id).data) << id;
      // Bit 0 is the compressed bit, which --compress is meant to change, so it is masked out
      // before the comparison with the fixture.
      EXPECT_EQ(e.bit_flags & ~1U, file(id).properties.bit_flags) << "other flag bits kept";
    }
    if (std::string(c.name) == "auto") {
      std::set<std::uint32_t> smaller;
      for (const ArchiveFile& f : files_) {
        // Strictly smaller: a file that compresses to its own size is expected to stay plain.
        if (compress_lrs(f.data).size() < f.data.size()) smaller.insert(f.id);
      }
      EXPECT_EQ(compressed, smaller);
      // Together with the next check this pins one file on each side, so two wrongly empty sets
      // could not pass as equal.
      EXPECT_TRUE(compressed.contains(kCompressedFile));
      EXPECT_FALSE(compressed.contains(kOtherTypeFile)) << "an empty file only grows";
    } else {
      EXPECT_EQ(compressed, c.compressed);
    }
  }
  // Option values that are not accepted give exit code 2, unlike the 1 of a build that is refused
  // because of its files.
  EXPECT_EQ(cli({"build", folder.string(), (dir_ / "x.dat").string(), "--block-size", "4"}).exit_code, 2);
  EXPECT_EQ(cli({"build", folder.string(), (dir_ / "x.dat").string(), "--compress", "some"}).exit_code, 2);
}

// Covers the existing output file, names that do not fit the folder layout, and a listed file that
// is gone. The parts share one folder, so each stray file has to be removed before the next case.
TEST_F(CliTest, BuildNeverReplacesWithoutForceAndRefusesStrayNames) {
  const auto folder = dir_ / "files";
  ASSERT_EQ(cli({"extract", archive_.string(), folder.string()}).exit_code, 0);
  const auto out = dir_.write_file("taken.dat", bytes_of("keep me"));
  const ProcessResult refused = cli({"build", folder.string(), out.string()});
  EXPECT_EQ(refused.exit_code, 1);
  // Compared as a whole, so any additional output on stderr fails the test.
  EXPECT_EQ(refused.err, "fenwhistle-dat: " + debug_quote_path(out) +
                             " already exists; not replacing it (use --force to replace it)\n");
  EXPECT_EQ(text_of(read_whole_file(out)), "keep me");
  const ProcessResult forced = cli({"build", folder.string(), out.string(), "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  // The old content was plain text, so opening the file as an archive with the full file count
  // shows that --force really replaced it.
  EXPECT_EQ(open_or_fail(out).files().size(), files_.size());

  struct Case {
    const char* name;
    std::string stray;  // relative to the folder
    std::string named;  // what the error names, relative to the folder
    std::string message;
  };
  // The offending path is not always the file itself: for misc/13000001.bin the error names the
  // folder misc. In the case with another type's id, 06000001 has type 0x06 but lies in folder 13.
  const std::vector<Case> cases = {
      {"seven digits", "13/1300001.bin", "13/1300001.bin", "is not a file named <8 hex digits>.bin"},
      {"other extension", "13/13000009.txt", "13/13000009.txt", "is not a file named <8 hex digits>.bin"},
      {"not hex", "13/1300000G.bin", "13/1300000G.bin", "is not a file named <8 hex digits>.bin"},
      {"id of another type", "13/06000001.bin", "13/06000001.bin", ": id 0x06000001 is not of type 0x13, the folder it is in"},
      {"folder not a type", "misc/13000001.bin", "misc", "does not belong in the folder"},
      {"file beside the folders", "notes.txt", "notes.txt", "does not belong in the folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed for misc, which extraction did not create; for the other cases the folder is already
    // there.
    std::filesystem::create_directories((folder / c.stray).parent_path());
    dir_.write_file((std::filesystem::path("files") / c.stray).string(), bytes_of("x"));
    const auto target = dir_ / "refused.dat";
    const ProcessResult run = cli({"build", folder.string(), target.string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(debug_quote_path(folder / c.named)), std::string::npos) << "names the file: " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(target));
    // Removes what the error named, so for misc the whole folder goes. A leftover would make the
    // next case fail for the wrong reason.
    std::filesystem::remove_all(folder / c.named);
  }
  // An index that lists a file the folder lacks: the file is dropped, and said so (an error with --strict).
  std::filesystem::remove(extracted_path(folder, kPlainFile));
  // With --strict the listed but absent file stops the build before an archive appears; the run
  // after it, without the option, succeeds and leaves the file out.
  const ProcessResult strict = cli({"build", folder.string(), (dir_ / "strict.dat").string(), "--strict"});
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_NE(strict.err.find("dropping 1 file that " + debug_quote_path(folder / "index.json") +
                            " lists but the folder lacks: 0x06000010"),
            std::string::npos)
      << strict.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "strict.dat"));
  const ProcessResult lacking = cli({"build", folder.string(), (dir_ / "lacking.dat").string()});
  EXPECT_EQ(lacking.exit_code, 0) << lacking.err;
  EXPECT_NE(lacking.err.find("warning: dropping 1 file that "), std::string::npos) << lacking.err;
  EXPECT_FALSE(open_or_fail(dir_ / "lacking.dat").files().contains(kPlainFile));
  // Runs last, so it covers the refused, the forced and the successful builds above: none may
  // leave a file with '.build.' in its name next to the output.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(e.path().filename().string().find(".build."), std::string::npos) << "temporary file left: " << e.path();
  }
}

}  // namespace
}  // namespace fenwhistle_dat::testing
