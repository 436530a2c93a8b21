// The distribution check end to end: the executable runs on archives written here (pointed at by
// FENWHISTLE_PORTAL_DAT) and its report is compared line by line with one written out by hand. The
// summary lines must match exactly; the sample lines follow the directory's order, which is not
// fixed, so they must be the expected lines as a multiset, each Region's lines together and in the
// order of its terrain_desc array.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/survey.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "support/bytes.hpp"
#include "support/region_samples.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::SampleShape;
using testing::TempDir;

const fs::path kExe = FENWHISTLE_DISTRIBUTION_EXE;
const std::string kNoCapture = "--nocapture";

/// Runs the check on the archive at `archive`.
ProcessResult run_check(const fs::path& archive, bool capture) {
  // The report is expected on the child's stderr. The runner holds that output back and shows it
  // only when the case fails, so a passing run needs --nocapture for its report to be readable at
  // all. The archive itself is passed by environment variable and not as an argument.
  std::vector<std::string> argv = {kExe.string()};
  if (!capture) argv.push_back(kNoCapture);
  testing::ProcessOptions options;
  options.env["FENWHISTLE_PORTAL_DAT"] = archive.string();
  return testing::run_process(argv, options);
}

// Cuts at newlines and drops them, keeping blank lines: "a\n\nb\n" gives "a", "" and "b". The
// newline that ends the text adds no empty line after it, because start then equals the size and
// the loop stops. Empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));  // an unterminated last line: kept, so the comparison fails
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

/// Everything up to and including the samples heading.
std::vector<std::string> report_head(const std::vector<std::uint64_t>& values) {
  // The order here is the order of the summary vectors that callers pass, so a new or moved label
  // has to be matched in those vectors.
  const char* labels[] = {
      "  Region (0x13) records      = ", "  terrain types per region   = ", "  with nonzero bright range  = ",
      "  with nonzero saturate rng  = ", "  with nonzero hue range     = ", "  max bright value seen      = ",
      "  max saturate value seen    = ", "  max hue value seen         = ",
  };
  std::vector<std::string> lines = {"", "=== TerrainTex vertex-modulation distribution in retail portal.dat ==="};
  // at() throws when a caller passes fewer than eight values. The head comes to twelve lines: a
  // blank, the title, eight counters, a blank and the samples heading.
  // SampleArchiveMatchesTheInProcessSurvey skips that same number.
  for (std::size_t i = 0; i < 8; ++i) lines.push_back(labels[i] + std::to_string(values.at(i)));
  lines.push_back("");
  lines.push_back("  samples (terrain_type, min_b/max_b, min_s/max_s, min_h/max_h):");
  return lines;
}

/// Checks `report` against the head and the per-Region sample lines.
void expect_report(const std::string& report, const std::vector<std::uint64_t>& summary,
                   const std::vector<std::vector<std::string>>& lines_per_region) {
  SCOPED_TRACE("report:\n" + report);
  // split_lines gives the same result with or without a final newline after the last line, so the
  // newline has to be checked on the raw text. A failed ASSERT here leaves only this helper; the
  // calling test carries on.
  ASSERT_TRUE(report.ends_with('\n'));
  const std::vector<std::string> lines = split_lines(report);
  const std::vector<std::string> head = report_head(summary);
  // Guards the indexing in the next loop and the iterator arithmetic that cuts off the head.
  ASSERT_GE(lines.size(), head.size());
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << "line " << i;

  std::vector<std::string> samples(lines.begin() + static_cast<std::ptrdiff_t>(head.size()), lines.end());
  std::vector<std::string> expected;
  for (const auto& region : lines_per_region) expected.insert(expected.end(), region.begin(), region.end());
  // Sorting is done on a copy because the block check below needs the samples in the order they
  // were printed.
  std::vector<std::string> sorted_samples = samples;
  std::sort(sorted_samples.begin(), sorted_samples.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_samples, expected) << "the sample lines as a multiset";

  // The multiset check would accept lines of two Regions mixed together, so this pass finds a
  // Region's first line and compares the run that starts there. std::find stops at the first equal
  // line, so the Regions passed in should begin with different lines.
  for (const auto& region : lines_per_region) {
    // A Region without terrain entries prints nothing, and front() on an empty vector is
    // undefined.
    if (region.empty()) continue;
    const auto first = std::find(samples.begin(), samples.end(), region.front());
    ASSERT_NE(first, samples.end()) << region.front();
    // std::equal is given no end for its second range and would read past samples if fewer than
    // region.size() lines were left.
    ASSERT_GE(static_cast<std::size_t>(samples.end() - first), region.size()) << "a Region's lines cut short";
    EXPECT_TRUE(std::equal(region.begin(), region.end(), first))
        << "a Region's lines must stand together, in array order, from: " << region.front();
  }
}

TMTerrainDesc entry(std::uint32_t type, std::uint32_t min_b, std::uint32_t max_b, std::uint32_t min_s,
                    std::uint32_t max_s, std::uint32_t min_h, std::uint32_t max_h) {
  // The parameters run minimum then maximum, as the report prints them, but TerrainTex is filled
  // maximum first. For entry(12, 200, 100, ...) the maximum is 100 and the minimum 200, and the
  // two ids become 0x0500100C and 0x0500200C.
  return {type, TerrainTex{0x05001000 + type, 4, max_b, min_b, max_s, min_s, max_h, min_h, 8, 0x05002000 + type}};
}

// Packs a sample Region whose terrain_desc is replaced as a whole by the given entries, so the
// expected sample lines depend on them alone. Seed and shape vary the rest of the record, which
// the decoder still has to get through. An empty list gives a Region that counts but prints no
// line.
Bytes region_bytes(std::uint32_t seed, SampleShape shape, std::vector<TMTerrainDesc> entries) {
  Region r = testing::make_sample_region(seed, shape);
  r.terrain_info.land_surfaces.tex_merge.terrain_desc = std::move(entries);
  return pack_region(r);
}

// GoogleTest builds a new fixture for each test, so tests do not share a directory.
class DistributionReport : public ::testing::Test {
 protected:
  fs::path write(const std::vector<ArchiveFile>& files) {
    // The name is fixed, so a test that writes several archives works with one at a time; the loop
    // over broken inputs removes its archive before the next write.
    const fs::path path = dir_ / "client_portal.dat";
    const auto written = write_archive(path, files);
    // ASSERT macros need a function returning void, so this one records the failure and goes on.
    // The streamed message is evaluated only on failure, when written does hold an error.
    EXPECT_TRUE(written.has_value()) << debug_string(written.error());
    return path;
  }
  TempDir dir_;
};

TEST_F(DistributionReport, SeveralRegionsGiveTheExactReport) {
  const Bytes first = region_bytes(1, SampleShape::Bare,
                                   {entry(11, 0, 100, 10, 20, 0, 1000),
                                    entry(12, 200, 100, 5, 5, 7, 3),  // minimums above maximums
                                    entry(13, 50, 50, 0, 255, 0, 123456)});
  // Losing three bytes at the end makes the record undecodable. It is stored both plain and
  // compressed below, and neither copy may add to the counts or make the run fail.
  Bytes truncated = first;
  truncated.erase(truncated.end() - 3, truncated.end());
  const fs::path archive = write({
      {.id = 0x13000001, .data = first},
      {.id = 0x13000002, .data = region_bytes(2, SampleShape::Full, {entry(21, 1, 2, 3, 4, 5, 6), entry(22, 0, 0, 0, 0, 0, 0)}), .compress = true},
      {.id = 0x13000003, .data = region_bytes(3, SampleShape::Full, {}), .compress = true},  // no entries
      {.id = 0x13000004, .data = region_bytes(4, SampleShape::ControlFreeBits, {entry(31, 255, 255, 255, 255, 65535, 65535)})},
      {.id = 0x13000010, .data = truncated},
      {.id = 0x13000011, .data = truncated, .compress = true},
      {.id = 0x13000012, .data = testing::bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {.id = 0x13000013, .data = {}},
      {.id = 0x06000001, .data = first},  // a Region's bytes under another type: not visited
      {.id = 0x0E000002, .data = testing::bytes({9, 8, 7, 6, 5, 4, 3, 2, 1})},
  });
  // Four records decode, with 3 + 2 + 0 + 1 = 6 entries. A range counts as nonzero only when the
  // maximum is above the minimum: bright in types 11 and 21, saturation in 11, 13 and 21, hue in
  // 11, 13 and 21. Type 12, with 200..100 and 7..3, adds to neither bright nor hue. The largest
  // values seen are 255, 255 and 123456.
  const std::vector<std::uint64_t> summary = {4, 6, 2, 3, 3, 255, 255, 123456};
  // Padding is part of the comparison: minimums are right-aligned and maximums left-aligned, so
  // short hue values leave trailing spaces. Hue is padded to five characters, and 123456 simply
  // runs longer without being cut.
  const std::vector<std::vector<std::string>> samples = {
      {"    terrain_type=  11  bright=  0..100  sat= 10..20   hue=    0..1000 ",
       "    terrain_type=  12  bright=200..100  sat=  5..5    hue=    7..3    ",
       "    terrain_type=  13  bright= 50..50   sat=  0..255  hue=    0..123456"},
      {"    terrain_type=  21  bright=  1..2    sat=  3..4    hue=    5..6    ",
       "    terrain_type=  22  bright=  0..0    sat=  0..0    hue=    0..0    "},
      {},
      {"    terrain_type=  31  bright=255..255  sat=255..255  hue=65535..65535"},
  };

  const ProcessResult shown = run_check(archive, /*capture=*/false);
  EXPECT_EQ(shown.exit_code, 0) << shown.out;
  expect_report(shown.err, summary, samples);

  const ProcessResult captured = run_check(archive, /*capture=*/true);
  EXPECT_EQ(captured.exit_code, 0) << captured.out;
  EXPECT_EQ(captured.err.find("=== TerrainTex"), std::string::npos) << "a passing case shows nothing it captured";
}

TEST_F(DistributionReport, NoDecodableRegionPrintsTheZeroReportThenFails) {
  Bytes truncated = region_bytes(5, SampleShape::Full, {entry(1, 0, 1, 0, 1, 0, 1)});
  // One missing byte is enough to make the Region fail to decode.
  truncated.pop_back();
  struct Case {
    const char* name;
    std::vector<ArchiveFile> files;
  };
  const std::vector<Case> cases = {
      {"no file of type 0x13", {{.id = 0x06000001, .data = region_bytes(6, SampleShape::Full, {entry(1, 0, 1, 0, 1, 0, 1)})}}},
      {"every Region broken",
       {{.id = 0x13000001, .data = truncated}, {.id = 0x13000002, .data = truncated, .compress = true},
        {.id = 0x13000003, .data = {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = write(c.files);
    // A failing case shows what it captured, so the report has to appear in both modes.
    for (const bool capture : {true, false}) {
      SCOPED_TRACE(capture ? "captured, shown because the case failed" : "--nocapture");
      const ProcessResult result = run_check(archive, capture);
      EXPECT_NE(result.exit_code, 0);
      // With no sample lines expected, the multiset comparison also proves that nothing follows
      // the heading. The report is read from stderr and the failure message from stdout.
      expect_report(result.err, {0, 0, 0, 0, 0, 0, 0, 0}, {});
      EXPECT_NE(result.out.find(kNoRegionMessage), std::string::npos) << result.out;
    }
    fs::remove(archive);
  }
}

TEST_F(DistributionReport, SampleArchiveMatchesTheInProcessSurvey) {
  // Many files, several directory levels: the executable's summary equals the library's survey of
  // the same Regions, whatever order the directory yields.
  const std::vector<ArchiveFile> files = make_sample_archive_files({.seed = 9, .region_count = 6, .other_file_count = 1500});
  // stats adds up all Regions for the summary, while a separate object per Region yields that
  // Region's lines alone, so expect_report can check them as a block.
  DistributionStats stats;
  std::vector<std::vector<std::string>> samples;
  for (const ArchiveFile& f : files) {
    if (format::file_type(f.id) != format::kRegionFileType) continue;
    // f.data is the record as handed to write_archive, so this decode goes through neither the
    // directory nor compression, and the executable's result is compared with one reached without
    // them.
    Cursor cursor(f.data);
    auto region = Region::unpack(cursor);
    ASSERT_TRUE(region.has_value());
    DistributionStats one;
    one.add_region(*region);
    stats.add_region(*region);
    const std::vector<std::string> report_lines = split_lines(format_report(one));
    // Skips the twelve head lines built as in report_head. A Region with no entries leaves an
    // empty list.
    samples.emplace_back(report_lines.begin() + 12, report_lines.end());
  }
  const fs::path archive = write(files);
  const ProcessResult result = run_check(archive, /*capture=*/false);
  EXPECT_EQ(result.exit_code, 0) << result.out;
  // The fields stand in the order of the labels in report_head.
  expect_report(result.err,
                {stats.region_count, stats.terrain_type_count, stats.nonzero_bright_range, stats.nonzero_sat_range,
                 stats.nonzero_hue_range, stats.max_bright_seen, stats.max_sat_seen, stats.max_hue_seen},
                samples);
}

}  // namespace
}  // namespace fenwhistle_dat
