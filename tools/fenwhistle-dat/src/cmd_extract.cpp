// `extract ARCHIVE DIR [--type T] [--force]`: every file (or every file of one type) as
// DIR/<type as 2 hex digits>/<id as 8 hex digits>.bin. A file that cannot be fetched or written is
// reported and counted; the others are still extracted. DIR/index.json then records the header and
// the entry fields of every file extracted, for build.

#include <memory>
#include <set>
#include <system_error>

#include "archive_access.hpp"
#include "archive_index.hpp"
#include "commands.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/format.hpp"
#include "messages.hpp"
#include "output_file.hpp"
#include "progress_bar.hpp"

namespace fenwhistle_dat::cli {
namespace {

/// Creates `dir` and its parents when missing; returns what went wrong, if anything.
std::optional<std::string> ensure_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "cannot create folder " + quoted(dir) + ": " + ec.message();
  if (!std::filesystem::is_directory(dir, ec)) return quoted(dir) + " exists and is not a folder";
  return std::nullopt;
}

struct ExtractOptions {
  std::filesystem::path archive;
  std::filesystem::path dir;
  std::optional<std::uint32_t> type;
  bool force = false;
};

int run_extract(const ExtractOptions& options) {
  auto dat = open_archive(options.archive);
  if (!dat) return kExitError;
  if (auto problem = ensure_directory(options.dir)) {
    print_error(*problem);
    return kExitError;
  }

  const std::vector<std::uint32_t> ids = sorted_ids(*dat, options.type);
  std::set<std::uint32_t> type_dirs_ready;
  std::vector<DatFileEntry> written_entries;
  std::uint64_t failed = 0;
  ProgressBar progress(ids.size(), "extracting", ProgressBar::stderr_is_terminal());
  auto report = [&](const std::string& message) {
    progress.clear();
    print_error(message);
    ++failed;
  };

  Bytes data;  // one buffer for every file, grown to the largest
  for (std::size_t i = 0; i < ids.size(); ++i) {
    progress.update(i);
    const std::uint32_t id = ids[i];
    const std::uint32_t type = format::file_type(id);
    const std::filesystem::path type_dir = options.dir / strprintf("%02X", type);
    const std::filesystem::path target = type_dir / strprintf("%08X.bin", id);

    if (auto fetched = dat->get_file(id, data); !fetched) {
      progress.clear();
      print_dat_error(fetched.error(), options.archive, id, quoted(options.archive) + ": file " + id_hex(id));
      ++failed;
      continue;
    }
    if (!type_dirs_ready.contains(type)) {
      if (auto problem = ensure_directory(type_dir)) {
        report(*problem);
        continue;
      }
      type_dirs_ready.insert(type);
    }
    if (auto written = write_output_file(target, data, options.force); !written) {
      progress.clear();
      print_output_error(target, written.error());
      ++failed;
      continue;
    }
    written_entries.push_back(dat->files.at(id));
  }
  progress.finish();
  const std::uint64_t extracted = written_entries.size();

  // The index keeps what the files alone cannot: the header and each file's entry fields.
  const std::filesystem::path index_path = options.dir / kIndexFileName;
  const bool index_written = [&] {
    auto written = write_output_file(index_path, index_json(dat->header, written_entries), options.force);
    if (!written) print_output_error(index_path, written.error());
    return written.has_value();
  }();

  std::string summary = strprintf("extracted %llu of %zu files to ", static_cast<unsigned long long>(extracted),
                                  ids.size()) + quoted(options.dir);
  if (failed != 0) summary += strprintf("; %llu failed", static_cast<unsigned long long>(failed));
  print_error(summary);
  return failed == 0 && index_written ? kExitOk : kExitError;
}

}  // namespace

void add_extract_command(CLI::App& app, CommandStatus& status) {
  auto options = std::make_shared<ExtractOptions>();
  CLI::App* cmd = add_command(app, "extract",
                              "Every file (or every file of one type) as DIR/<type, 2 hex digits>/<id, 8 hex "
                              "digits>.bin, and DIR/index.json with the header and every extracted file's entry fields (what "
                              "build needs to rebuild the archive). Shows a progress bar when stderr is a terminal.");
  add_archive_argument(*cmd, options->archive);
  cmd->add_option("DIR", options->dir, "the folder to extract into (created if missing)")->required()->type_name("DIR");
  add_type_option(*cmd, options->type, "only files of this type, e.g. 0x13");
  add_force_flag(*cmd, options->force, "replace files that already exist");
  cmd->callback([options, &status] { status.run = [options] { return run_extract(*options); }; });
}

}  // namespace fenwhistle_dat::cli
