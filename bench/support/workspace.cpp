/*
 * Builds the benchmark archives on demand and remembers where each one lies. A single State,
 * created on first use, owns the temporary folder and the cached paths; each archive function
 * looks in its cache first and otherwise generates the files, writes them into the folder and
 * stores the path. The contents come from fixed seeds and formulas. A failure while making inputs
 * ends the process, so callers get a path without having to check for errors.
 */
#include "support/workspace.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/writer/sample.hpp"
#include "support/content.hpp"

namespace fenwhistle_bench {
namespace {

using fenwhistle_dat::ArchiveFile;
using fenwhistle_dat::ArchiveOptions;
using fenwhistle_dat::BlockPlacement;

// Does not return, so the code after a failed step can rely on that step having worked.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "benchmark inputs: %s\n", what.c_str());
  std::exit(2);  // static destructors still remove the workspace
}

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the six X characters in place, so the string must be writable and path_ is
    // taken from it only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "fenwhistle-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a temporary folder");
    path_ = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    // With an error_code, a failed removal is reported there instead of being thrown out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The cached archive paths live beside the folder so that removing it forgets them too.
struct State {
  TempFolder folder;
  std::map<std::uint32_t, std::filesystem::path> directories;
  std::map<BlockPlacement, std::filesystem::path> file_archives;
  std::optional<std::filesystem::path> scan;
  std::optional<std::filesystem::path> scan_edited;
};

// Holds the pointer rather than the State itself, so that remove_workspace() can destroy it early
// and state() can make a fresh one. If it is still set at exit, the static's destructor removes
// the folder.
std::unique_ptr<State>& state_slot() {
  static std::unique_ptr<State> state;
  return state;
}

State& state() {
  auto& slot = state_slot();
  if (!slot) slot = std::make_unique<State>();
  return *slot;
}

std::filesystem::path write(std::string_view name, const std::vector<ArchiveFile>& files,
                            const ArchiveOptions& options = {}) {
  const auto path = state().folder.path() / name;
  if (auto written = fenwhistle_dat::write_archive(path, files, options); !written) {
    fail("writing " + path.string() + ": " + fenwhistle_dat::debug_string(written.error()));
  }
  return path;
}

}  // namespace

const std::filesystem::path& workspace() { return state().folder.path(); }

// Also ends the life of every path reference handed out before, since those point into the State.
void remove_workspace() { state_slot().reset(); }

const std::filesystem::path& directory_archive(std::uint32_t entries) {
  auto& cached = state().directories;
  if (auto it = cached.find(entries); it != cached.end()) return it->second;
  std::vector<ArchiveFile> files(entries);
  // Entry 12, for example, gets type 1 + 2 = 3 and, from 12 / 10 = 1, the low bits 0x3779B1 of the
  // multiplier: id 0x033779B1.
  for (std::uint32_t i = 0; i < entries; ++i) {
    // Ten file types, ids distinct and not in stored order.
    files[i].id = ((1 + i % 10) << 24) | ((i / 10) * 2654435761u & 0x00FFFFFF);
    files[i].properties.timestamp = 0x5F000000 + i;
    // Versions cycle through 1, 2 and 3, while timestamps rise by one per entry.
    files[i].properties.version = 1 + i % 3;
  }
  // The multiplier is odd, so ids within one type collide only past 2^24 entries of that type.
  return cached.emplace(entries, write("directory-" + std::to_string(entries) + ".dat", files)).first->second;
}

const std::filesystem::path& file_archive(BlockPlacement placement) {
  // Adding to a std::map does not move its elements, so a reference returned for one placement
  // stays valid when the other is built.
  auto& cached = state().file_archives;
  if (auto it = cached.find(placement); it != cached.end()) return it->second;
  std::vector<ArchiveFile> files;
  files.push_back({.id = kSmallFileId, .data = make_content(Content::Records, kSmallFileSize, 2)});
  files.push_back({.id = kLargeFileId, .data = make_content(Content::Records, kLargeFileSize, 3)});
  Prng rng(7);
  // Sizes run from 512 to 3071 bytes, which is one to four blocks at 1020 payload bytes each. Each
  // file has its own content seed, and the fixed seed of `rng` repeats the sizes from run to run.
  for (std::uint32_t i = 0; i < 256; ++i) {
    files.push_back({.id = 0x05000000 + i, .data = make_content(Content::Random, 512 + rng.below(2560), 10 + i)});
  }
  ArchiveOptions options;
  options.block_size = 1024;
  options.placement = placement;
  // Each placement needs its own name, as both archives can lie in the folder at once.
  const char* name = placement == BlockPlacement::Contiguous ? "files-contiguous.dat" : "files-scattered.dat";
  return cached.emplace(placement, write(name, files, options)).first->second;
}

namespace {

/// The files of scan_archive().
std::vector<ArchiveFile> scan_files() {
  fenwhistle_dat::SampleArchiveOptions options;
  options.seed = 11;
  options.region_count = kScanRegionCount;
  // Regions count towards the total: 100 000 less 6 leaves 99 994 other files.
  options.other_file_count = kScanFileCount - kScanRegionCount;
  options.max_other_file_size = 2048;
  auto files = fenwhistle_dat::make_sample_archive_files(options);
  // One other file in twenty is stored compressed, as real archives hold a mix.
  for (std::size_t i = 0; i < files.size(); ++i) {
    // `i` counts positions in the whole list, Regions included. A Region at a multiple of 20 is
    // passed over and no other file takes its place.
    if (fenwhistle_dat::format::file_type(files[i].id) != fenwhistle_dat::format::kRegionFileType && i % 20 == 0) {
      files[i].compress = true;
    }
  }
  return files;
}

}  // namespace

const std::filesystem::path& scan_archive() {
  auto& cached = state().scan;
  if (!cached) cached = write("scan.dat", scan_files());
  return *cached;
}

const std::filesystem::path& scan_archive_edited() {
  auto& cached = state().scan_edited;
  if (cached) return *cached;
  // Generates the list afresh from the same seed, so the two archives differ only by the edit as
  // long as the generator repeats itself.
  auto files = scan_files();
  // The first non-empty file from the middle on, edited in place: its size stays.
  auto edited = std::find_if(files.begin() + static_cast<std::ptrdiff_t>(files.size() / 2), files.end(),
                             [](const ArchiveFile& f) { return !f.data.empty(); });
  if (edited == files.end()) fail("no file to edit in the scan archive");
  // Flipping all eight bits changes the byte whatever it held: 0x00 becomes 0xFF.
  edited->data.back() ^= std::byte{0xFF};
  cached = write("scan-edited.dat", files);
  return *cached;
}

}  // namespace fenwhistle_bench
