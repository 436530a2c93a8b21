// survey: the distribution check's report as text, JSON and CSV, and its plot.

#include <algorithm>
#include "fenwhistle_dat/survey.hpp"

#include "cli_harness.hpp"

namespace fenwhistle_dat::testing {
namespace {

// The tool and the library survey the same archive, and their reports must agree to the last byte.
// The expected text comes from format_report, so a change of wording there needs no change here.
TEST_F(CliTest, SurveyTextIsTheDistributionCheckReport) {
  const ProcessResult run = cli({"survey", archive_.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const DistributionStats stats = survey_archive(open_or_fail(archive_));
  // Guards against two empty reports agreeing: the fixture holds three files of type 0x13, and a
  // survey that found none would prove little.
  ASSERT_EQ(stats.region_count, 3U);
  EXPECT_EQ(run.out, format_report(stats));

#ifdef FENWHISTLE_DISTRIBUTION_EXE
  ProcessOptions options;
  // The separate check program takes its archive from this environment variable, so it surveys the
  // same fixture as the tool did. This part is built when the path of that program is defined.
  options.env["FENWHISTLE_PORTAL_DAT"] = archive_.string();
  const ProcessResult check = run_process({FENWHISTLE_DISTRIBUTION_EXE, "--nocapture"}, options);
  ASSERT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_EQ(run.out, check.err) << "the tool prints on stdout exactly what the distribution check prints on stderr";
#endif
}

// Neither file can count as a Region: one has another type, the other is of type 0x13 but holds 3
// bytes. The tool then exits with 1, yet stdout still carries a report, the one for
// default-constructed statistics.
TEST_F(CliTest, SurveyWithoutAnyRegionFailsWithTheCheckMessage) {
  std::vector<ArchiveFile> files = {{.id = kPlainFile, .data = patterned_bytes(10)},
                                    {.id = 0x13000005, .data = patterned_bytes(3)}};  // a Region too short to decode
  const auto path = write_fixture(dir_, "no-regions.dat", files);
  const auto plot = dir_ / "none.svg";
  const ProcessResult run = cli({"survey", path.string(), "--plot", plot.string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, format_report(DistributionStats{})) << "the full report still comes first";
  EXPECT_NE(run.err.find(kNoRegionMessage), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(path.string()), std::string::npos) << run.err;
  // A failed survey must not leave a plot behind, even though --plot asked for one.
  EXPECT_FALSE(std::filesystem::exists(plot));
}

// The library's own survey is the yardstick: JSON is compared value by value, and CSV as one whole
// text rebuilt from the same samples in the same order.
TEST_F(CliTest, SurveyJsonAndCsvCarryTheFiguresAndEverySample) {
  const DistributionStats stats = survey_archive(open_or_fail(archive_));
  ASSERT_FALSE(stats.samples.empty());

  const ProcessResult as_json = cli({"survey", archive_.string(), "--format", "json"});
  ASSERT_EQ(as_json.exit_code, 0) << as_json.err;
  const json j = json::parse(as_json.out);
  EXPECT_EQ(j.at("region_count"), stats.region_count);
  EXPECT_EQ(j.at("terrain_type_count"), stats.terrain_type_count);
  EXPECT_EQ(j.at("nonzero_bright_range"), stats.nonzero_bright_range);
  EXPECT_EQ(j.at("nonzero_sat_range"), stats.nonzero_sat_range);
  EXPECT_EQ(j.at("nonzero_hue_range"), stats.nonzero_hue_range);
  EXPECT_EQ(j.at("max_bright_seen"), stats.max_bright_seen);
  EXPECT_EQ(j.at("max_sat_seen"), stats.max_sat_seen);
  EXPECT_EQ(j.at("max_hue_seen"), stats.max_hue_seen);
  ASSERT_EQ(j.at("samples").size(), stats.samples.size());

  const ProcessResult as_csv = cli({"survey", archive_.string(), "--format", "csv"});
  ASSERT_EQ(as_csv.exit_code, 0) << as_csv.err;
  std::string expected_csv =
      "terrain_type,min_vert_bright,max_vert_bright,min_vert_saturate,max_vert_saturate,min_vert_hue,max_vert_hue\n";
  for (std::size_t i = 0; i < stats.samples.size(); ++i) {
    const TerrainSample& s = stats.samples[i];
    const json& js = j["samples"][i];
    const std::vector<std::uint32_t> values = {s.terrain_type,      s.min_vert_bright,   s.max_vert_bright,
                                               s.min_vert_saturate, s.max_vert_saturate, s.min_vert_hue,
                                               s.max_vert_hue};
    const std::vector<std::uint32_t> from_json = {
        u32(js.at("terrain_type")),      u32(js.at("min_vert_bright")),   u32(js.at("max_vert_bright")),
        u32(js.at("min_vert_saturate")), u32(js.at("max_vert_saturate")), u32(js.at("min_vert_hue")),
        u32(js.at("max_vert_hue"))};
    EXPECT_EQ(from_json, values) << "sample " << i;
    // The comma goes before each value but the first, where k is 0, so the values 3, 10, 20 give
    // "3,10,20" with no comma at the end.
    for (std::size_t k = 0; k < values.size(); ++k) expected_csv += (k ? "," : "") + std::to_string(values[k]);
    expected_csv += '\n';
  }
  EXPECT_EQ(as_csv.out, expected_csv);
}


// The plot's histograms, read back with Python's XML parser (which also proves the file well-formed).
constexpr const char* kReadHistograms = R"PY(
import json, sys, xml.dom.minidom
doc = xml.dom.minidom.parse(sys.argv[1])
out = {}
for g in doc.getElementsByTagName("g"):
    if g.getAttribute("class") != "histogram":
        continue
    bars = [r for r in g.getElementsByTagName("rect") if r.getAttribute("class") == "bar"]
    out[g.getAttribute("data-quantity")] = {
        "bins": int(g.getAttribute("data-bins")),
        "bars": [[int(r.getAttribute("data-low")), int(r.getAttribute("data-high")),
                  int(r.getAttribute("data-count")), float(r.getAttribute("height"))] for r in bars],
    }
print(json.dumps(out))
)PY";


// The drawing is judged by its data attributes: Python turns the bars into JSON, and the test
// works out the same histogram from the samples.
TEST_F(CliTest, SurveyPlotIsWellFormedSvgWithOneBarPerHistogramBin) {
  const auto plot = dir_ / "distribution.svg";
  const ProcessResult run = cli({"survey", archive_.string(), "--plot", plot.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, format_report(survey_archive(open_or_fail(archive_)))) << "--plot does not change the report";

  const ProcessResult read = run_process({"/usr/bin/env", "python3", "-c", kReadHistograms, plot.string()});
  ASSERT_EQ(read.exit_code, 0) << "not well-formed XML: " << read.err;
  const json histograms = json::parse(read.out);
  const DistributionStats stats = survey_archive(open_or_fail(archive_));

  struct Quantity {
    const char* name;
    // Pointers to members let one loop body serve the three quantities; `s.*q.min` reads whichever
    // field the row names.
    std::uint32_t TerrainSample::*min;
    std::uint32_t TerrainSample::*max;
  };
  for (const Quantity q : {Quantity{"brightness", &TerrainSample::min_vert_bright, &TerrainSample::max_vert_bright},
                           Quantity{"saturation", &TerrainSample::min_vert_saturate, &TerrainSample::max_vert_saturate},
                           Quantity{"hue", &TerrainSample::min_vert_hue, &TerrainSample::max_vert_hue}}) {
    SCOPED_TRACE(q.name);
    ASSERT_TRUE(histograms.contains(q.name));
    const json& h = histograms[q.name];
    const json& bars = h.at("bars");
    ASSERT_EQ(bars.size(), h.at("bins").get<std::size_t>()) << "one bar per bin";
    ASSERT_GE(bars.size(), 1U);
    std::vector<std::uint32_t> widths;
    // One width per sample, from clamped_range, is what the bars count. The next line dereferences
    // the maximum at once, so there must be at least one sample.
    for (const TerrainSample& s : stats.samples) widths.push_back(clamped_range(s.*q.min, s.*q.max));
    const std::uint32_t widest = *std::max_element(widths.begin(), widths.end());

    // The bins tile 0..widest without gaps or overlaps, and each holds the widths that fall in it.
    std::uint64_t next_low = 0;
    std::uint64_t total = 0;
    double tallest = 0;
    for (const json& bar : bars) {
      const auto low = bar[0].get<std::uint64_t>();
      const auto high = bar[1].get<std::uint64_t>();
      const auto count = bar[2].get<std::uint64_t>();
      EXPECT_EQ(low, next_low);
      EXPECT_LE(low, high);
      // Both ends of a bar are inclusive, so the next must start one higher: after 0..4 comes 5.
      next_low = high + 1;
      const auto in_bin = std::count_if(widths.begin(), widths.end(), [&](std::uint32_t w) { return w >= low && w <= high; });
      EXPECT_EQ(count, static_cast<std::uint64_t>(in_bin)) << "bin " << low << ".." << high;
      EXPECT_EQ(bar[3].get<double>() == 0.0, count == 0) << "an empty bin is drawn flat, a full one is not";
      tallest = std::max(tallest, bar[3].get<double>());
      total += count;
    }
    EXPECT_EQ(next_low, static_cast<std::uint64_t>(widest) + 1);
    // With no gaps between bars, a sum equal to the number of samples shows that no width was
    // dropped or counted twice.
    EXPECT_EQ(total, stats.samples.size());
    EXPECT_LE(bars.size(), 20U);
    EXPECT_GT(tallest, 0.0);
  }
}

// The old file's text is checked after the refusal, and empty stdout shows that the refusal comes
// before the report. With --force the same path then holds XML.
TEST_F(CliTest, SurveyPlotNeverReplacesAFileUnlessForced) {
  const auto plot = dir_.write_file("mine.svg", bytes_of("keep me"));
  const ProcessResult refused = cli({"survey", archive_.string(), "--plot", plot.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("already exists"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "") << "refused before surveying";
  EXPECT_EQ(text_of(read_whole_file(plot)), "keep me");

  const ProcessResult forced = cli({"survey", archive_.string(), "--plot", plot.string(), "--force"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  // rfind with position 0 can match at the start of the text or nowhere, so this is a starts-with
  // check.
  EXPECT_EQ(text_of(read_whole_file(plot)).rfind("<?xml", 0), 0U);
}

}  // namespace
}  // namespace fenwhistle_dat::testing
