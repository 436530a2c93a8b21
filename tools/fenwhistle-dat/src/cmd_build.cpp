// `build DIR OUT.dat [--compress none|all|auto] [--block-size N] [--strict] [--force]`: the inverse
// of extract. Reads DIR/<type>/<id>.bin (the layout extract writes) and DIR/index.json when present,
// and writes a new archive with the library's writer. A .bin the index does not list is added with
// default entry fields; an index entry whose .bin is gone is dropped; hidden files and editor
// leftovers are ignored; each is counted and named (--strict makes additions and drops errors).
// The archive is written to a temporary file beside OUT and moved into place only when complete;
// OUT is never replaced without --force.

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

#include "archive_index.hpp"
#include "commands.hpp"
#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/writer/compression_policy.hpp"
#include "output_file.hpp"
#include "messages.hpp"
#include "progress_bar.hpp"

namespace fenwhistle_dat::cli {
namespace {

struct FoundFile {
  std::uint32_t id;
  std::filesystem::path path;
};

bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

/// Hidden files and what editors and merge tools leave behind: never part of an archive.
bool is_ignored(std::string_view name) {
  for (std::string_view suffix : {"~", ".swp", ".orig", ".bak"}) {
    if (name.ends_with(suffix)) return true;
  }
  return name.starts_with('.');
}

/// How many of `names` to list in one message before "and N more".
constexpr std::size_t kNamedAtMost = 10;

/// "a, b, c" of the first kNamedAtMost names, then "and N more".
std::string name_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kNamedAtMost; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > kNamedAtMost) out += ", and " + std::to_string(names.size() - kNamedAtMost) + " more";
  return out;
}

/// Every DIR/<2 hex digits>/<8 hex digits>.bin in id order, or the first thing that does not fit
/// that layout. Ignored names (hidden files, editor leftovers) are added to `ignored`.
std::expected<std::vector<FoundFile>, std::string> find_files(const std::filesystem::path& dir,
                                                              std::vector<std::string>& ignored) {
  constexpr const char* kLayout = " (expected <2 hex digits>/<8 hex digits>.bin, or index.json)";
  std::vector<FoundFile> found;
  std::error_code ec;
  std::filesystem::directory_iterator types(dir, ec);
  if (ec) return std::unexpected("cannot read folder " + quoted(dir) + ": " + ec.message());
  for (const auto& type_entry : types) {
    const std::filesystem::path& type_path = type_entry.path();
    const std::string type_name = type_path.filename().string();
    if (type_name == kIndexFileName && type_entry.is_regular_file()) continue;
    if (is_ignored(type_name)) {
      ignored.push_back(quoted(type_path));
      continue;
    }
    if (!type_entry.is_directory() || type_name.size() != 2 || !is_hex(type_name)) {
      return std::unexpected(quoted(type_path) + " does not belong in the folder" + kLayout);
    }
    const std::uint32_t type = static_cast<std::uint32_t>(std::stoul(type_name, nullptr, 16));
    std::filesystem::directory_iterator files(type_path, ec);
    if (ec) return std::unexpected("cannot read folder " + quoted(type_path) + ": " + ec.message());
    for (const auto& file_entry : files) {
      const std::filesystem::path& path = file_entry.path();
      const std::string name = path.filename().string();
      if (is_ignored(name)) {
        ignored.push_back(quoted(path));
        continue;
      }
      const std::string stem = name.size() == 12 ? name.substr(0, 8) : std::string();
      if (!file_entry.is_regular_file() || name.size() != 12 || !name.ends_with(".bin") || !is_hex(stem)) {
        return std::unexpected(quoted(path) + " is not a file named <8 hex digits>.bin" + kLayout);
      }
      const std::uint32_t id = static_cast<std::uint32_t>(std::stoul(stem, nullptr, 16));
      if (format::file_type(id) != type) {
        return std::unexpected(quoted(path) + ": id " + id_hex(id) + " is not of type " +
                               strprintf("0x%02X", type) + ", the folder it is in");
      }
      found.push_back(FoundFile{id, path});
    }
  }
  std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return a.id < b.id; });
  for (std::size_t i = 1; i < found.size(); ++i) {
    if (found[i].id == found[i - 1].id) {
      return std::unexpected(quoted(found[i - 1].path) + " and " + quoted(found[i].path) + " are the same id " +
                             id_hex(found[i].id));
    }
  }
  return found;
}

std::expected<Bytes, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) return std::unexpected("cannot read " + quoted(path));
  const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
  return Bytes(bytes, bytes + text.size());
}

bool should_compress(Compression mode, const IndexedFile* indexed, const Bytes& data) {
  switch (mode) {
    case Compression::Index:
      return indexed != nullptr ? indexed->compressed : compresses(CompressionPolicy::Auto, data);
    case Compression::None: return compresses(CompressionPolicy::None, data);
    case Compression::All: return compresses(CompressionPolicy::All, data);
    case Compression::Auto: return compresses(CompressionPolicy::Auto, data);
  }
  return false;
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
  const std::filesystem::path index_path = options.dir / kIndexFileName;
  std::optional<ArchiveIndex> index;
  if (std::filesystem::exists(index_path, ec)) {
    auto read = read_index(index_path);
    if (!read) {
      print_error(read.error());
      return kExitError;
    }
    index = std::move(*read);
  }
  std::vector<std::string> ignored;
  auto found = find_files(options.dir, ignored);
  if (!found) {
    print_error(found.error());
    return kExitError;
  }
  // What the folder and its index disagree on: files added since the extract, files deleted.
  std::vector<std::string> added;
  std::vector<std::string> dropped;
  if (index) {
    for (const FoundFile& f : *found) {
      if (!index->files.contains(f.id)) added.push_back(id_hex(f.id));
    }
    for (const auto& [id, indexed] : index->files) {
      const bool present = std::binary_search(found->begin(), found->end(), FoundFile{id, {}},
                                              [](const FoundFile& a, const FoundFile& b) { return a.id < b.id; });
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
  if (!ignored.empty()) {
    print_error("ignoring " + counted(ignored.size(), "hidden or backup file") + ": " + name_list(ignored));
  }
  if (options.strict && (!added.empty() || !dropped.empty())) {
    print_error("not building " + quoted(options.output) + ": the folder does not match its index (--strict)");
    return kExitError;
  }

  std::vector<ArchiveFile> files;
  files.reserve(found->size());
  ProgressBar progress(found->size(), "reading",
                       found->size() >= kProgressBarMinSteps && ProgressBar::stderr_is_terminal());
  for (std::size_t i = 0; i < found->size(); ++i) {
    progress.update(i);
    const FoundFile& f = (*found)[i];
    auto data = read_file(f.path);
    if (!data) {
      progress.clear();
      print_error(data.error());
      return kExitError;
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

  ArchiveOptions archive_options;
  archive_options.block_size = options.block_size;
  if (index) archive_options.header_template = index->header;
  auto image = build_archive(files, archive_options);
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
  print_error("built " + quoted(options.output) + " from " + counted(files.size(), "file") + " in " +
              quoted(options.dir) + " (" + counted(image->size(), "byte") + ")");
  return kExitOk;
}

}  // namespace fenwhistle_dat::cli
