#pragma once

// The tool's commands. Each takes its parsed options and returns the process exit status; each
// prints its own output and its own error messages.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace fenwhistle_dat::cli {

struct InfoOptions {
  std::filesystem::path archive;
};
int run_info(const InfoOptions& options);

struct LsOptions {
  std::filesystem::path archive;
  std::optional<std::uint32_t> type;
  bool long_form = false;
};
int run_ls(const LsOptions& options);

struct CatOptions {
  std::filesystem::path archive;
  std::uint32_t id = 0;
  bool raw = false;
  std::optional<std::filesystem::path> output;
  bool force = false;
};
int run_cat(const CatOptions& options);

struct ExtractOptions {
  std::filesystem::path archive;
  std::filesystem::path dir;
  std::optional<std::uint32_t> type;
  bool force = false;
};
int run_extract(const ExtractOptions& options);

struct RegionOptions {
  std::filesystem::path archive;
  /// Empty: every id of type 0x13.
  std::vector<std::uint32_t> ids;
};
int run_region(const RegionOptions& options);

enum class SurveyFormat { Text, Json, Csv };

struct SurveyOptions {
  std::filesystem::path archive;
  SurveyFormat format = SurveyFormat::Text;
  std::optional<std::filesystem::path> plot;
  bool force = false;
};
int run_survey(const SurveyOptions& options);

struct SampleOptions {
  std::filesystem::path output;
};
int run_sample(const SampleOptions& options);

}  // namespace fenwhistle_dat::cli
