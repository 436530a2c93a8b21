// Damage met while reading files: named, the bytes as read still written, the exit status saying so.

#include "fenwhistle_dat/fetch_report.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/header_fit.hpp"
#include "fenwhistle_dat/survey.hpp"

#include "cli_harness.hpp"

namespace fenwhistle_dat::testing {
namespace {

// Runs the command-line tool on archives whose bytes were changed after building, and checks what
// it prints, what it writes and how it exits. Each test builds a sound archive, finds the
// positions to overwrite, saves a changed copy and opens that copy through the library. The
// library's own fetch report or header check then supplies the expected warning text, so tool and
// library are held to the same account. The damage moves from block links, through directory
// entries, to header fields.
TEST_F(CliTest, DamagedFilesAreNamedTheirBytesStillWrittenAndTheExitStatusSaysSo) {
  // A chain whose first link is zeroed: the fetch reads on contiguously and reports it.
  const Bytes region = pack_region(fixture_regions().at(kRegionA));
  const std::vector<ArchiveFile> files = {{.id = 0x06000001, .data = patterned_bytes(9000)},
                                          {.id = kRegionA, .data = region},
                                          {.id = kRegionC, .data = pack_region(fixture_regions().at(kRegionC))},
                                          {.id = 0x06000002, .data = patterned_bytes(700)}};
  const ArchiveOptions options{.block_size = 512};
  // The sound copy is written first because the offsets to overwrite can only be looked up in an
  // archive whose directory and links are intact.
  const auto intact = write_fixture(dir_, "intact.dat", files, options);
  Bytes image = read_whole_file(intact);
  {
    const DatDatabase d = open_or_fail(intact);
    // An entry's offset is where its first block starts, and that block opens with the link to the
    // next one, so writing there zeroes the link and leaves the file's data alone.
    set_u32(image, d.files().at(0x06000001).offset, 0);
    set_u32(image, d.files().at(kRegionA).offset, 0);
  }
  const auto damaged = dir_.write_file("zeroed-links.dat", image);
  const DatDatabase dat = open_or_fail(damaged);
  // Fetches one file through the library and builds the exact line the tool must print, newline
  // included. It also checks that the fetch succeeds while reporting damage, since the commands
  // below are expected to write these bytes, not to refuse them.
  auto warning_for = [&](std::uint32_t id) {
    Bytes out;
    FetchReport report;
    EXPECT_TRUE(dat.get_file(id, out, &report).has_value());
    EXPECT_TRUE(report.damaged()) << bare_hex(id);
    return "fenwhistle-dat: warning: file 0x" + bare_hex(id) + " in " + debug_quote_path(damaged) + " is damaged: " + report.describe() + "\n";
  };
  const std::string plain_warning = warning_for(0x06000001);
  const std::string region_warning = warning_for(kRegionA);

  // Nothing but the warning may reach stderr here, so the whole stream is compared. The commands
  // below read several files and are searched for the line instead.
  const ProcessResult cat = cli({"cat", damaged.string(), "06000001"});
  EXPECT_EQ(cat.exit_code, 1);
  EXPECT_EQ(cat.err, plain_warning);
  EXPECT_EQ(bytes_from(cat.out), dat.get_file(0x06000001).value()) << "the bytes as read, in full";

  const auto out = dir_ / "out";
  const ProcessResult extract = cli({"extract", damaged.string(), out.string()});
  EXPECT_EQ(extract.exit_code, 1);
  // Two of the four files had a link zeroed, so two warnings are due. A third would mean that a
  // sound file was blamed.
  EXPECT_EQ(lines_starting(extract.err, "fenwhistle-dat: warning: ").size(), 2U) << extract.err;
  EXPECT_NE(extract.err.find(plain_warning), std::string::npos) << extract.err;
  EXPECT_NE(extract.err.find("; 2 damaged files extracted as read"), std::string::npos) << extract.err;
  EXPECT_EQ(read_whole_file(extracted_path(out, 0x06000001)), dat.get_file(0x06000001).value());
  EXPECT_EQ(read_whole_file(extracted_path(out, 0x06000002)), patterned_bytes(700));

  const ProcessResult regions = cli({"region", damaged.string()});
  EXPECT_EQ(regions.exit_code, 1);
  EXPECT_NE(regions.err.find(region_warning), std::string::npos) << regions.err;

  const ProcessResult survey = cli({"survey", damaged.string()});
  EXPECT_EQ(survey.exit_code, 1) << "a damaged Region is counted as read, and the status says so: " << survey.err;
  // The expected report comes from the same damaged archive, not the intact one, so damage may
  // change the exit status and stderr but not the form of the report.
  EXPECT_EQ(survey.out, format_report(survey_archive(dat))) << "the report is still the check's";
  EXPECT_NE(survey.err.find(region_warning), std::string::npos) << survey.err;

  EXPECT_EQ(cli({"cat", archive_.string(), "06000010"}).err, "") << "a sound file draws no warning";
}

TEST_F(CliTest, EachKindOfDamageMakesCatAndExtractWarnNamingTheIdAndExit1) {
  constexpr std::uint32_t kHit = 0x06000001;
  constexpr std::uint32_t block = 512;
  // The part of a block left for file data once its link is taken off. The chain cut short below
  // relies on it: one block read leaves the entry's size minus this many bytes.
  constexpr std::uint32_t payload = block - format::kBlockLinkSize;
  // Contiguous blocks: kHit's second block starts one block after its first.
  const std::vector<ArchiveFile> files = {{.id = kHit, .data = patterned_bytes(3000)},
                                          {.id = 0x06000002, .data = patterned_bytes(700)}};
  const ArchiveOptions options{.block_size = block};
  // Built in memory as well as on disk from the same files and options. Entry positions found
  // through the opened file are applied to this image, so the two calls must keep matching
  // arguments.
  auto built = build_archive(files, options);
  ASSERT_TRUE(built.has_value());
  const auto intact = write_fixture(dir_, "intact.dat", files, options);
  const DatDatabase before = open_or_fail(intact);
  const DatFileEntry entry = before.files().at(kHit);
  const std::size_t entry_at = find_entry(*built, entry);
  // Zero is the answer for an entry that was not found. Going on with it would overwrite bytes
  // near the start of the image instead of the entry.
  ASSERT_NE(entry_at, 0U);
  ASSERT_FALSE(before.node_ranges().empty());
  const std::uint32_t node = static_cast<std::uint32_t>(before.node_ranges().front().start);
  // A node at 0 would make the second case the same damage as the first, an entry offset of 0.
  ASSERT_NE(node, 0U);

  // One kind of damage: how to put it into a fresh image, and the sign in the library's report
  // that this kind, and not some other, was met.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::function<bool(const FetchReport&)> met;  // what the library must say it met
  };
  // The entry's offset field lies 8 bytes into the entry, hence entry_at + 8; the other cases
  // overwrite block links. With 3000 bytes in 512-byte blocks the chain is at least six blocks
  // long, so a second block with a link of its own exists. A link to entry.offset + 100 lands
  // inside the first block and counts as rereading, while one to entry.offset hits a block start
  // and counts as a loop.
  const std::vector<Case> cases = {
      {"entry offset 0", [&](Bytes& im) { set_u32(im, entry_at + 8, 0); },
       [](const FetchReport& r) { return r.leading_bytes_at == 0U; }},
      {"entry offset inside a directory node", [&](Bytes& im) { set_u32(im, entry_at + 8, node); },
       [](const FetchReport& r) { return r.node_at.has_value(); }},
      {"a link back into the chain's own bytes",
       [&](Bytes& im) { set_u32(im, entry.offset + block, entry.offset + 100); },
       [](const FetchReport& r) { return r.reread_at.has_value(); }},
      {"a link past the end", [&](Bytes& im) { set_u32(im, entry.offset, 0x7FFFFF00); },
       [](const FetchReport& r) { return r.past_end_at == 0x7FFFFF00U; }},
      {"links looping to the first block", [&](Bytes& im) { set_u32(im, entry.offset + block, entry.offset); },
       [](const FetchReport& r) { return r.links_loop; }},
      {"a chain cut short", [&](Bytes& im) { set_u32(im, entry.offset, 0); },
       [&](const FetchReport& r) { return r.missing_at_chain_end == entry.size - payload; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so damage does not pile up from one case to the next.
    Bytes image = *built;
    c.damage(image);
    const auto damaged = dir_.write_file("damaged.dat", image);
    const DatDatabase dat = open_or_fail(damaged);
    Bytes expected_bytes;
    FetchReport report;
    // The fetch may succeed or fail depending on the damage. The report is read in both outcomes,
    // and the result decides which output is expected from the tool below.
    const auto fetched = dat.get_file(kHit, expected_bytes, &report);
    // A failed assertion here ends the whole test, not just this case: without the intended damage
    // the later checks would prove nothing.
    ASSERT_TRUE(c.met(report)) << "the fixture shows the damage: " << report.describe();
    const std::string warning =
        "fenwhistle-dat: warning: file 0x06000001 in " + debug_quote_path(damaged) + " is damaged: " + report.describe();

    const ProcessResult cat = cli({"cat", damaged.string(), "06000001"});
    EXPECT_EQ(cat.exit_code, 1) << cat.err;
    // Comparing with a list of one full line checks two things at once: the warning appears once,
    // and nothing follows it on its line.
    EXPECT_EQ(lines_starting(cat.err, warning), std::vector<std::string>{warning}) << cat.err;
    if (fetched) {
      EXPECT_EQ(cat.err, warning + "\n");
      EXPECT_EQ(bytes_from(cat.out), expected_bytes) << "the bytes the reading rules give, in full";
    } else {
      // A file that cannot be fetched gets two lines, first the warning about the damage and then
      // the error that stopped the read.
      EXPECT_EQ(cat.err, warning + "\nfenwhistle-dat: " + error_message(fetched.error(), damaged, kHit) + "\n");
    }
    const ProcessResult raw = cli({"cat", damaged.string(), "06000001", "--raw"});
    EXPECT_EQ(raw.exit_code, 1) << "the stored bytes are as damaged: " << raw.err;
    EXPECT_EQ(lines_starting(raw.err, warning).size(), 1U) << raw.err;

    const auto out = dir_ / "out";
    // Extract refuses a folder that already holds files, so what the previous case wrote has to go
    // first.
    std::filesystem::remove_all(out);
    const ProcessResult extract = cli({"extract", damaged.string(), out.string()});
    EXPECT_EQ(extract.exit_code, 1) << extract.err;
    EXPECT_EQ(lines_starting(extract.err, warning).size(), 1U) << extract.err;
    if (fetched) {
      EXPECT_EQ(read_whole_file(extracted_path(out, kHit)), expected_bytes);
      EXPECT_NE(extract.err.find("; 1 damaged file extracted as read"), std::string::npos) << extract.err;
    } else {
      EXPECT_NE(extract.err.find("; 1 failed"), std::string::npos) << extract.err;
    }
    EXPECT_EQ(read_whole_file(extracted_path(out, 0x06000002)), patterned_bytes(700)) << "the sound file as it is";
  }
}

TEST_F(CliTest, EveryCommandThatReadsTheDirectoryWarnsWhenTheHeaderCannotDescribeTheFile) {
  const Bytes whole = read_whole_file(archive_);
  struct Misfit {
    const char* name;
    // Used as a byte offset into the whole image, where a 32-bit value is overwritten.
    std::size_t field;  // the header field's position in the archive
    std::uint32_t value;
  };
  // One more than the file's length is the smallest block size that is larger than the file, so
  // the second case sits right at the limit.
  const std::vector<Misfit> misfits = {
      // Zeros there: the root reads as a leaf with no entries, and the archive as empty.
      {"root node inside the leading bytes", 352, 40},
      {"block size larger than the file", 324, static_cast<std::uint32_t>(whole.size() + 1)},
  };
  struct Command {
    std::vector<std::string> args;  // the archive goes after the first
    int exit_code;
  };
  const auto out = dir_ / "out";
  // Listing commands still succeed on a header that does not fit, while those that go on to read
  // or write file contents exit 1. The path is inserted after the command name, so {"extract",
  // out} runs as extract, archive, out.
  const std::vector<Command> commands = {
      {{"info"}, 0},           {{"ls"}, 0},      {{"extract", out.string()}, 1},
      {{"region"}, 1},         {{"survey"}, 1},  {{"cat", "13000001"}, 1},
  };
  for (const Misfit& m : misfits) {
    Bytes image = whole;
    set_u32(image, m.field, m.value);
    const auto path = dir_.write_file("misfit.dat", image);
    // Opening must succeed, because the warning under test is about an archive that opens but does
    // not add up. If it fails, the failure is recorded and the other misfit still runs.
    auto dat = DatDatabase::open(path);
    if (!dat) {
      ADD_FAILURE() << m.name << ": the fixture must still open: " << debug_string(dat.error());
      continue;
    }
    const std::vector<HeaderMisfit> found = check_header_fit(dat->header(), dat->archive_length());
    ASSERT_FALSE(found.empty()) << m.name;
    const std::string warning =
        "fenwhistle-dat: warning: " + debug_quote_path(path) + " looks damaged: " + describe_misfits(found);
    for (const Command& c : commands) {
      SCOPED_TRACE(std::string(m.name) + ": " + c.args[0]);
      // Cleared before every command, since extract runs once per misfit into the same folder and
      // would otherwise refuse a folder left filled.
      std::filesystem::remove_all(out);
      std::vector<std::string> args = c.args;
      args.insert(args.begin() + 1, path.string());
      const ProcessResult run = cli(args);
      EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
      EXPECT_TRUE(run.err.starts_with(warning + "\n")) << "the first line, once: " << run.err;
      // The prefix stops after the path, so a second archive warning with other wording would be
      // counted too. Warnings about single files begin with "file 0x" and do not match.
      EXPECT_EQ(lines_starting(run.err, "fenwhistle-dat: warning: " + debug_quote_path(path)).size(), 1U) << run.err;
    }
  }
}

}  // namespace
}  // namespace fenwhistle_dat::testing
