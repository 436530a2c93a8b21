// verify: a clean archive, each kind of damage named, the header's fit and the progress bar.

#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/lrs.hpp"
#include "fenwhistle_dat/reader.hpp"

#include "cli_harness.hpp"
#include "support/archive_builder.hpp"

namespace fenwhistle_dat::testing {
namespace {

// Runs the tool's verify command (and diff once) as a process and compares exit codes, printed
// lines and JSON with values worked out through the library. A test takes the fixture's archive_
// or builds its own, patches bytes where damage is wanted, writes the result under dir_ and passes
// the path to cli. Byte positions for the patches come from opening the undamaged archive first,
// since a damaged one may no longer give them. Throughout, an error finding means exit code 1,
// while warnings alone leave it at 0.
TEST_F(CliTest, VerifyOfACleanArchiveShowsTheHeaderAndExitsZero) {
  const DatDatabase dat = open_or_fail(archive_);
  std::uint64_t stored = 0;
  // Sizes are the stored ones, so a compressed file adds its compressed length, which is what the
  // summary counts too.
  for (const auto& [id, e] : dat.files()) stored += e.size;

  const ProcessResult text = cli({"verify", archive_.string()});
  EXPECT_EQ(text.exit_code, 0) << text.out << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_TRUE(text.out.starts_with("archive " + debug_quote_path(archive_) + ", ")) << text.out;
  EXPECT_EQ(text.out.find("free_head"), std::string::npos) << "the header only with --verbose";
  const ProcessResult verbose = cli({"verify", archive_.string(), "--verbose"});
  EXPECT_EQ(verbose.exit_code, 0);
  EXPECT_NE(verbose.out.find("  free_head       = 0 (0x00000000)\n"), std::string::npos) << "the header as read";
  EXPECT_EQ(last_line(verbose.out), last_line(text.out));
  const ProcessResult quiet = cli({"verify", archive_.string(), "-q"});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.out, "") << "nothing wrong, nothing said";
  EXPECT_EQ(last_line(text.out), "6 files, " + std::to_string(stored) + " bytes checked: 0 errors, 0 warnings");

  const ProcessResult as_json = cli({"verify", archive_.string(), "--format", "json"});
  EXPECT_EQ(as_json.exit_code, 0) << as_json.err;
  const json j = json::parse(as_json.out);
  EXPECT_EQ(j.at("files"), 6);
  EXPECT_EQ(j.at("bytes"), stored);
  EXPECT_EQ(j.at("errors"), 0);
  EXPECT_EQ(j.at("warnings"), 0);
  EXPECT_EQ(j.at("findings"), json::array());
  EXPECT_EQ(j.at("header").at("root_offset"), dat.header().root_offset);
  EXPECT_EQ(j.at("header").at("version_string"), std::string(32, '0'));
}

/// Damaged copies of writer-built archives: an entry's field set to a value, or a block's link.
struct Damage {
  const char* name;
  /// Files to build (block size 4096 keeps each directory node in one block, so entries are whole).
  std::vector<ArchiveFile> files;
  /// Changes the image given the intact archive's directory.
  std::function<void(Bytes&, const DatDatabase&)> apply;
  // Only a prefix, because the rest of the line may hold offsets and counts that depend on the
  // layout.
  const char* line;  // the start of the finding's line
  // 1 for a row whose finding is an error, 0 for a warning; the loop also uses it to tell the two
  // apart.
  int exit_code;
};



// Each row is built twice from the same files and options: in memory as the image to damage, and
// on disk as the intact archive that tells apply where things lie. The offsets fit the image only
// while both builds give the same layout.
TEST_F(CliTest, VerifyFindsAndNamesEachDamage) {
  // 9000 bytes need more than one 4096-byte block, so the first file has a link that can be cut;
  // the third is stored compressed for the LRS row.
  const std::vector<ArchiveFile> plain = {{.id = 0x06000001, .data = patterned_bytes(9000)},
                                          {.id = 0x06000002, .data = patterned_bytes(700)},
                                          {.id = 0x06000003, .data = bytes_from(std::string(6000, 'k')), .compress = true}};
  const Bytes region = pack_region(fixture_regions().at(kRegionA));
  const std::vector<Damage> damages = {
      {"cross-link", plain,
       [](Bytes& im, const DatDatabase& d) {
         // An entry keeps its offset 8 bytes in. File 0x06000002 now starts at the first block of
         // 0x06000001, so two chains claim the same bytes.
         set_u32(im, find_entry(im, d.files().at(0x06000002)) + 8, d.files().at(0x06000001).offset);
       },
       "error cross_link file 0x06000002: bytes ", 1},
      {"short chain", plain, [](Bytes& im, const DatDatabase& d) { set_u32(im, d.files().at(0x06000001).offset, 0); },
       "error chain_short file 0x06000001: the chain ends at the block at offset ", 1},
      {"compressed data ending early", plain,
       [](Bytes& im, const DatDatabase& d) {
         const DatFileEntry e = d.files().at(0x06000003);
         // The size field sits 12 bytes into the entry. Taking 20 off hides the end of the LRS
         // data, while the length declared inside that data stays 6000. The compressed size must
         // be above 20, or the subtraction would wrap.
         set_u32(im, find_entry(im, e) + 12, e.size - 20);
       },
       "error lrs_length file 0x06000003: its LRS data declares 6000 bytes but decodes to ", 1},
      {"compressed data with stored bytes left over",
       {{.id = 0x06000004, .data = [] {
          // Compressed here and not by the writer, so that 8 extra bytes can follow the LRS data
          // within the file's stored size; they are the 8 in the expected line.
          Bytes padded = compress_lrs(bytes_from(std::string(3000, 'p')));
          padded.resize(padded.size() + 8, std::byte{0x33});
          return padded;
        }()}},
       [](Bytes& im, const DatDatabase& d) {
         // Stored plain by the writer, then flagged compressed: its LRS data is followed by 8 bytes.
         const DatFileEntry e = d.files().at(0x06000004);
         // The flags are the entry's first field, so no offset is added; the bits already set are
         // kept.
         set_u32(im, find_entry(im, e), e.bit_flags | format::kCompressedFlag);
       },
       "warning lrs_trailing file 0x06000004: its LRS data decodes to the 3000 bytes it declares with 8 of its ", 0},
      {"duplicate id",
       {{.id = 0x06000001, .data = patterned_bytes(10)}, {.id = 0x06000001, .data = patterned_bytes(20)}},
       [](Bytes&, const DatDatabase&) {}, "warning duplicate_id file 0x06000001: listed 2 times", 0},
      {"undecodable Region",
       {{.id = 0x13000005, .data = Bytes(region.begin(), region.begin() + 64)}, {.id = 0x06000001, .data = patterned_bytes(5)}},
       [](Bytes&, const DatDatabase&) {},
       "error region_undecodable file 0x13000005: the Region record does not decode: the data ends early", 1},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    const ArchiveOptions options{.block_size = 4096};
    auto image = build_archive(d.files, options);
    ASSERT_TRUE(image.has_value());
    const auto intact = write_fixture(dir_, "intact.dat", d.files, options);
    // The database is a temporary that ends with this statement, so it is gone before the intact
    // file is removed.
    d.apply(*image, open_or_fail(intact));
    std::filesystem::remove(intact);
    const auto damaged = dir_.write_file("damaged.dat", *image);

    const ProcessResult run = cli({"verify", damaged.string()});
    EXPECT_EQ(run.exit_code, d.exit_code) << run.out << run.err;
    EXPECT_EQ(lines_starting(run.out, d.line).size(), 1U) << run.out;
    const ProcessResult quiet = cli({"verify", damaged.string(), "--quiet"});
    EXPECT_EQ(quiet.exit_code, d.exit_code);
    // Quiet drops warnings: an error row keeps its one line, a warning row has none.
    EXPECT_EQ(lines_starting(quiet.out, d.line).size(), d.exit_code == 1 ? 1U : 0U) << "the errors alone: " << quiet.out;
    // As many error lines as newlines means that nothing else is printed, not even the summary.
    // For a warning row both counts are 0.
    EXPECT_EQ(lines_starting(quiet.out, "error ").size(), std::count(quiet.out.begin(), quiet.out.end(), '\n'))
        << quiet.out;
    const ProcessResult as_json = cli({"verify", damaged.string(), "--format", "json"});
    EXPECT_EQ(as_json.exit_code, d.exit_code);
    const json j = json::parse(as_json.out);
    EXPECT_EQ(j.at("errors").get<int>() > 0, d.exit_code == 1);
    // Must stop the test here, because indexing an empty const array on the next line is
    // undefined.
    ASSERT_FALSE(j.at("findings").empty());
    EXPECT_TRUE(j.at("findings")[0].at("id").is_string());
  }

  const ProcessResult missing = cli({"verify", (dir_ / "absent.dat").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "fenwhistle-dat: cannot open " + debug_quote_path(dir_ / "absent.dat") +
                             ": No such file or directory\n");
}

TEST_F(CliTest, VerifyShowsADecodeErrorsDebugFormOnlyUnderDebug) {
  const Bytes region = pack_region(fixture_regions().at(kRegionA));
  const Bytes short_region(region.begin(), region.begin() + 64);
  const std::vector<ArchiveFile> region_files = {{.id = 0x13000005, .data = short_region}};
  const auto region_archive = write_fixture(dir_, "region.dat", region_files);
  // The file_size field starts at byte 328 and takes 4 bytes, up to 331. With 330 bytes only two
  // of them exist, so the read fails in that very field.
  const Bytes short_header = counting_bytes(330);
  struct Case {
    const char* name;
    std::filesystem::path archive;
    std::string lead;  // the finding's line up to the error
    std::string plain;
    // Its to_string form is what --debug is expected to print after the lead.
    DecodeError error;  // the error behind the finding, decoded here the way verify decodes it
  };
  const std::vector<Case> cases = {
      {"a Region that does not decode", region_archive,
       "error region_undecodable file 0x13000005: the Region record does not decode: ", "the data ends early",
       [&] {
         Cursor cursor(short_region);
         return Region::unpack(cursor).error();
       }()},
      {"a header that cannot be read", dir_.write_file("short.dat", short_header),
       "error header_unreadable header: the header cannot be read: ",
       "the data ends early, in field 'file_size' of DatHeader", [&] {
         // Skips the bytes before the header, so the cursor starts where the header does and the
         // error names the same field.
         Cursor cursor(std::span<const std::byte>(short_header).subspan(format::kHeaderOffset));
         return read_dat_header(cursor).error();
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult plain = cli({"verify", c.archive.string()});
    EXPECT_EQ(plain.exit_code, 1);
    EXPECT_EQ(lines_starting(plain.out, c.lead), std::vector<std::string>{c.lead + c.plain}) << plain.out;
    ASSERT_NE(to_string(c.error), c.plain) << "the debug form must differ from the plain words to show anything";

    const ProcessResult debug = cli({"verify", c.archive.string(), "--debug"});
    EXPECT_EQ(debug.exit_code, 1);
    std::string unstyled = to_string(c.error);  // the report is data: no bold escapes
    for (const std::string_view escape : {"\x1b[1m", "\x1b[22m"}) {
      // Searches again from the start after each erase; every round shortens the text, so the loop
      // ends.
      for (auto at = unstyled.find(escape); at != std::string::npos; at = unstyled.find(escape)) {
        unstyled.erase(at, escape.size());
      }
    }
    EXPECT_NE(debug.out.find(c.lead + unstyled + "\n"), std::string::npos) << debug.out;
    EXPECT_EQ(debug.out.find('\x1b'), std::string::npos) << debug.out;
    // The newline matters: the debug form might begin with the plain words, and only a line ending
    // right after them would be the plain form.
    EXPECT_EQ(debug.out.find(c.lead + c.plain + "\n"), std::string::npos) << debug.out;
    EXPECT_EQ(last_line(debug.out), last_line(plain.out)) << "the summary is the same";
  }
}

// A header claiming more bytes than the file has is an error (truncated), one claiming fewer only
// a warning. Neither changes the byte count, which comes from the files read and not from the
// header's figure.
TEST_F(CliTest, VerifyNamesAHeaderThatDoesNotFitAndCountsTheBytesItRead) {
  const Bytes whole = read_whole_file(archive_);
  const DatDatabase dat = open_or_fail(archive_);
  std::uint64_t stored = 0;
  for (const auto& [id, e] : dat.files()) stored += e.size;
  const std::string n = std::to_string(whole.size());
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    // Empty when the case checks only the exit code and the summary.
    std::string line;  // a whole line of the report
    int exit_code;
    std::uint64_t bytes;
  };
  const std::vector<Case> cases = {
      {"one byte shorter than its header says",
       [&](Bytes& im) { set_u32(im, 328, static_cast<std::uint32_t>(whole.size() + 1)); },
       "error file_size header: it is truncated: the header says " + std::to_string(whole.size() + 1) +
           " bytes, the file has " + n,
       1, stored},
      {"the header claims 12345 bytes", [](Bytes& im) { set_u32(im, 328, 12345); },
       "warning file_size header: the header says 12345 bytes, the file has " + n, 0, stored},
      {"a size beyond the whole archive is not counted as read",
       [&](Bytes& im) {
         const DatFileEntry e = dat.files().at(kPlainFile);
         // No archive here can hold 0xFFFFFF00 bytes, so this file adds nothing to the count: the
         // expected total is stored less its real size, while the summary still says 6 files.
         set_u32(im, find_entry(im, e) + 12, 0xFFFFFF00);
       },
       "", 1, stored - file(kPlainFile).data.size()},
  };
  ASSERT_GT(whole.size(), 12345U) << "the fixture must be longer than the 12345 bytes one case claims";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case, so that one case's damage does not carry over into the next.
    Bytes image = whole;
    c.damage(image);
    const auto path = dir_.write_file("header.dat", image);
    const ProcessResult run = cli({"verify", path.string()});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
    if (!c.line.empty()) {
      // Comparing the whole line also proves that nothing follows the expected words and that it
      // appears once.
      EXPECT_EQ(lines_starting(run.out, c.line), std::vector<std::string>{c.line}) << run.out;
    }
    EXPECT_TRUE(last_line(run.out).starts_with("6 files, " + std::to_string(c.bytes) + " bytes checked: "))
        << last_line(run.out);
  }
}

TEST_F(CliTest, VerifyAndDiffShowAProgressBarOnATerminalForManyFiles) {
  std::vector<ArchiveFile> many;
  // Sizes run from 0 to 39 bytes, so empty files are among those checked.
  for (std::uint32_t i = 0; i < 2500; ++i) many.push_back({.id = 0x06000000 + i, .data = patterned_bytes(i % 40)});
  const auto path = write_fixture(dir_, "many.dat", many);
  const ProcessResult piped = cli({"verify", path.string()});
  EXPECT_EQ(piped.exit_code, 0) << piped.out;
  EXPECT_EQ(piped.err.find('\r'), std::string::npos) << "no bar when stderr is not a terminal";

  // Placed after the piped run, so those checks still count on a machine without script.
  if (!std::filesystem::exists(kScript)) GTEST_SKIP() << "no script(1) to give the tool a terminal";
  const ProcessResult verify = cli_on_terminal({"verify", path.string()});
  EXPECT_EQ(verify.exit_code, 0) << verify.out;
  // The bar is looked for in out, because script passes on what the terminal shows, stderr
  // included.
  EXPECT_NE(verify.out.find("verifying ["), std::string::npos) << verify.out.substr(0, 400);
  EXPECT_NE(verify.out.find("100% 2500/2500"), std::string::npos);
  // Comparing the archive with itself finds no difference, so the exit code stays 0 and the bar is
  // what is tested.
  const ProcessResult diff = cli_on_terminal({"diff", path.string(), path.string()});
  EXPECT_EQ(diff.exit_code, 0) << diff.out;
  EXPECT_NE(diff.out.find("comparing ["), std::string::npos) << diff.out.substr(0, 400);
  const ProcessResult few = cli_on_terminal({"verify", archive_.string()});
  EXPECT_EQ(few.out.find("verifying ["), std::string::npos) << "six files need no bar";
}

}  // namespace
}  // namespace fenwhistle_dat::testing
