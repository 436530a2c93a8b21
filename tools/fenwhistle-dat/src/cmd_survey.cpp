// `survey ARCHIVE [--format text|json|csv] [--plot FILE.svg] [--force]`: the vertex-modulation
// distribution of the archive's Region records, computed and (as text) formatted by the same
// library code as the distribution check.

#include <iostream>

#include <nlohmann/json.hpp>

#include "archive_access.hpp"
#include "commands.hpp"
#include "fenwhistle_dat/survey.hpp"
#include "fenwhistle_dat/utils.hpp"
#include "output_file.hpp"
#include "svg_plot.hpp"

namespace fenwhistle_dat::cli {
namespace {

nlohmann::ordered_json sample_json(const TerrainSample& s) {
  return {{"terrain_type", s.terrain_type},           {"min_vert_bright", s.min_vert_bright},
          {"max_vert_bright", s.max_vert_bright},     {"min_vert_saturate", s.min_vert_saturate},
          {"max_vert_saturate", s.max_vert_saturate}, {"min_vert_hue", s.min_vert_hue},
          {"max_vert_hue", s.max_vert_hue}};
}

std::string stats_json(const DistributionStats& stats) {
  nlohmann::ordered_json j;
  j["region_count"] = stats.region_count;
  j["terrain_type_count"] = stats.terrain_type_count;
  j["nonzero_bright_range"] = stats.nonzero_bright_range;
  j["nonzero_sat_range"] = stats.nonzero_sat_range;
  j["nonzero_hue_range"] = stats.nonzero_hue_range;
  j["max_bright_seen"] = stats.max_bright_seen;
  j["max_sat_seen"] = stats.max_sat_seen;
  j["max_hue_seen"] = stats.max_hue_seen;
  nlohmann::ordered_json samples = nlohmann::ordered_json::array();
  for (const TerrainSample& s : stats.samples) samples.push_back(sample_json(s));
  j["samples"] = std::move(samples);
  return j.dump(2) + "\n";
}

std::string stats_csv(const DistributionStats& stats) {
  std::string out =
      "terrain_type,min_vert_bright,max_vert_bright,min_vert_saturate,max_vert_saturate,min_vert_hue,max_vert_hue\n";
  for (const TerrainSample& s : stats.samples) {
    out += strprintf("%u,%u,%u,%u,%u,%u,%u\n", s.terrain_type, s.min_vert_bright, s.max_vert_bright,
                     s.min_vert_saturate, s.max_vert_saturate, s.min_vert_hue, s.max_vert_hue);
  }
  return out;
}

}  // namespace

int run_survey(const SurveyOptions& options) {
  // Refuse an existing plot file before the scan rather than after it; the write itself still
  // creates the file exclusively.
  if (options.plot && !options.force && path_exists(*options.plot)) {
    print_output_error(*options.plot, OutputError{true, {}});
    return kExitError;
  }
  auto dat = open_archive(options.archive);
  if (!dat) return kExitError;
  const DistributionStats stats = survey_archive(*dat);

  switch (options.format) {
    case SurveyFormat::Text: std::cout << format_report(stats); break;
    case SurveyFormat::Json: std::cout << stats_json(stats); break;
    case SurveyFormat::Csv: std::cout << stats_csv(stats); break;
  }
  std::cout.flush();
  if (!std::cout) {
    print_error("cannot write to standard output");
    return kExitError;
  }
  if (stats.region_count == 0) {
    print_error(quoted(options.archive) + ": " + kNoRegionMessage);
    return kExitError;
  }
  if (options.plot) {
    const std::string svg = render_distribution_svg(stats, options.archive.filename().string());
    if (auto written = write_output_file(*options.plot, svg, options.force); !written) {
      print_output_error(*options.plot, written.error());
      return kExitError;
    }
  }
  return kExitOk;
}

}  // namespace fenwhistle_dat::cli
