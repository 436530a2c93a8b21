// extract: the files, the refusals, damage met on the way and index.json.

#include "fenwhistle_dat/format.hpp"

#include "cli_harness.hpp"

namespace fenwhistle_dat::testing {
namespace {

// Runs extract into fresh, filled and partly filled folders, and checks the files written, the
// index.json beside them and the messages on stderr. Expected contents come from the fixture's
// file list, so decompression is checked along with writing. Two tests overwrite parts of the
// archive to show that one bad file does not stop the others and that long runs of messages are
// cut off and counted. The last test follows the whole circle: extract, extract one type again,
// build, then diff against the original archive.
TEST_F(CliTest, ExtractWritesEveryFileDecompressedAndNeverOverwritesUnlessForced) {
  // Neither folder level exists yet, so the first run has to create both.
  const auto out = dir_ / "out" / "nested";
  const ProcessResult first = cli({"extract", archive_.string(), out.string()});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err.find('\r'), std::string::npos) << "no progress bar when stderr is not a terminal";
  EXPECT_EQ(regular_files_under(out), files_.size() + 1) << "every file and index.json";
  for (const ArchiveFile& f : files_) {
    SCOPED_TRACE(f.id);
    EXPECT_EQ(read_whole_file(extracted_path(out, f.id)), f.data);
  }

  const auto marked = extracted_path(out, kRegionB);
  // This is the same file as marked, changed as a user might change it. Its text shows after each
  // later run whether the tool replaced it.
  dir_.write_file("out/nested/13/13000002.bin", bytes_of("user's edit"));
  const Bytes index_before = read_whole_file(out / "index.json");
  const ProcessResult again = cli({"extract", archive_.string(), out.string()});
  EXPECT_EQ(again.exit_code, 1);
  // The count of 7 is the six files plus index.json.
  EXPECT_EQ(again.err, "fenwhistle-dat: " + debug_quote_path(out) +
                           " already holds 7 files; not extracting into it (--force replaces them, --skip-existing "
                           "keeps them)\n")
      << "one refusal line, before anything is written";
  EXPECT_EQ(text_of(read_whole_file(marked)), "user's edit");
  EXPECT_EQ(read_whole_file(out / "index.json"), index_before);

  // Removing one file leaves a gap, so the next run has something to keep and something to write.
  std::filesystem::remove(extracted_path(out, kPlainFile));
  const ProcessResult kept = cli({"extract", archive_.string(), out.string(), "--skip-existing"});
  EXPECT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_EQ(text_of(read_whole_file(marked)), "user's edit") << "--skip-existing keeps what is there";
  EXPECT_EQ(read_whole_file(extracted_path(out, kPlainFile)), file(kPlainFile).data) << "and extracts the rest";
  // One of six was written and the other five kept. The count covers the archive's files only, as
  // index.json was there too and is not among the five.
  EXPECT_NE(kept.err.find("extracted 1 of 6 files to " + debug_quote_path(out) + "; kept 5 existing files"),
            std::string::npos)
      << kept.err;
  EXPECT_EQ(cli({"extract", archive_.string(), out.string(), "--skip-existing", "--force"}).exit_code, 2)
      << "the two choices exclude each other";

  const ProcessResult forced = cli({"extract", archive_.string(), out.string(), "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(read_whole_file(marked), file(kRegionB).data);
  // The total is the same as after the first run, so replacing files added nothing to the folder.
  EXPECT_EQ(regular_files_under(out), files_.size() + 1) << "no temporary files left behind";
}

TEST_F(CliTest, ExtractShowsAProgressBarWhenStderrIsATerminal) {
  if (!std::filesystem::exists(kScript)) GTEST_SKIP() << "no script(1) to give the tool a terminal";
  const auto out = dir_ / "on-a-terminal";
  const ProcessResult run = cli_on_terminal({"extract", archive_.string(), out.string()});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The bar is looked for in the captured standard output: script(1) passes on what the tool
  // writes to its terminal, stderr included.
  EXPECT_NE(run.out.find("extracting ["), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("100% 6/6"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find('\r'), std::string::npos) << "the bar redraws its line";
  EXPECT_EQ(regular_files_under(out), files_.size() + 1);
}

TEST_F(CliTest, ExtractOfOneTypeWritesOnlyThatType) {
  const auto out = dir_ / "regions";
  const ProcessResult run = cli({"extract", archive_.string(), out.string(), "--type", "0x13"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(regular_files_under(out), 4U) << "three Regions and index.json";
  EXPECT_TRUE(std::filesystem::is_directory(out / "13"));
  // Types that were not asked for leave no trace, not even an empty folder.
  EXPECT_FALSE(std::filesystem::exists(out / "06"));
}

TEST_F(CliTest, ExtractReportsAFileThatCannotBeFetchedAndExtractsTheRest) {
  // Block size 4096 keeps each directory node inside one block, so the entry's bytes are contiguous.
  const ArchiveOptions options{.block_size = 4096};
  auto image = build_archive(files_, options);
  ASSERT_TRUE(image.has_value());
  const auto intact = write_fixture(dir_, "intact.dat", files_, options);
  const DatFileEntry entry = open_or_fail(intact).files().at(kPlainFile);
  // The image and the file on disk are built from the same input, so an entry read from one can be
  // located in the other. A result of 0 means it was not found.
  const std::size_t at = find_entry(*image, entry);
  ASSERT_NE(at, 0U);
  // Point the entry's data past the end of the archive.
  const Bytes far = LeBytes().u32(0x7FFFF000).take();
  // The offset field lies 8 bytes into the entry, and the new value goes in as four little-endian
  // bytes.
  std::copy(far.begin(), far.end(), image->begin() + static_cast<std::ptrdiff_t>(at + 8));
  const auto damaged = dir_.write_file("damaged.dat", *image);
  const auto fetch_error = open_or_fail(damaged).get_file(kPlainFile);
  ASSERT_FALSE(fetch_error.has_value());

  const auto out = dir_ / "partial";
  const ProcessResult run = cli({"extract", damaged.string(), out.string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("0x06000010"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("fenwhistle-dat: " + error_message(fetch_error.error(), damaged, kPlainFile) + "\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("1 failed"), std::string::npos) << run.err;
  // A failed fetch must not leave an empty or partial file that could pass for an extracted one.
  EXPECT_FALSE(std::filesystem::exists(extracted_path(out, kPlainFile)));
  // Six files less the failed one, plus index.json, make six again.
  EXPECT_EQ(regular_files_under(out), files_.size()) << "every file but one, and index.json";
  for (const ArchiveFile& f : files_) {
    if (f.id != kPlainFile) {
      EXPECT_EQ(read_whole_file(extracted_path(out, f.id)), f.data) << f.id;
    }
  }
}

TEST_F(CliTest, ExtractShowsTheFirstFewLinesOfEachKindAndCountsTheRest) {
  // 30 files whose entries point past the end (each warned about and failing) and 25 whose chains
  // are cut short after the first of their three blocks (each warned about and extracted as read).
  constexpr std::size_t kShownLines = 20;  // the tool's cap on each kind of line
  // The two groups differ in size so that their totals cannot be confused: 55 warnings in all, but
  // only 30 errors. Both exceed the cap of 20, so each kind needs its own closing line.
  constexpr std::uint32_t kFailing = 30;
  constexpr std::uint32_t kShort = 25;
  constexpr std::uint32_t block = 512;
  std::vector<ArchiveFile> files;
  for (std::uint32_t i = 0; i < kFailing + kShort; ++i) files.push_back({.id = 0x06000100 + i, .data = patterned_bytes(1500)});
  const ArchiveOptions options{.block_size = block};
  auto image = build_archive(files, options);
  ASSERT_TRUE(image.has_value());
  const auto intact = write_fixture(dir_, "intact.dat", files, options);
  const DatDatabase before = open_or_fail(intact);
  for (std::uint32_t i = 0; i < kFailing + kShort; ++i) {
    const DatFileEntry e = before.files().at(0x06000100 + i);
    // The first 30 files get an entry offset past the end, which makes the fetch fail. The other
    // 25 have the link of their first block zeroed, which damages the chain but still lets bytes
    // be read.
    if (i < kFailing) {
      const std::size_t at = find_entry(*image, e);
      ASSERT_NE(at, 0U) << i;
      set_u32(*image, at + 8, 0x7FFFFF00);
    } else {
      set_u32(*image, e.offset, 0);
    }
  }
  const auto damaged = dir_.write_file("damaged.dat", *image);
  const DatDatabase dat = open_or_fail(damaged);
  std::vector<std::string> error_lines;
  for (std::uint32_t i = 0; i < kFailing; ++i) {
    const auto fetched = dat.get_file(0x06000100 + i);
    ASSERT_FALSE(fetched.has_value()) << i;
    error_lines.push_back("fenwhistle-dat: " + error_message(fetched.error(), damaged, 0x06000100 + i));
  }

  const auto out = dir_ / "out";
  const ProcessResult run = cli({"extract", damaged.string(), out.string()});
  EXPECT_EQ(run.exit_code, 1);
  const std::vector<std::string> warnings = lines_starting(run.err, "fenwhistle-dat: warning: file ");
  EXPECT_EQ(warnings.size(), kShownLines) << run.err;
  std::size_t errors_shown = 0;
  // Adds up matches over all 30 possible lines, so the test fixes how many errors are shown but
  // not which ones.
  for (const std::string& line : error_lines) errors_shown += lines_starting(run.err, line).size();
  EXPECT_EQ(errors_shown, kShownLines) << run.err;
  // Failing files are warned about as well as reported as errors, so both groups count here: 30 +
  // 25 = 55, of which 35 are not shown. For errors it is 30 - 20 = 10.
  const std::uint64_t all_warnings = kFailing + kShort;
  EXPECT_EQ(lines_starting(run.err, "fenwhistle-dat: warning: " + std::to_string(all_warnings - 20) +
                                        " more warnings not shown (" + std::to_string(all_warnings) + " in all)")
                .size(),
            1U)
      << run.err;
  EXPECT_EQ(lines_starting(run.err, "fenwhistle-dat: " + std::to_string(kFailing - 20) + " more errors not shown (" +
                                        std::to_string(kFailing) + " in all)")
                .size(),
            1U)
      << run.err;
  // The final newline is dropped first, otherwise the search for the last line break would find it
  // and leave an empty line.
  const std::string trimmed = run.err.substr(0, run.err.size() - 1);
  EXPECT_EQ(trimmed.substr(trimmed.rfind('\n') + 1), "fenwhistle-dat: extracted " + std::to_string(kShort) + " of " +
                                       std::to_string(kFailing + kShort) + " files to " + debug_quote_path(out) + "; " +
                                       std::to_string(kFailing) + " failed; " + std::to_string(kShort) +
                                       " damaged files extracted as read");
  // 20 warnings and their closing line, 20 errors and theirs, then the summary: 43 lines, with no
  // room for anything else on stderr.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 20 + 1 + 20 + 1 + 1) << run.err;
}

TEST_F(CliTest, ExtractWritesAnIndexOfTheHeaderAndEveryEntry) {
  const auto out = dir_ / "indexed";
  ASSERT_EQ(cli({"extract", archive_.string(), out.string()}).exit_code, 0);
  const DatDatabase dat = open_or_fail(archive_);
  const json index = json::parse(text_of(read_whole_file(out / "index.json")));
  EXPECT_EQ(index.at("header").at("block_size"), dat.header().block_size);
  EXPECT_EQ(index.at("header").at("file_size"), dat.header().file_size);
  // The size is checked before the loop, because the loop looks up only ids that the index lists
  // and would not notice one left out.
  ASSERT_EQ(index.at("files").size(), files_.size());
  std::vector<std::string> ids;
  for (const json& f : index.at("files")) {
    ids.push_back(f.at("id"));
    const std::uint32_t id = static_cast<std::uint32_t>(std::stoul(f.at("id").get<std::string>(), nullptr, 16));
    SCOPED_TRACE(id);
    const DatFileEntry& e = dat.files().at(id);
    EXPECT_EQ(f.at("bit_flags"), e.bit_flags);
    EXPECT_EQ(f.at("timestamp"), e.timestamp);
    EXPECT_EQ(f.at("version"), e.version);
    EXPECT_EQ(f.at("compressed"), e.is_compressed());
  }
  // The ids are compared as text. They are written with a fixed number of hexadecimal digits, so
  // this order is also the numeric one.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(ids.front(), "0x06000010");
}

TEST_F(CliTest, ExtractOneTypeOverAFullExtractMergesTheIndexAndBuildGivesBackTheArchive) {
  const auto folder = dir_ / "mod";
  ASSERT_EQ(cli({"extract", archive_.string(), folder.string()}).exit_code, 0);
  // The folder is already filled, so --force is needed to extract into it again. The type is given
  // here without the 0x used earlier, and both forms are accepted.
  const ProcessResult regions = cli({"extract", archive_.string(), folder.string(), "--type", "13", "--force"});
  ASSERT_EQ(regions.exit_code, 0) << regions.err;
  EXPECT_NE(regions.err.find("; merged into " + debug_quote_path(folder / "index.json")), std::string::npos)
      << regions.err;
  // Had the second run written an index of its own three Regions only, the build below would lack
  // the entries of the other files.
  EXPECT_EQ(json::parse(text_of(read_whole_file(folder / "index.json"))).at("files").size(), files_.size())
      << "the other types' entries are still there";

  const auto rebuilt = dir_ / "rebuilt.dat";
  const ProcessResult build = cli({"build", folder.string(), rebuilt.string()});
  ASSERT_EQ(build.exit_code, 0) << build.err;
  EXPECT_EQ(build.err.find("warning"), std::string::npos) << build.err;
  // Diff compares entries as well as content, so a timestamp or flag lost on the way through the
  // folder would show here even if every file's bytes came back.
  const ProcessResult diff = cli({"diff", archive_.string(), rebuilt.string()});
  EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;
  EXPECT_EQ(last_line(diff.out), "identical: 6 files, entries and content compared");
}

}  // namespace
}  // namespace fenwhistle_dat::testing
