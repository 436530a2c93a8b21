// The distribution survey: the statistics one Region adds, the report as whole golden strings, and
// the scan of a whole archive (compressed and plain Regions, broken and unfetchable ones skipped,
// other file types ignored).

#include "fenwhistle_dat/survey.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "fenwhistle_dat/writer/sample.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "support/archive_builder.hpp"
#include "support/bytes.hpp"
#include "support/region_samples.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat {
namespace {

using testing::TempDir;

/// A terrain entry with the given sample values; the texture ids and tilings hold values the survey
/// must not use.
TMTerrainDesc entry(std::uint32_t type, std::uint32_t min_b, std::uint32_t max_b, std::uint32_t min_s,
                    std::uint32_t max_s, std::uint32_t min_h, std::uint32_t max_h) {
  // TerrainTex stores each maximum ahead of its minimum, so the initializer swaps every pair that
  // the parameters take minimum first. Swapping two of them here would turn 0..100 into 100..0,
  // and the range would count as 0.
  return {type, TerrainTex{0x05000077, 999, max_b, min_b, max_s, min_s, max_h, min_h, 888, 0x05000078}};
}

// All Regions built here share the same bare sample Region and differ only in their terrain_desc,
// so any difference in the statistics comes from `entries`.
Region region_with(std::vector<TMTerrainDesc> entries) {
  Region r = testing::make_sample_region(1, testing::SampleShape::Bare);
  r.terrain_info.land_surfaces.tex_merge.terrain_desc = std::move(entries);
  return r;
}

// ---- add_region ----

TEST(AddRegion, CountsRangesMaximaAndSamples) {
  // Each row feeds its Regions one by one to a fresh DistributionStats. The expected value is
  // positional: Regions, entries, the three nonzero-range counts (bright, saturate, hue), the
  // three maxima in the same order, then the samples.
  struct Case {
    const char* name;
    // The outer list holds Regions and the inner one the entries of a Region, so {{}} is one
    // Region without entries, not zero Regions.
    std::vector<std::vector<TMTerrainDesc>> regions;
    DistributionStats expected;
  };
  // In the row with three Regions the bright ranges are 10, 5 and 0, so two count; saturation
  // gives 0, 0 and 199, and hue 7, 0 and 0, so one each. The last entry's hue of 123456..123456
  // has no range but still sets the hue maximum, and the empty Region in the middle raises only
  // the Region count.
  const std::vector<Case> cases = {
      {"an empty terrain_desc adds a Region and nothing else", {{}}, {1, 0, 0, 0, 0, 0, 0, 0, {}}},
      {"ordered ranges",
       {{entry(3, 0, 100, 10, 20, 0, 1000)}},
       {1, 1, 1, 1, 1, 100, 20, 1000, {{3, 0, 100, 10, 20, 0, 1000}}}},
      {"minimum above maximum: range 0, not counted; stored values kept, minimum first",
       {{entry(4, 200, 100, 30, 29, 5000, 1)}},
       {1, 1, 0, 0, 0, 100, 29, 1, {{4, 200, 100, 30, 29, 5000, 1}}}},
      {"equal minimum and maximum of 50 raise the maxima but count no range",
       {{entry(5, 50, 50, 50, 50, 50, 50)}},
       {1, 1, 0, 0, 0, 50, 50, 50, {{5, 50, 50, 50, 50, 50, 50}}}},
      {"maxima follow the maximum fields, not the ranges; samples in region then array order",
       {{entry(1, 0, 10, 0, 0, 0, 7), entry(2, 250, 255, 9, 9, 0, 0)}, {}, {entry(9, 0, 0, 1, 200, 123456, 123456)}},
       {3, 3, 2, 1, 1, 255, 200, 123456,
        {{1, 0, 10, 0, 0, 0, 7}, {2, 250, 255, 9, 9, 0, 0}, {9, 0, 0, 1, 200, 123456, 123456}}}},
      {"the extremes of u32",
       {{entry(0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 1, 0xFFFFFFFF)}},
       {1, 1, 1, 0, 1, 0xFFFFFFFF, 0, 0xFFFFFFFF, {{0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 1, 0xFFFFFFFF}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DistributionStats stats;
    // add_region accumulates: calls on the same object add to the counts, raise the maxima and
    // append samples, so the order of the calls fixes the order of the samples.
    for (const auto& entries : c.regions) stats.add_region(region_with(entries));
    EXPECT_EQ(stats.region_count, c.expected.region_count);
    EXPECT_EQ(stats.terrain_type_count, c.expected.terrain_type_count);
    EXPECT_EQ(stats.nonzero_bright_range, c.expected.nonzero_bright_range);
    EXPECT_EQ(stats.nonzero_sat_range, c.expected.nonzero_sat_range);
    EXPECT_EQ(stats.nonzero_hue_range, c.expected.nonzero_hue_range);
    EXPECT_EQ(stats.max_bright_seen, c.expected.max_bright_seen);
    EXPECT_EQ(stats.max_sat_seen, c.expected.max_sat_seen);
    EXPECT_EQ(stats.max_hue_seen, c.expected.max_hue_seen);
    // The samples are compared as a whole vector, so their order and number must match as well as
    // their values.
    EXPECT_TRUE(stats.samples == c.expected.samples) << "samples differ";
  }
}

// The arguments are minimum, then maximum. The result is their difference, or 0 when the minimum
// is larger: a plain unsigned 0 - 100 would wrap to 4294967196 and count as a nonzero range. The
// full span 0..0xFFFFFFFF still fits in 32 bits.
TEST(AddRegion, ClampedRange) {
  EXPECT_EQ(clamped_range(0, 100), 100U);
  EXPECT_EQ(clamped_range(100, 0), 0U);
  EXPECT_EQ(clamped_range(50, 50), 0U);
  EXPECT_EQ(clamped_range(0, 0xFFFFFFFF), 0xFFFFFFFFU);
  EXPECT_EQ(clamped_range(0xFFFFFFFF, 0), 0U);
}

// ---- format_report ----

const std::string kHeader = "\n=== TerrainTex vertex-modulation distribution in retail portal.dat ===\n";
// The leading newline makes the blank line between the summary and the samples. The tests below
// join the pieces with kHeader, so both constants must keep their newlines exactly.
const std::string kSamplesHeading = "\n  samples (terrain_type, min_b/max_b, min_s/max_s, min_h/max_h):\n";

// The text is spelled out in full instead of being built from kHeader and kSamplesHeading, so this
// case also pins those two constants. The samples heading is printed even when there are no
// samples.
TEST(FormatReport, ZeroReport) {
  EXPECT_EQ(format_report(DistributionStats{}),
            "\n"
            "=== TerrainTex vertex-modulation distribution in retail portal.dat ===\n"
            "  Region (0x13) records      = 0\n"
            "  terrain types per region   = 0\n"
            "  with nonzero bright range  = 0\n"
            "  with nonzero saturate rng  = 0\n"
            "  with nonzero hue range     = 0\n"
            "  max bright value seen      = 0\n"
            "  max saturate value seen    = 0\n"
            "  max hue value seen         = 0\n"
            "\n"
            "  samples (terrain_type, min_b/max_b, min_s/max_s, min_h/max_h):\n");
}

TEST(FormatReport, SummaryValuesUnpaddedInLabelOrder) {
  // Every field has a different value, so two swapped lines would show, and the differing lengths
  // show that nothing is padded. The first value is the largest 64-bit number, which region_count
  // must hold; 4294967295 is the largest u32.
  const DistributionStats stats{18446744073709551615ULL, 22, 333, 4444, 55555, 4294967295U, 7, 8, {}};
  EXPECT_EQ(format_report(stats), kHeader +
                                      "  Region (0x13) records      = 18446744073709551615\n"
                                      "  terrain types per region   = 22\n"
                                      "  with nonzero bright range  = 333\n"
                                      "  with nonzero saturate rng  = 4444\n"
                                      "  with nonzero hue range     = 55555\n"
                                      "  max bright value seen      = 4294967295\n"
                                      "  max saturate value seen    = 7\n"
                                      "  max hue value seen         = 8\n" +
                                      kSamplesHeading);
}

// Minimums are right-aligned and maximums left-aligned: the terrain type takes 4 columns, bright
// and saturate 3 on each side, hue 5 on each side. Widths are minimums, so a longer number is
// never cut but pushes the rest of its line along. Padding after a short hue maximum stays as
// blanks at the end of the line: 1000 leaves one, 1 leaves four.
TEST(FormatReport, SampleLinesPadToTheirColumns) {
  struct Case {
    const char* name;
    TerrainSample sample;
    std::string line;
  };
  const Case cases[] = {
      {"the documented line, ending in a blank", {3, 0, 100, 10, 20, 0, 1000},
       "    terrain_type=   3  bright=  0..100  sat= 10..20   hue=    0..1000 \n"},
      {"a hue maximum of 123456 is printed in full", {1, 5, 7, 0, 0, 3, 123456},
       "    terrain_type=   1  bright=  5..7    sat=  0..0    hue=    3..123456\n"},
      {"every column at its exact width", {1234, 123, 456, 789, 101, 12345, 67890},
       "    terrain_type=1234  bright=123..456  sat=789..101  hue=12345..67890\n"},
      {"wider right-aligned values shift the rest", {4294967295, 1000, 5, 2000, 6, 123456, 7},
       "    terrain_type=4294967295  bright=1000..5    sat=2000..6    hue=123456..7    \n"},
      {"minimum above maximum shown as stored", {4, 200, 100, 30, 29, 5000, 1},
       "    terrain_type=   4  bright=200..100  sat= 30..29   hue= 5000..1    \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DistributionStats stats;
    // Only the samples are set and the counts stay 0, so the sample lines must come from the
    // vector and not depend on terrain_type_count.
    stats.samples = {c.sample};
    const std::string report = format_report(stats);
    // Including the heading in the expected ending proves that the sample line follows it directly
    // and that no second line is printed.
    ASSERT_TRUE(report.ends_with(kSamplesHeading + c.line)) << report;
  }
}

TEST(FormatReport, WholeReportWithSeveralSamples) {
  DistributionStats stats;
  // Entry 3 has nonzero ranges in all three channels. Entry 7 has 50..50 and the reversed 60..40,
  // which give 0, and a hue range of 123456, hence the counts 1, 1 and 2. The saturate maximum is
  // 40 and not 60, because 60 is a minimum.
  stats.add_region(region_with({entry(3, 0, 100, 10, 20, 0, 1000), entry(7, 50, 50, 60, 40, 0, 123456)}));
  // A second Region without entries shows that the line "terrain types per region" prints the
  // total over all Regions: 2, not an average of 1.
  stats.add_region(region_with({}));
  EXPECT_EQ(format_report(stats), kHeader +
                                      "  Region (0x13) records      = 2\n"
                                      "  terrain types per region   = 2\n"
                                      "  with nonzero bright range  = 1\n"
                                      "  with nonzero saturate rng  = 1\n"
                                      "  with nonzero hue range     = 2\n"
                                      "  max bright value seen      = 100\n"
                                      "  max saturate value seen    = 40\n"
                                      "  max hue value seen         = 123456\n" +
                                      kSamplesHeading +
                                      "    terrain_type=   3  bright=  0..100  sat= 10..20   hue=    0..1000 \n"
                                      "    terrain_type=   7  bright= 50..50   sat= 60..40   hue=    0..123456\n");
}

// ---- survey_archive ----

std::expected<DatDatabase, DatError> write_and_open(const TempDir& dir, const std::vector<ArchiveFile>& files) {
  // A failure to write and a failure to open both come back as the error, so callers need one
  // check. They declare the TempDir before the database, which means the database is destroyed
  // first and the folder is removed after it.
  const auto written = write_archive(dir / "portal.dat", files);
  if (!written) return std::unexpected(written.error());
  return DatDatabase::open(dir / "portal.dat");
}

/// The statistics expected from `regions` (by file id) visited in the archive's directory order.
DistributionStats expected_in_directory_order(const DatDatabase& dat, const std::map<std::uint32_t, Region>& regions) {
  DistributionStats stats;
  // Samples are compared in order, so the expected value has to walk dat.files() instead of the
  // list the test wrote. Ids that are not in `regions` are passed over, which is how skipped files
  // stay out of the expectation.
  for (const auto& [id, entry] : dat.files()) {
    if (auto it = regions.find(id); it != regions.end()) stats.add_region(it->second);
  }
  return stats;
}

TEST(SurveyArchive, DecodesRegionsAndSkipsEverythingElse) {
  const Region plain = region_with({entry(3, 0, 100, 10, 20, 0, 1000), entry(4, 200, 100, 0, 0, 0, 0)});
  Region compressed = testing::make_sample_region(2, testing::SampleShape::Full);
  compressed.terrain_info.land_surfaces.tex_merge.terrain_desc = {entry(5, 50, 50, 1, 2, 3, 123456)};
  Region other_id = region_with({entry(6, 1, 2, 3, 4, 5, 6)});
  other_id.id = 0x13FFFFFF;  // the stored id need not match the file id
  const Region empty = region_with({});
  // Losing only its last byte is enough to make the record fail to decode, so a Region must not be
  // counted on the strength of the entries read before the failure.
  Bytes broken = pack_region(plain);
  broken.pop_back();

  // The first four files count. The broken record is stored both plain and compressed, so the
  // compressed one fails only after it has been unpacked, and one Region has no data. The id
  // 0x12000013 has 0x13 in its lowest byte only, so it is not a Region by type.
  const std::vector<ArchiveFile> files = {
      {.id = 0x13000001, .data = pack_region(plain)},
      {.id = 0x13000002, .data = pack_region(compressed), .compress = true},
      {.id = 0x13000003, .data = pack_region(other_id)},
      {.id = 0x13000004, .data = pack_region(empty), .compress = true},
      {.id = 0x13000005, .data = broken},
      {.id = 0x13000006, .data = broken, .compress = true},
      {.id = 0x13000007, .data = {}},
      {.id = 0x06000001, .data = pack_region(plain)},  // a decodable Region under another type
      {.id = 0x12000013, .data = pack_region(plain)},
      {.id = 0x01000001, .data = testing::bytes({1, 2, 3})},
  };
  TempDir dir;
  auto dat = write_and_open(dir, files);
  ASSERT_TRUE(dat.has_value()) << debug_string(dat.error());

  const DistributionStats stats = survey_archive(*dat);
  // The four Regions bring 2, 1, 1 and 0 entries. Nonzero bright ranges are 0..100 and 1..2;
  // saturate 10..20, 1..2 and 3..4; hue 0..1000, 3..123456 and 5..6. The reversed 200..100 adds no
  // range, and its 200 does not reach the maximum.
  EXPECT_EQ(stats.region_count, 4U);
  EXPECT_EQ(stats.terrain_type_count, 4U);
  EXPECT_EQ(stats.nonzero_bright_range, 2U);
  EXPECT_EQ(stats.nonzero_sat_range, 3U);
  EXPECT_EQ(stats.nonzero_hue_range, 3U);
  EXPECT_EQ(stats.max_bright_seen, 100U);
  EXPECT_EQ(stats.max_sat_seen, 20U);
  EXPECT_EQ(stats.max_hue_seen, 123456U);
  // The keys are the ids in the directory, so other_id is listed under 0x13000003 although its
  // record stores 0x13FFFFFF.
  const std::map<std::uint32_t, Region> regions = {
      {0x13000001, plain}, {0x13000002, compressed}, {0x13000003, other_id}, {0x13000004, empty}};
  EXPECT_EQ(stats, expected_in_directory_order(*dat, regions));
}

TEST(SurveyArchive, RegionThatCannotBeFetchedIsSkipped) {
  const Region region = region_with({entry(1, 0, 9, 0, 9, 0, 9)});
  const Bytes data = pack_region(region);
  testing::RawArchive raw;
  const std::uint32_t pos = raw.add(data);
  testing::RawNode root;
  root.entries = {DatFileEntry{0, 0x13000001, pos, static_cast<std::uint32_t>(data.size()), 0, 0},
                  // Its chain starts far past the end of the archive.
                  DatFileEntry{0, 0x13000002, 0x7FFFF000, static_cast<std::uint32_t>(data.size()), 0, 0}};
  // The node goes in after the data, because its entries need the offset that add returned, and
  // the header must point to it before image() is taken.
  raw.header().root_offset = raw.add_node(root);
  TempDir dir;
  auto dat = testing::open_image(dir, raw.image());
  ASSERT_TRUE(dat.has_value()) << debug_string(dat.error());
  // These two checks establish the setup: the directory lists both files and only the fetch of the
  // second one fails. Without them the test could pass because the bad entry had never been
  // listed.
  ASSERT_EQ(dat->files().size(), 2U);
  ASSERT_FALSE(dat->get_file(0x13000002).has_value());

  DistributionStats expected;
  expected.add_region(region);
  EXPECT_EQ(survey_archive(*dat), expected);
}

TEST(SurveyArchive, TellsWhoeverAsksOfEachDamagedOrSkippedRegion) {
  // Block size 64: a Region's chain takes several blocks, so one can end early and be read on.
  constexpr std::uint32_t kBlock = 64;
  // Each block starts with the link to the next one, so only the remainder of its 64 bytes carries
  // file data.
  constexpr std::uint32_t kPayload = kBlock - format::kBlockLinkSize;
  const Region good = region_with({entry(1, 0, 9, 0, 9, 0, 9)});
  const Region read_on = region_with({entry(2, 5, 50, 0, 0, 0, 0), entry(3, 0, 0, 0, 0, 0, 0)});
  const Bytes good_data = pack_region(good);
  const Bytes read_on_data = pack_region(read_on);
  // The single block delivers one payload, so more than two payloads in total leave more than a
  // whole block's worth missing.
  ASSERT_GT(read_on_data.size(), 2 * kPayload) << "the chain must end more than a block early";
  Bytes broken = good_data;
  // The directory entry below states these 10 bytes as the file's size, so the fetch succeeds
  // without damage and only the decoding fails.
  broken.resize(10);

  testing::RawArchive raw(kBlock);
  const std::uint32_t good_at = raw.add(good_data);
  const std::uint32_t broken_at = raw.add(broken);
  // One block whose link is 0, its bytes laid out in a row: the fetch reads the rest on from it.
  const std::uint32_t read_on_at = raw.reserve(static_cast<std::uint32_t>(read_on_data.size()));
  raw.put_u32(read_on_at, 0);
  // The data runs on without further links, so reading straight ahead from the first block yields
  // the original bytes and the Region decodes.
  raw.put(read_on_at + format::kBlockLinkSize, read_on_data);
  auto size = [](const Bytes& b) { return static_cast<std::uint32_t>(b.size()); };
  testing::RawNode root;
  // The four entries cover the outcomes in turn: intact, not fetchable, fetched but not decodable,
  // and damaged yet still decodable.
  root.entries = {DatFileEntry{0, 0x13000001, good_at, size(good_data), 0, 0},
                  DatFileEntry{0, 0x13000002, 0x7FFFF000, size(good_data), 0, 0},  // past the end
                  DatFileEntry{0, 0x13000003, broken_at, size(broken), 0, 0},
                  DatFileEntry{0, 0x13000004, read_on_at, size(read_on_data), 0, 0}};
  raw.header().root_offset = raw.add_node(root);
  TempDir dir;
  auto dat = testing::open_image(dir, raw.image());
  ASSERT_TRUE(dat.has_value()) << debug_string(dat.error());

  // Messages are kept per file id in the order they arrive, so the test also fixes that "damaged"
  // comes before "unreadable" for the same Region. An id gets a key only when a callback runs for
  // it.
  std::map<std::uint32_t, std::vector<std::string>> told;
  SurveyOptions options;
  options.damaged = [&](std::uint32_t id, const FetchReport& report) { told[id].push_back("damaged: " + report.describe()); };
  options.unreadable = [&](std::uint32_t id, const DatError& error) { told[id].push_back("unreadable: " + error_message(error)); };
  options.undecodable = [&](std::uint32_t id, const DecodeError& error) {
    told[id].push_back("undecodable: " + error_message(error));
  };
  const DistributionStats stats = survey_archive(*dat, options);

  DistributionStats expected;
  expected.add_region(good);
  expected.add_region(read_on);
  EXPECT_EQ(stats, expected_in_directory_order(*dat, {{0x13000001, good}, {0x13000004, read_on}}))
      << "a damaged Region that was read and decodes counts";
  EXPECT_EQ(stats.region_count, expected.region_count);
  // The callbacks are optional: with none set, the same Regions are skipped and the same ones
  // counted.
  EXPECT_EQ(survey_archive(*dat), stats) << "telling changes nothing";

  Bytes unused;
  // The expected error texts come from repeating the failing fetch and the failing decode
  // directly, so the test demands the same errors without fixing their wording.
  const auto past_end = dat->get_file(0x13000002, unused);
  ASSERT_FALSE(past_end.has_value());
  Cursor cursor(broken);
  const auto undecodable = Region::unpack(cursor);
  ASSERT_FALSE(undecodable.has_value());
  // The intact Region 0x13000001 must not appear at all. Region 0x13000004 has a damage message
  // only, since it was read and decoded; its missing count is the whole size less the one payload
  // that the block held.
  const std::map<std::uint32_t, std::vector<std::string>> expected_told = {
      {0x13000002,
       {"damaged: its block chain links to offset " + std::to_string(0x7FFFF000) + ", past the archive's end",
        "unreadable: " + error_message(past_end.error())}},
      {0x13000003, {"undecodable: " + error_message(undecodable.error())}},
      {0x13000004,
       {"damaged: its block chain ends with " + std::to_string(read_on_data.size() - kPayload) +
        " bytes still missing (read on from the last block)"}},
  };
  EXPECT_EQ(told, expected_told);
}

TEST(SurveyArchive, NoRegionGivesTheZeroStatistics) {
  TempDir dir;
  // The archive opens and holds a file, so the zero statistics come from finding no Region and not
  // from a failure.
  auto dat = write_and_open(dir, {{.id = 0x06000001, .data = testing::bytes({1, 2, 3, 4})}});
  ASSERT_TRUE(dat.has_value()) << debug_string(dat.error());
  EXPECT_EQ(survey_archive(*dat), DistributionStats{});
}

TEST(SurveyArchive, SampleArchiveWithADeepDirectory) {
  const SampleArchiveOptions options{.seed = 3, .region_count = 8, .other_file_count = 2500};
  const std::vector<ArchiveFile> files = make_sample_archive_files(options);
  ASSERT_EQ(files.size(), 2508U);
  std::map<std::uint32_t, Region> regions;
  std::uint64_t entries = 0;
  for (const ArchiveFile& f : files) {
    // Only Regions are decoded here. Their number is checked below, so an id used twice, which
    // emplace would drop, would be noticed.
    if (format::file_type(f.id) != format::kRegionFileType) continue;
    // ArchiveFile holds the plain record even when `compress` is set, so every Region can be
    // decoded straight from it and serve as the reference for what the survey reads back.
    Cursor cursor(f.data);
    auto region = Region::unpack(cursor);
    ASSERT_TRUE(region.has_value()) << "sample Region " << f.id;
    // The count is taken before the Region is moved into the map on the next line.
    entries += region->terrain_info.land_surfaces.tex_merge.terrain_desc.size();
    regions.emplace(f.id, std::move(*region));
  }
  ASSERT_EQ(regions.size(), 8U);
  // At least one Region has to be compressed, or the survey of this archive would not touch
  // decompression.
  EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const ArchiveFile& f) {
    return f.compress && format::file_type(f.id) == format::kRegionFileType;
  }));

  TempDir dir;
  auto dat = write_and_open(dir, files);
  ASSERT_TRUE(dat.has_value()) << debug_string(dat.error());
  // All 2508 files must be found again, which checks the walk through the directory before the
  // statistics rely on it.
  ASSERT_EQ(dat->files().size(), files.size());
  const DistributionStats stats = survey_archive(*dat);
  EXPECT_EQ(stats.region_count, 8U);
  EXPECT_EQ(stats.terrain_type_count, entries);
  EXPECT_EQ(stats, expected_in_directory_order(*dat, regions));
}

}  // namespace
}  // namespace fenwhistle_dat
