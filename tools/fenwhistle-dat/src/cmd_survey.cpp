// `survey ARCHIVE [--format text|json|csv] [--plot FILE.svg] [--force]`: the vertex-modulation
// distribution of the archive's Region records, computed and (as text) formatted by the same
// library code as the distribution check. A damaged Region is warned about and counted as read; one
// that cannot be read or does not decode is named and skipped; either makes the exit status 1 once
// the report is out.

#include <iostream>

#include "archive_access.hpp"
#include "commands.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/survey.hpp"
#include "fenwhistle_dat/utils.hpp"
#include "json_fields.hpp"
#include "messages.hpp"
#include "output_file.hpp"
#include "svg_plot.hpp"

namespace fenwhistle_dat::cli {
namespace {

std::string stats_json(const DistributionStats& stats) {
  return fields_json([&](FieldVisitor& fields) { stats.visit_fields(fields); });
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

/// survey_archive's statistics, with a warning naming each damaged Region and each Region that is
/// skipped (it cannot be read or does not decode) and why.
DistributionStats survey_naming_skipped(const DatDatabase& dat, const std::filesystem::path& archive,
                                        FileWarnings& warnings) {
  fenwhistle_dat::SurveyOptions options;
  options.damaged = [&](std::uint32_t id, const FetchReport& report) {
    warn_if_damaged(report, archive, id, warnings);
  };
  options.unreadable = [&](std::uint32_t id, const DatError& error) {
    warnings.add("skipping Region " + id_hex(id) + ": " + error_message(error, archive, id));
  };
  options.undecodable = [&](std::uint32_t id, const DecodeError& error) {
    warnings.add("skipping Region " + id_hex(id) + " in " + quoted(archive) +
                 ": it does not decode: " + error_message(error));
  };
  return survey_archive(dat, options);
}

}  // namespace

int run_survey(const SurveyOptions& options) {
  // Refuse an existing plot file before the scan rather than after it; the write itself still
  // creates the file exclusively.
  if (options.plot && is_stdout(*options.plot)) {
    print_error("--plot - would mix the plot into the report on stdout; name a file for the plot (see '" +
                std::string(kProgramName) + " survey --help')");
    return kExitUsage;
  }
  if (auto refused = options.plot ? output_refusal(*options.plot, options.force) : std::nullopt) {
    print_output_error(*options.plot, *refused);
    return kExitError;
  }
  auto dat = open_archive(options.archive);
  if (!dat) return kExitError;
  const HeaderWarning header = warn_about_header(*dat, options.archive);
  FileWarnings warnings;
  const DistributionStats stats = survey_naming_skipped(*dat, options.archive, warnings);
  warnings.finish();

  std::string out;
  switch (options.format) {
    case SurveyFormat::Text: out = format_report(stats); break;
    case SurveyFormat::Json: out = stats_json(stats); break;
    case SurveyFormat::Csv: out = stats_csv(stats); break;
  }
  if (print_stdout(out) != kExitOk) return kExitError;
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
  return warnings.count() == 0 && !header.damaged ? kExitOk : kExitError;
}

}  // namespace fenwhistle_dat::cli
