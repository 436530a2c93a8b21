// `build DIR OUT.dat [--compress none|all|auto] [--block-size N] [--strict] [--force]`: the inverse
// of extract. Reads DIR/<type>/<id>.bin (the layout extract writes) and DIR/index.json when present,
// and writes a new archive with the library's writer. A .bin the index does not list is added with
// default entry fields; an index entry whose .bin is gone is dropped; hidden files and editor
// leftovers are ignored; each is counted and named (--strict makes additions and drops errors).
// The archive is written to a temporary file beside OUT and moved into place only when complete;
// OUT is never replaced without --force.

#include <algorithm>
#include <expected>
#include <optional>
#include <system_error>
#include <variant>

#include "commands.hpp"
#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/folder/folder_index.hpp"
#include "fenwhistle_dat/folder/folder_tree.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/lrs.hpp"
#include "output_file.hpp"
#include "messages.hpp"
#include "progress_bar.hpp"

namespace fenwhistle_dat::cli {
namespace {

using folder::FolderIndex;
using folder::FolderMember;
using folder::IndexedFile;

/// How many of `names` to list in one message before "and N more".
constexpr std::size_t kNamedAtMost = 10;

/// "a, b, c" of the first kNamedAtMost names, then "and N more".
std::string name_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kNamedAtMost; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > kNamedAtMost) out += ", and " + std::to_string(names.size() - kNamedAtMost) + " more";
  return out;
}

bool should_compress(Compression mode, const IndexedFile* indexed, const Bytes& data) {
  switch (mode) {
    case Compression::Index:
      return indexed != nullptr ? indexed->compressed : compress_lrs(data).size() < data.size();
    case Compression::None: return false;
    case Compression::All: return true;
    case Compression::Auto: return compress_lrs(data).size() < data.size();
  }
  return false;
}

/// The folder's index when it has one; an error line printed when it cannot be read.
std::expected<std::optional<FolderIndex>, std::monostate> read_folder_index(const std::filesystem::path& index_path) {
  std::error_code ec;
  if (!std::filesystem::exists(index_path, ec)) return std::nullopt;
  auto read = folder::read_index(index_path);
  if (!read) {
    print_error(read.error().message);
    return std::unexpected(std::monostate{});
  }
  return std::move(*read);
}

/// Names what the folder and its index disagree on (files added since the extract, files deleted)
/// and what was ignored; false when --strict makes the disagreement an error.
bool reconcile_folder_and_index(const BuildOptions& options, const std::optional<FolderIndex>& index,
                                const folder::FolderTree& tree, const std::filesystem::path& index_path) {
  std::vector<std::string> added;
  std::vector<std::string> dropped;
  if (index) {
    for (const FolderMember& f : tree.members) {
      if (!index->files.contains(f.id)) added.push_back(id_hex(f.id));
    }
    for (const auto& [id, indexed] : index->files) {
      const bool present = std::binary_search(tree.members.begin(), tree.members.end(), FolderMember{id, {}},
                                              [](const FolderMember& a, const FolderMember& b) { return a.id < b.id; });
      if (!present) dropped.push_back(id_hex(id));
    }
  }
  const char* const level = options.strict ? "" : "warning: ";
  if (!added.empty()) {
    print_error(std::string(level) + "adding " + counted(added.size(), "file") + " that " + quoted(index_path) +
                " does not list: " + name_list(added));
  }
  if (!dropped.empty()) {
    print_error(std::string(level) + "dropping " + counted(dropped.size(), "file") + " that " + quoted(index_path) +
                " lists but the folder lacks: " + name_list(dropped));
  }
  if (!tree.ignored.empty()) {
    std::vector<std::string> ignored;
    for (const auto& path : tree.ignored) ignored.push_back(quoted(path));
    print_error("ignoring " + counted(ignored.size(), "hidden or backup file") + ": " + name_list(ignored));
  }
  if (options.strict && (!added.empty() || !dropped.empty())) {
    print_error("not building " + quoted(options.output) + ": the folder does not match its index (--strict)");
    return false;
  }
  return true;
}

/// Every member's bytes with its entry fields and how to store it; an error line printed when a
/// file cannot be read.
std::optional<std::vector<ArchiveFile>> read_members(const BuildOptions& options, const std::optional<FolderIndex>& index,
                                                     const std::vector<FolderMember>& members) {
  std::vector<ArchiveFile> files;
  files.reserve(members.size());
  ProgressBar progress(members.size(), "reading",
                       members.size() >= kProgressBarMinSteps && ProgressBar::stderr_is_terminal());
  for (std::size_t i = 0; i < members.size(); ++i) {
    progress.update(i);
    const FolderMember& f = members[i];
    auto data = folder::read_member(f.path);
    if (!data) {
      progress.clear();
      print_error(data.error().message);
      return std::nullopt;
    }
    const IndexedFile* indexed = nullptr;
    if (index) {
      if (auto it = index->files.find(f.id); it != index->files.end()) indexed = &it->second;
    }
    ArchiveFile file;
    file.id = f.id;
    file.compress = should_compress(options.compression, indexed, *data);
    file.data = std::move(*data);
    // The entry fields the index carries; the writer sets the compressed bit from `compress`.
    if (indexed != nullptr) copy_entry_fields(EntryFieldRole::Property, indexed->entry, file.properties);
    files.push_back(std::move(file));
  }
  progress.finish();
  return files;
}

}  // namespace

int run_build(const BuildOptions& options) {
  std::error_code ec;
  if (!options.force && std::filesystem::symlink_status(options.output, ec).type() != std::filesystem::file_type::not_found) {
    print_output_error(options.output, OutputError{true, {}});
    return kExitError;
  }
  if (!std::filesystem::is_directory(options.dir, ec)) {
    print_error(quoted(options.dir) + " is not a folder");
    return kExitError;
  }
  const std::filesystem::path index_path = options.dir / folder::kIndexFileName;
  const auto index = read_folder_index(index_path);
  if (!index) return kExitError;
  auto tree = folder::scan_folder(options.dir);
  if (!tree) {
    print_error(tree.error().message);
    return kExitError;
  }
  if (!reconcile_folder_and_index(options, *index, *tree, index_path)) return kExitError;
  auto files = read_members(options, *index, tree->members);
  if (!files) return kExitError;

  ArchiveOptions archive_options;
  archive_options.block_size = options.block_size;
  if (*index) archive_options.header_template = (*index)->header;
  auto image = build_archive(*files, archive_options);
  if (!image) {
    print_writer_error(image.error(), options.output);
    return kExitError;
  }

  // write_file completes the archive in a temporary file beside OUT and only then moves it into
  // place, so a failure leaves nothing half-written at OUT.
  if (auto written = write_output_file(options.output, *image, options.force); !written) {
    print_output_error(options.output, written.error());
    return kExitError;
  }
  print_error("built " + quoted(options.output) + " from " + counted(files->size(), "file") + " in " +
              quoted(options.dir) + " (" + counted(image->size(), "byte") + ")");
  return kExitOk;
}

}  // namespace fenwhistle_dat::cli
