#pragma once

// The tool's commands: each takes a plain struct of its options, filled by the command line
// (app.cpp, the one file that knows the argument parser), prints its own output and its own error
// messages, and returns its exit status. The defaults here are the ones the help shows.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "fenwhistle_dat/format.hpp"
#include "selection.hpp"

namespace fenwhistle_dat::cli {

enum class InfoFormat { Text, Json };

struct InfoOptions {
  std::filesystem::path archive;
  InfoFormat format = InfoFormat::Text;
};
int run_info(const InfoOptions& options);

enum class LsFormat { Text, Json };

struct LsOptions {
  std::filesystem::path archive;
  Selection selection;
  bool long_form = false;
  LsFormat format = LsFormat::Text;
};
int run_ls(const LsOptions& options);

struct CatOptions {
  std::filesystem::path archive;
  /// Ids and patterns; the files are written one after another.
  std::vector<std::string> members;
  bool raw = false;
  std::optional<std::filesystem::path> output;
  bool force = false;
};
int run_cat(const CatOptions& options);

struct ExtractOptions {
  std::filesystem::path archive;
  std::filesystem::path dir;
  Selection selection;
  bool force = false;
  bool skip_existing = false;
  /// -q: no summary line, only warnings and errors.
  bool quiet = false;
};
int run_extract(const ExtractOptions& options);

struct RegionOptions {
  std::filesystem::path archive;
  /// Ids and patterns; empty: every id of type 0x13.
  std::vector<std::string> members;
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
  /// The archive to write; - is stdout.
  std::filesystem::path output;
  bool force = false;
};
int run_sample(const SampleOptions& options);

enum class VerifyFormat { Text, Json };

struct VerifyCommandOptions {
  std::filesystem::path archive;
  VerifyFormat format = VerifyFormat::Text;
  /// --verbose: the header as read before the findings.
  bool verbose = false;
  /// -q: the error findings alone, no summary.
  bool quiet = false;
};
int run_verify(const VerifyCommandOptions& options);

/// How files are stored: as the index says (auto for files it does not list), or all one way.
enum class Compression { Index, None, All, Auto };

struct BuildOptions {
  std::filesystem::path dir;
  std::filesystem::path output;
  Compression compression = Compression::Index;
  std::uint32_t block_size = format::kDefaultBlockSize;
  bool force = false;
  bool strict = false;
  /// -q: no summary line, only warnings and errors.
  bool quiet = false;
};
int run_build(const BuildOptions& options);

enum class DiffFormat { Text, Json };

struct DiffCommandOptions {
  std::filesystem::path a;
  std::filesystem::path b;
  DiffFormat format = DiffFormat::Text;
  /// Compare the directories' entries alone, reading no file.
  bool entries_only = false;
};
int run_diff(const DiffCommandOptions& options);

/// The decoded-content cache when --cache-size is not given, in MiB.
inline constexpr std::size_t kDefaultCacheMiB = 256;

struct MountOptions {
  std::filesystem::path archive;
  std::filesystem::path mountpoint;
  bool foreground = false;
  std::size_t cache_mib = kDefaultCacheMiB;
  bool allow_other = false;
  /// --log: the file the mount's lines are appended to, instead of stderr or syslog.
  std::optional<std::filesystem::path> log_file;
};
int run_mount(const MountOptions& options);

struct UnmountOptions {
  std::filesystem::path mountpoint;
};
int run_unmount(const UnmountOptions& options);

}  // namespace fenwhistle_dat::cli
