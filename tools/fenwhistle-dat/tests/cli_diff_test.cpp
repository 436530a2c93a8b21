// diff: what differs between two archives, in text and JSON, and damage met on the way.

#include <algorithm>

#include "cli_harness.hpp"

namespace fenwhistle_dat::testing {
namespace {

// Compares pairs of archives with the diff command and checks its text, its JSON and its exit
// status: 0 for no difference, 1 for differences, 2 for trouble such as damage, an absent archive
// or bad usage. The second archive is usually the fixture's file list edited and rebuilt, so a
// known change must give a known line. Other tests change the built bytes instead, to show that
// damage outranks the result of the comparison and is reported for the archive that holds it.
// Sizes that depend on compression are read from the opened archives, not written into the tests.
TEST_F(CliTest, DiffListsDifferencesAndExitsLikeDiff) {
  // One file is removed and one added, so both archives still hold six files and the counts in the
  // heading cannot give the difference away.
  std::vector<ArchiveFile> changed = files_;
  changed.erase(changed.begin() + 3);  // kPlainFile only in A
  changed.push_back({.id = 0x05000001, .data = patterned_bytes(12)});
  for (ArchiveFile& f : changed) {
    // Only the entry's timestamp changes here and only the content changes in the next line, which
    // lets the summary count the two kinds apart.
    if (f.id == kRegionA) f.properties.timestamp = 1112;
    if (f.id == kCompressedFile) f.data.back() = std::byte{'T'};  // same size, same entry fields
  }
  const auto other = write_fixture(dir_, "other.dat", changed);
  const std::string a = archive_.string();
  const std::string b = other.string();

  EXPECT_EQ(cli({"diff", a, a}).exit_code, 0);
  const DatDatabase da = open_or_fail(archive_);
  const DatDatabase db = open_or_fail(other);
  // Builds the end of a changed line from the sizes in both directories. It uses at(), so it works
  // only for ids that both archives hold.
  const auto stored = [&](std::uint32_t id) {
    return " (stored " + std::to_string(da.files().at(id).size) + " -> " + std::to_string(db.files().at(id).size) +
           " bytes)\n";
  };
  // Lines come in order of id, not grouped by kind: 0x05000001, found only in B, comes before
  // 0x06000010, found only in A. The changed lines added below have higher ids, which is why they
  // can simply be appended.
  const std::string heading = "A " + debug_quote_path(archive_) + " (6 files)\n" + "B " + debug_quote_path(other) +
                              " (6 files)\n" + "only in B  0x05000001  12 bytes stored\n" +
                              "only in A  0x06000010  3000 bytes stored\n";
  const ProcessResult run = cli({"diff", a, b});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, heading + "changed    0x06000011  content 2004 -> 2004 bytes" + stored(kCompressedFile) +
                         "changed    0x13000001  timestamp 1111 -> 1112" + stored(kRegionA) +
                         "4 differences: 1 only in A, 1 only in B, 1 with different entry fields, 1 with different "
                         "content\n");
  const ProcessResult alias = cli({"diff", a, b, "--content"});
  EXPECT_EQ(alias.exit_code, 1);
  EXPECT_EQ(alias.out, run.out) << "--content is the default, still accepted";

  // With entries alone compared, 0x06000011 drops out, since its last byte changed but its entry
  // fields did not. Four differences become three, and the summary says that content was not
  // looked at.
  const ProcessResult entries = cli({"diff", a, b, "--entries-only"});
  EXPECT_EQ(entries.exit_code, 1) << entries.err;
  EXPECT_EQ(entries.out, heading + "changed    0x13000001  timestamp 1111 -> 1112" + stored(kRegionA) +
                             "3 differences: 1 only in A, 1 only in B, 1 with different entry fields (content not "
                             "compared)\n");
  const ProcessResult same_entries = cli({"diff", a, a, "--entries-only"});
  EXPECT_EQ(same_entries.exit_code, 0);
  EXPECT_EQ(last_line(same_entries.out), "same entries: 6 files, entries compared (content not compared)");
  EXPECT_EQ(cli({"diff", a, b, "--entries-only", "--content"}).exit_code, 2) << "the two contradict each other";

  const ProcessResult content = cli({"diff", a, b, "--format", "json"});
  EXPECT_EQ(content.exit_code, 1);
  const json j = json::parse(content.out);
  EXPECT_EQ(j.at("content_differs"), 1);
  EXPECT_EQ(j.at("stored_differently"), 0);
  EXPECT_EQ(j.at("damaged"), json::array());
  EXPECT_EQ(j.at("differences").size(), 4U);
  // The differences follow the same id order as the text, so index 2 is the third id, 0x06000011,
  // after 0x05000001 and 0x06000010.
  const json& d = j.at("differences")[2];
  EXPECT_EQ(d.at("id"), "0x06000011");
  EXPECT_EQ(d.at("content_differs"), true);
  EXPECT_EQ(d.at("fields_differ"), false);
  EXPECT_EQ(d.at("stored_differently"), false);
  EXPECT_EQ(d.at("a_content_size"), 2004);
  const json je = json::parse(cli({"diff", a, a, "--format", "json", "--entries-only"}).out);
  EXPECT_EQ(je.at("identical"), false) << "not every byte was compared";
  // Null, not 0: telling whether content is stored differently needs the content read, and this
  // run did not read it.
  EXPECT_EQ(je.at("stored_differently"), nullptr);
  EXPECT_EQ(json::parse(cli({"diff", a, a, "--format", "json"}).out).at("identical"), true);

  // An archive that cannot be opened exits 2, so a script can tell it from archives that merely
  // differ.
  const ProcessResult missing = cli({"diff", a, (dir_ / "absent.dat").string()});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err, "fenwhistle-dat: cannot open " + debug_quote_path(dir_ / "absent.dat") +
                             ": No such file or directory\n");
  EXPECT_EQ(cli({"diff", a}).exit_code, 2) << "usage";
}

// Each case edits a copy of the fixture's files or the build options, and states the one changed
// line and the summary it must lead to. A line may hold marks in place of sizes, filled in by the
// loop.
TEST_F(CliTest, DiffTellsChangedContentFromContentStoredDifferently) {
  struct Case {
    std::string name;
    std::function<void(std::vector<ArchiveFile>&, ArchiveOptions&)> change;
    int exit_code;
    std::string line;  // "" when nothing differs
    std::string summary;
  };
  const std::vector<Case> cases = {
      {"edited in place: same size, other bytes",
       [](std::vector<ArchiveFile>& files, ArchiveOptions&) {
         for (ArchiveFile& f : files) {
           // Exclusive-or with a value other than zero changes the byte whatever it held, so the
           // edit cannot turn out to be no change.
           if (f.id == kPlainFile) f.data[1500] ^= std::byte{0x5A};
         }
       },
       1, "changed    0x06000010  content 3000 -> 3000 bytes (stored 3000 -> 3000 bytes)",
       "1 difference: 0 only in A, 0 only in B, 0 with different entry fields, 1 with different content"},
      {"stored plain where A compresses",
       [](std::vector<ArchiveFile>& files, ArchiveOptions&) {
         for (ArchiveFile& f : files) {
           // The bytes decode to the same content, but the lowest bit of the flags goes from 1 to
           // 0. So this counts once as an entry difference and once as stored differently, yet as
           // a single difference.
           if (f.id == kCompressedFile) f.compress = false;
         }
       },
       1, "changed    0x06000011  bit_flags 0x00020001 -> 0x00020000; same content, stored differently (stored @A -> 2004 bytes)",
       "1 difference: 0 only in A, 0 only in B, 1 with different entry fields, 0 with different content, 1 stored "
       "differently with the same content"},
      // Sizes that differ show which side is which.
      {"grown by a byte",
       [](std::vector<ArchiveFile>& files, ArchiveOptions&) {
         for (ArchiveFile& f : files) {
           // The stored size grows from 3000 to 3001 with the content, yet the summary counts 0
           // different entry fields: a changed size alone is reported as a content difference.
           if (f.id == kPlainFile) f.data.push_back(std::byte{0x42});
         }
       },
       1, "changed    0x06000010  content 3000 -> 3001 bytes (stored 3000 -> 3001 bytes)",
       "1 difference: 0 only in A, 0 only in B, 0 with different entry fields, 1 with different content"},
      // The last id both archives hold is compared like every other.
      {"the last file edited in place",
       [](std::vector<ArchiveFile>& files, ArchiveOptions&) {
         for (ArchiveFile& f : files) {
           if (f.id == kRegionC) f.data[f.data.size() / 2] ^= std::byte{0x5A};
         }
       },
       1, "changed    0x13000003  content # -> # bytes (stored @A -> @B bytes)",
       "1 difference: 0 only in A, 0 only in B, 0 with different entry fields, 1 with different content"},
      {"another block size", [](std::vector<ArchiveFile>&, ArchiveOptions& options) { options.block_size = 300; }, 0,
       "", "identical: 6 files, entries and content compared"},
  };
  const DatDatabase dat_a = open_or_fail(archive_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ArchiveFile> files = files_;
    ArchiveOptions options;
    c.change(files, options);
    // The case's index in the vector gives each archive its own name. This works because c is a
    // reference to the element; for a copy the pointer subtraction would be meaningless.
    const auto other = write_fixture(dir_, "other-" + std::to_string(&c - cases.data()) + ".dat", files, options);
    const ProcessResult run = cli({"diff", archive_.string(), other.string()});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.err, "");
    // @A and @B stand for the stored sizes of the line's file in each archive, # for its content size.
    std::string line = c.line;
    if (!line.empty()) {
      // "changed" and four spaces take 11 characters, and the id after them takes 10, as in
      // "changed    0x13000003". With base 16, stoul accepts the 0x prefix.
      const std::uint32_t id = static_cast<std::uint32_t>(std::stoul(line.substr(11, 10), nullptr, 16));
      const std::string sizes[][2] = {{"@A", std::to_string(dat_a.files().at(id).size)},
                                      {"@B", std::to_string(open_or_fail(other).files().at(id).size)},
                                      {"#", std::to_string(file(id).data.size())}};
      for (const auto& [mark, value] : sizes) {
        // The search restarts from the beginning after each replacement, since # can occur twice
        // in a line. It ends because the values are plain digits and hold no mark.
        for (auto at = line.find(mark); at != std::string::npos; at = line.find(mark)) line.replace(at, mark.size(), value);
      }
    }
    // The whole list is compared, so a second changed line fails the case, as does any changed
    // line where none is expected.
    EXPECT_EQ(lines_starting(run.out, "changed "), line.empty() ? std::vector<std::string>{} : std::vector{line})
        << run.out;
    EXPECT_EQ(last_line(run.out), c.summary);
  }
}

// Puts the damage in the second archive, then the first, then both, and checks that the warning
// follows it. The two kinds differ in what they do to the bytes read: looping links alter them,
// while a wrong declared size leaves them equal, and even then the result must not read as
// identical.
TEST_F(CliTest, DiffWarnsAboutEachDamagedFileAndNeverCallsItIdentical) {
  struct Case {
    std::string name;
    std::function<void(Bytes&, const DatDatabase&)> damage;
    std::string warning;  // after `file 0x... in "<path>" is damaged: `
    std::string id;
    std::string summary;  // against the clean archive
  };
  const std::vector<Case> cases = {
      {"looping links",
       [](Bytes& image, const DatDatabase& dat) {
         const std::uint32_t first = dat.files().at(kPlainFile).offset;
         // The first block's link gives the position of the second, whose own link is then
         // overwritten. Reading the position from the image keeps this independent of the block
         // size.
         set_u32(image, u32_at(image, first), first);  // the second block links back to the first
       },
       "its block chain's links loop back to a block already read", "0x06000010",
       "1 difference: 0 only in A, 0 only in B, 0 with different entry fields, 1 with different content, 1 file "
       "damaged or unreadable"},
      {"compressed data declaring more than it holds, decoding to the same bytes",
       [](Bytes& image, const DatDatabase& dat) { set_u32(image, dat.files().at(kCompressedFile).offset + 4, 2104); },
       "its compressed data decodes to 2004 of the 2104 bytes it declares", "0x06000011",
       "0 differences: 0 only in A, 0 only in B, 0 with different entry fields, 0 with different content, 1 file "
       "damaged or unreadable"},
  };
  const std::string a = archive_.string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto damaged = damaged_fixture(dir_, "damaged.dat", files_, c.damage);
    const std::string b = damaged.string();
    const std::string warning =
        "fenwhistle-dat: warning: file " + c.id + " in " + debug_quote_path(damaged) + " is damaged: " + c.warning;

    const ProcessResult run = cli({"diff", a, b});
    // Damage gives 2 even in the case with no differences, so it outranks both 0 and 1.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, warning + "\n");
    EXPECT_EQ(run.out.find("identical"), std::string::npos) << run.out;
    EXPECT_EQ(last_line(run.out), c.summary)
        << "the bytes as read differ or not; damaged ones are never the same content stored differently";

    const ProcessResult swapped = cli({"diff", b, a});
    EXPECT_EQ(swapped.exit_code, 2);
    EXPECT_EQ(swapped.err, warning + "\n") << "the warning names the archive that holds the damage";

    // The archive is read once for each side, so one damaged file counts as two in the summary and
    // is warned about twice.
    const ProcessResult both = cli({"diff", b, b});
    EXPECT_EQ(both.exit_code, 2);
    EXPECT_EQ(both.err, warning + "\n" + warning + "\n") << "the same damage, met in each archive";
    EXPECT_EQ(last_line(both.out),
              "0 differences: 0 only in A, 0 only in B, 0 with different entry fields, 0 with different content, 2 "
              "files damaged or unreadable");

    const json j = json::parse(cli({"diff", a, b, "--format", "json"}).out);
    EXPECT_EQ(j.at("identical"), false);
    // The JSON message is the warning without the tool's prefix, and the archive is "b" because
    // the damaged one is the second argument. Passing the text through json and dump() escapes the
    // quotes around the path, which would otherwise end the string early.
    EXPECT_EQ(j.at("damaged"), json::parse(R"([{"id": ")" + c.id + R"(", "archive": "b", "readable": true,
                                              "message": )" + json(warning.substr(std::string("fenwhistle-dat: warning: ").size())).dump() + "}]"));

    // The damage lies in the data blocks, so a comparison that reads only the directories neither
    // meets it nor warns.
    const ProcessResult entries = cli({"diff", a, b, "--entries-only"});
    EXPECT_EQ(entries.exit_code, 0) << "the entries alone are the same; nothing was read";
    EXPECT_EQ(entries.err, "");
    EXPECT_EQ(last_line(entries.out), "same entries: 6 files, entries compared (content not compared)");
  }
}

TEST_F(CliTest, DiffGoesOnPastAnUnreadableFileAndCapsItsWarnings) {
  // 25 compressed files, each declaring more than it holds, in both archives: 50 warnings.
  std::vector<ArchiveFile> many;
  for (std::uint32_t i = 0; i < 25; ++i) {
    many.push_back({.id = 0x06000100 + i, .data = bytes_from(std::string(300, static_cast<char>('a' + i))), .compress = true});
  }
  const auto short_decodes = damaged_fixture(dir_, "short.dat", many, [](Bytes& image, const DatDatabase& dat) {
    // Each file holds 300 bytes and now declares 400, so all 25 are damaged but still readable.
    for (const auto& [id, entry] : dat.files()) set_u32(image, entry.offset + 4, 400);
  });
  const ProcessResult capped = cli({"diff", short_decodes.string(), short_decodes.string()});
  EXPECT_EQ(capped.exit_code, 2);
  // The prefix runs up to "file 0x", which keeps the closing line about the 30 others out of the
  // count: 20 shown and 30 held back make 50.
  EXPECT_EQ(lines_starting(capped.err, "fenwhistle-dat: warning: file 0x").size(), 20U) << "the tool's cap";
  EXPECT_EQ(last_line(capped.err), "fenwhistle-dat: warning: 30 more warnings not shown (50 in all)");

  // The archive cut inside the last file's data: that file cannot be read, the others still compare.
  std::vector<ArchiveFile> edited = files_;
  for (ArchiveFile& f : edited) {
    // A change outside the cut file. Its line in the output shows that the comparison carried on
    // past the file it could not read.
    if (f.id == kPlainFile) f.data[0] ^= std::byte{1};
  }
  std::uint32_t last = 0;
  const auto cut = damaged_fixture(dir_, "cut.dat", edited, [&](Bytes& image, const DatDatabase& dat) {
    // The directory is keyed by id, not by position, so the file to cut is found by its offset.
    // Cutting inside the one stored furthest along leaves the data of those before it whole.
    const auto it = std::max_element(dat.files().begin(), dat.files().end(),
                                     [](const auto& x, const auto& y) { return x.second.offset < y.second.offset; });
    last = it->first;
    image.resize(it->second.offset + 10);
  });
  // The callback has set last by now. The library's error for that id gives the wording expected
  // from the tool.
  const auto error = open_or_fail(cut).get_file(last);
  ASSERT_FALSE(error.has_value());
  const ProcessResult run = cli({"diff", archive_.string(), cut.string()});
  EXPECT_EQ(run.exit_code, 2);
  // The order matters in this comparison: the archive's own truncation is reported before the file
  // that suffers from it.
  EXPECT_EQ(lines_starting(run.err, "fenwhistle-dat: warning: "),
            (std::vector<std::string>{"fenwhistle-dat: warning: " + debug_quote_path(cut) +
                                          " looks damaged: it is truncated: the header says " +
                                          std::to_string(open_or_fail(cut).header().file_size) + " bytes, the file has " +
                                          std::to_string(std::filesystem::file_size(cut)),
                                      "fenwhistle-dat: warning: " + error_message(error.error(), cut, last)}));
  EXPECT_EQ(lines_starting(run.out, "changed    0x06000010  content 3000 -> 3000 bytes").size(), 1U) << run.out;
}

}  // namespace
}  // namespace fenwhistle_dat::testing
