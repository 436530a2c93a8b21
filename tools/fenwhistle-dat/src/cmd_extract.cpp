// `extract ARCHIVE DIR [--type T] [--force | --skip-existing]`: every file (or every file of one
// type) as DIR/<type as 2 hex digits>/<id as 8 hex digits>.bin. A folder that already holds files is
// refused before anything is written, unless --force (replace them) or --skip-existing (keep them)
// says what to do. A file that cannot be fetched or written is reported and counted, a damaged one
// warned about and extracted as read; the others are still extracted. Both kinds of line stop after
// the first FileWarnings::kShownAtMost, with one line counting the rest. DIR/index.json then records the header and the entry fields of every file
// extracted, for build; when only one type is extracted (or existing files are kept) into a folder
// that has an index, the entries are merged into it.

#include <map>
#include <set>
#include <system_error>

#include "archive_access.hpp"
#include "archive_index.hpp"
#include "commands.hpp"
#include "fenwhistle_dat/archive_lookup.hpp"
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

  // Extracting part of the archive, or keeping what is there, adds to the folder's index.
  const std::filesystem::path index_path = options.dir / kIndexFileName;
  std::error_code ec;
  const bool merge = (options.type || options.skip_existing) && std::filesystem::exists(index_path, ec);
  std::optional<ArchiveIndex> old_index;
  if (merge) {
    auto read = read_index(index_path);
    if (!read) {
      print_error(read.error() + "; not merging into it");
      return kExitError;
    }
    old_index = std::move(*read);
  }

  const std::vector<std::uint32_t> ids = options.type ? dat->ids(*options.type) : dat->ids();
  std::set<std::uint32_t> type_dirs_ready;
  std::vector<DatFileEntry> indexed_entries;
  std::uint64_t kept = 0;
  std::uint64_t damaged = 0;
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
    const std::filesystem::path type_dir = options.dir / strprintf("%02X", type);
    const std::filesystem::path target = type_dir / strprintf("%08X.bin", id);

    if (options.skip_existing && path_exists(target)) {
      ++kept;
      indexed_entries.push_back(*dat->find(id));
      continue;
    }
    const std::uint64_t warned = warnings.count();
    auto fetched = fetch_file(*dat, options.archive, id, data, warnings);
    if (!fetched) {
      errors.add(dat_error_text(fetched.error(), options.archive, id, quoted(options.archive) + ": file " + id_hex(id)));
      continue;
    }
    if (!type_dirs_ready.contains(type)) {
      if (auto problem = ensure_directory(type_dir)) {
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
    if (warnings.count() != warned) ++damaged;
    indexed_entries.push_back(*dat->find(id));
  }
  progress.finish();
  warnings.finish();
  errors.finish();
  const std::uint64_t failed = errors.count();
  const std::uint64_t extracted = indexed_entries.size() - kept;

  // The index keeps what the files alone cannot: the header and each file's entry fields. Merged,
  // it keeps the header and the other files' entries it had, and takes these files' entries.
  std::string index_text;
  if (old_index) {
    std::map<std::uint32_t, DatFileEntry> merged;
    for (const auto& [id, f] : old_index->files) {
      DatFileEntry& e = merged[id];
      e = f.entry;
      e.id = id;
      if (f.compressed) e.bit_flags |= format::kCompressedFlag;
    }
    for (const DatFileEntry& e : indexed_entries) merged[e.id] = e;
    std::vector<DatFileEntry> entries;
    entries.reserve(merged.size());
    for (const auto& [id, e] : merged) entries.push_back(e);
    index_text = index_json(old_index->header, entries);
  } else {
    index_text = index_json(dat->header(), indexed_entries);
  }
  const bool index_written = [&] {
    auto written = write_output_file(index_path, index_text, options.force || old_index.has_value());
    if (!written) print_output_error(index_path, written.error());
    return written.has_value();
  }();

  std::string summary = "extracted " + std::to_string(extracted) + " of " + counted(ids.size(), "file") + " to " +
                        quoted(options.dir);
  if (kept != 0) summary += "; kept " + counted(kept, "existing file");
  if (failed != 0) summary += "; " + std::to_string(failed) + " failed";
  if (damaged != 0) summary += "; " + counted(damaged, "damaged file") + " extracted as read";
  if (old_index) summary += "; merged into " + quoted(index_path);
  print_error(summary);
  return failed == 0 && damaged == 0 && !header.damaged && index_written ? kExitOk : kExitError;
}

}  // namespace fenwhistle_dat::cli
