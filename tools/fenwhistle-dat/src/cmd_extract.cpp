// `extract ARCHIVE DIR [--type T] [--force | --skip-existing]`: every file (or every file of one
// type) as DIR/<type as 2 hex digits>/<id as 8 hex digits>.bin. A folder that already holds files is
// refused before anything is written, unless --force (replace them) or --skip-existing (keep them)
// says what to do. A file that cannot be fetched or written is reported and counted, a damaged one
// warned about and extracted as read; the others are still extracted. Both kinds of line stop after
// the first FileWarnings::kShownAtMost, with one line counting the rest. DIR/index.json then records the header and the entry fields of every file
// extracted, for build; when only one type is extracted (or existing files are kept) into a folder
// that has an index, the entries are merged into it.

#include <expected>
#include <set>
#include <variant>
#include <system_error>

#include "archive_access.hpp"
#include "commands.hpp"
#include "fenwhistle_dat/archive_lookup.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/folder/folder_index.hpp"
#include "fenwhistle_dat/folder/member_path.hpp"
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

/// The number of files (of any kind but folders) under `dir`; 0 when it does not exist.
std::uint64_t files_under(const std::filesystem::path& dir) {
  std::error_code ec;
  std::uint64_t n = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_directory(ec)) ++n;
  }
  return n;
}

/// What one pass over the chosen files did.
struct ExtractTally {
  /// The entry of every file now in the folder from this archive: written or kept.
  std::vector<DatFileEntry> indexed_entries;
  std::uint64_t kept = 0;
  std::uint64_t damaged = 0;
  std::uint64_t failed = 0;
};

/// Writes each of `ids` to its place under options.dir, reporting what fails and goes on.
ExtractTally extract_files(const DatDatabase& dat, const ExtractOptions& options, const std::vector<std::uint32_t>& ids) {
  ExtractTally tally;
  std::set<std::uint32_t> type_dirs_ready;
  ProgressBar progress(ids.size(), "extracting", ProgressBar::stderr_is_terminal());
  FileWarnings warnings;
  warnings.before_print = [&progress] { progress.clear(); };
  FileErrors errors;
  errors.before_print = [&progress] { progress.clear(); };

  Bytes data;  // one buffer for every file, grown to the largest
  for (std::size_t i = 0; i < ids.size(); ++i) {
    progress.update(i);
    const std::uint32_t id = ids[i];
    const std::uint32_t type = format::file_type(id);
    const std::filesystem::path target = options.dir / folder::member_path(id);

    if (options.skip_existing && path_exists(target)) {
      ++tally.kept;
      tally.indexed_entries.push_back(*dat.find(id));
      continue;
    }
    const std::uint64_t warned = warnings.count();
    auto fetched = fetch_file(dat, options.archive, id, data, warnings);
    if (!fetched) {
      errors.add(dat_error_text(fetched.error(), options.archive, id, quoted(options.archive) + ": file " + id_hex(id)));
      continue;
    }
    if (!type_dirs_ready.contains(type)) {
      if (auto problem = ensure_directory(target.parent_path())) {
        errors.add(*problem);
        continue;
      }
      type_dirs_ready.insert(type);
    }
    if (auto written = write_output_file(target, data, options.force); !written) {
      errors.add(output_error_text(target, written.error()));
      continue;
    }
    // Counted only once written: a damaged file that failed is counted as failed.
    if (warnings.count() != warned) ++tally.damaged;
    tally.indexed_entries.push_back(*dat.find(id));
  }
  progress.finish();
  warnings.finish();
  errors.finish();
  tally.failed = errors.count();
  return tally;
}

/// The index the folder had, when this extract adds to it rather than replacing it: extracting
/// part of the archive, or keeping what is there. Nothing when there is none to merge into; an
/// error line printed when there is one that cannot be read.
std::expected<std::optional<folder::FolderIndex>, std::monostate> index_to_merge(const ExtractOptions& options,
                                                                                const std::filesystem::path& index_path) {
  std::error_code ec;
  if (!(options.type || options.skip_existing) || !std::filesystem::exists(index_path, ec)) return std::nullopt;
  auto read = folder::read_index(index_path);
  if (!read) {
    print_error(read.error().message + "; not merging into it");
    return std::unexpected(std::monostate{});
  }
  return std::move(*read);
}

/// "extracted N of M files to "DIR"" and what else happened.
std::string extract_summary(const ExtractOptions& options, const ExtractTally& tally, std::size_t chosen, bool merged,
                            const std::filesystem::path& index_path) {
  const std::uint64_t extracted = tally.indexed_entries.size() - tally.kept;
  std::string summary = "extracted " + std::to_string(extracted) + " of " + counted(chosen, "file") + " to " +
                        quoted(options.dir);
  if (tally.kept != 0) summary += "; kept " + counted(tally.kept, "existing file");
  if (tally.failed != 0) summary += "; " + std::to_string(tally.failed) + " failed";
  if (tally.damaged != 0) summary += "; " + counted(tally.damaged, "damaged file") + " extracted as read";
  if (merged) summary += "; merged into " + quoted(index_path);
  return summary;
}

}  // namespace

int run_extract(const ExtractOptions& options) {
  // Refuse a folder that already holds files before opening anything: one line, nothing written.
  if (!options.force && !options.skip_existing) {
    if (const std::uint64_t present = files_under(options.dir); present != 0) {
      print_error(quoted(options.dir) + " already holds " + counted(present, "file") +
                  "; not extracting into it (--force replaces them, --skip-existing keeps them)");
      return kExitError;
    }
  }
  auto dat = open_archive(options.archive);
  if (!dat) return kExitError;
  const HeaderWarning header = warn_about_header(*dat, options.archive);
  if (auto problem = ensure_directory(options.dir)) {
    print_error(*problem);
    return kExitError;
  }
  const std::filesystem::path index_path = options.dir / folder::kIndexFileName;
  auto old_index = index_to_merge(options, index_path);
  if (!old_index) return kExitError;

  const std::vector<std::uint32_t> ids = options.type ? dat->ids(*options.type) : dat->ids();
  const ExtractTally tally = extract_files(*dat, options, ids);

  // The index keeps what the files alone cannot: the header and each file's entry fields. Merged,
  // it keeps the header and the other files' entries it had, and takes these files' entries.
  const std::string index_text =
      *old_index ? folder::index_text((*old_index)->header, folder::merged_entries(**old_index, tally.indexed_entries))
                 : folder::index_text(dat->header(), tally.indexed_entries);
  const bool index_written = [&] {
    auto written = write_output_file(index_path, index_text, options.force || old_index->has_value());
    if (!written) print_output_error(index_path, written.error());
    return written.has_value();
  }();

  print_error(extract_summary(options, tally, ids.size(), old_index->has_value(), index_path));
  return tally.failed == 0 && tally.damaged == 0 && !header.damaged && index_written ? kExitOk : kExitError;
}

}  // namespace fenwhistle_dat::cli
