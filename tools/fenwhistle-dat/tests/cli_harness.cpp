// The tool's test harness: running the tool, the fixture archive, damage and folder helpers.

#include "cli_harness.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fenwhistle_dat/folder/member_path.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"

namespace fenwhistle_dat::testing {

ProcessResult cli(std::vector<std::string> args) {
  args.insert(args.begin(), kCli);
  return run_process(args);
}

/// Runs the tool on a pseudo-terminal through script(1), which copies what the terminal shows (both
/// streams, line ends as CR LF) to its own stdout.
ProcessResult cli_on_terminal(const std::vector<std::string>& args, const ProcessOptions& options) {
  std::string command = std::string("'") + kCli + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  return run_process({kScript, "-qec", command, "/dev/null"}, options);
}

/// Runs the tool through sh with its stdout sent where `redirect` says, e.g. "> /dev/full".
ProcessResult cli_redirected(const std::vector<std::string>& args, const std::string& redirect) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "\"$0\" \"$@\" " + redirect, kCli};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv);
}

/// The library's error text as the tool prints it when stderr is not a terminal: without the
/// bold on/off escapes.
std::string plain(std::string text) {
  for (const std::string escape : {"\x1b[1m", "\x1b[22m"}) {
    for (std::size_t at = text.find(escape); at != std::string::npos; at = text.find(escape, at)) {
      text.erase(at, escape.size());
    }
  }
  return text;
}

std::string text_of(const Bytes& data) { return std::string(reinterpret_cast<const char*>(data.data()), data.size()); }

Bytes bytes_from(const std::string& text) { return bytes_of(text); }

/// Bytes that do not repeat within a block, so misplaced blocks show.
Bytes patterned_bytes(std::size_t n) {
  Bytes out(n, std::byte{0});
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>((i * 7 + i / 251) % 256);
  return out;
}

/// Writes `value` little-endian at `at` in `image`.
void set_u32(Bytes& image, std::size_t at, std::uint32_t value) {
  const Bytes b = LeBytes().u32(value).take();
  std::copy(b.begin(), b.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

/// The lines of `text` that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.starts_with(prefix)) out.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}


std::map<std::uint32_t, Region> fixture_regions() {
  std::map<std::uint32_t, Region> regions;

  Region a = make_sample_region(11, SampleShape::Full);
  a.region_name = "\xC3\x96" "dland \xE2\x80\x94 \xE2\x80\x9C" "caf\xC3\xA9\xE2\x80\x9D";  // Ödland — “café”
  a.game_time.day_length = 0.1F;
  a.game_time.zero_time_of_year = 0.1;
  if (!a.terrain_info.terrain_types.empty()) {
    // Text that starts with the bytes of a UTF-8 byte-order mark when read as windows-1252.
    a.terrain_info.terrain_types[0].terrain_name = "\xC3\xAF\xC2\xBB\xC2\xBF" "Marsh";  // ï»¿Marsh
  }
  regions[kRegionA] = a;

  Region b = make_sample_region(12, SampleShape::Bare);
  b.region_name = "\xE6\x9D\xB1\xE3\x81\xAE\xE8\xB0\xB7 Eastvale";  // 東の谷: only UTF-8 with a BOM holds it
  regions[kRegionB] = b;

  Region c = make_sample_region(13, SampleShape::SkyOnly);
  c.parts_mask |= Region::kMiscBit;
  c.region_misc = RegionMisc{3, 0x0600000A, 0x0600000B, 64, 0x01010101, 0x02020202};
  regions[kRegionC] = c;
  return regions;
}

std::vector<ArchiveFile> fixture_files() {
  std::vector<ArchiveFile> files;
  const auto regions = fixture_regions();
  files.push_back({.id = kRegionA, .data = pack_region(regions.at(kRegionA)), .compress = false,
                   .properties = {.timestamp = 1111, .version = 7}});
  files.push_back({.id = kRegionB, .data = pack_region(regions.at(kRegionB)), .compress = true,
                   .properties = {.timestamp = 2222, .version = 8}});
  files.push_back({.id = kRegionC, .data = pack_region(regions.at(kRegionC)), .compress = true});
  files.push_back({.id = kPlainFile, .data = patterned_bytes(3000)});
  files.push_back({.id = kCompressedFile, .data = bytes_from(std::string(2000, 'x') + "tail"), .compress = true,
                   .properties = {.bit_flags = 0x20000, .timestamp = 5, .version = 9}});
  files.push_back({.id = kOtherTypeFile, .data = {}});
  return files;
}

std::filesystem::path write_fixture(const TempDir& dir, std::string_view name, std::span<const ArchiveFile> files,
                                    ArchiveOptions options) {
  const auto path = dir / name;
  auto written = write_archive(path, files, options);
  EXPECT_TRUE(written.has_value()) << (written ? "" : debug_string(written.error()));
  return path;
}

DatDatabase open_or_fail(const std::filesystem::path& path) {
  auto dat = DatDatabase::open(path);
  if (!dat) {
    ADD_FAILURE() << "open " << path << ": " << debug_string(dat.error());
    std::abort();
  }
  return std::move(*dat);
}


std::filesystem::path extracted_path(const std::filesystem::path& dir, std::uint32_t id) {
  return dir / folder::member_path(id);
}

std::size_t regular_files_under(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}


/// The byte offset inside `image` of the directory entry of `id` (flags, id, offset, size laid out
/// one after another); 0 when not found.
std::size_t find_entry(const Bytes& image, const DatFileEntry& e) {
  const Bytes pattern = LeBytes().u32(e.bit_flags).u32(e.id).u32(e.offset).u32(e.size).take();
  const auto it = std::search(image.begin(), image.end(), pattern.begin(), pattern.end());
  return it == image.end() ? 0 : static_cast<std::size_t>(it - image.begin());
}

std::uint32_t u32(const json& j) {
  EXPECT_TRUE(j.is_number_unsigned()) << j.dump();
  return j.get<std::uint32_t>();
}

std::string bare_hex(std::uint32_t id) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", id);
  return text;
}

/// Every file under `dir` with its bytes: what a command must leave as it was.
std::map<std::string, Bytes> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[e.path().string()] = read_whole_file(e.path());
  }
  return files;
}

std::string last_line(const std::string& text) {
  const std::string trimmed = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

/// The fixture archive's image with damage written into it by `damage`, which is given where each file lies.
std::filesystem::path damaged_fixture(const TempDir& dir, std::string_view name, std::span<const ArchiveFile> files,
                                      const std::function<void(Bytes&, const DatDatabase&)>& damage) {
  auto image = build_archive(files);
  EXPECT_TRUE(image.has_value());
  const auto path = dir.write_file(name, *image);
  const DatDatabase layout = open_or_fail(path);
  damage(*image, layout);
  return dir.write_file(name, *image);
}

std::uint32_t u32_at(const Bytes& image, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < 4; ++k) value |= std::to_integer<std::uint32_t>(image[at + k]) << (8 * k);
  return value;
}


void CliTest::SetUp() {
  if (kCli == nullptr) GTEST_SKIP() << "the fenwhistle-dat tool is not part of this build";
  files_ = fixture_files();
  archive_ = write_fixture(dir_, "fixture.dat", files_);
}

const ArchiveFile& CliTest::file(std::uint32_t id) const {
  return *std::find_if(files_.begin(), files_.end(), [&](const ArchiveFile& f) { return f.id == id; });
}

}  // namespace fenwhistle_dat::testing
