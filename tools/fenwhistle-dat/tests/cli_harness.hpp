#pragma once

// What every test of the fenwhistle-dat tool shares: running the built tool as a subprocess (plain,
// on a terminal, through a shell redirection), the fixture archive the writer builds for each test,
// and small helpers to damage an image and to read back what the tool wrote.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/debug_quote.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "support/bytes.hpp"
#include "support/region_samples.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat::testing {

using nlohmann::json;

#ifdef FENWHISTLE_CLI_EXE
inline constexpr const char* kCli = FENWHISTLE_CLI_EXE;
#else
inline constexpr const char* kCli = nullptr;
#endif

/// Runs the tool with `args`.
ProcessResult cli(std::vector<std::string> args);

inline constexpr const char* kScript = "/usr/bin/script";

/// Runs the tool on a pseudo-terminal through script(1), which copies what the terminal shows (both
/// streams, line ends as CR LF) to its own stdout.
ProcessResult cli_on_terminal(const std::vector<std::string>& args, const ProcessOptions& options = {});

/// Runs the tool through sh with its stdout sent where `redirect` says, e.g. "> /dev/full".
ProcessResult cli_redirected(const std::vector<std::string>& args, const std::string& redirect);

/// The library's error text as the tool prints it when stderr is not a terminal: without the
/// bold on/off escapes.
std::string plain(std::string text);

std::string text_of(const Bytes& data);
Bytes bytes_from(const std::string& text);

/// Bytes that do not repeat within a block, so misplaced blocks show.
Bytes patterned_bytes(std::size_t n);

/// Writes `value` little-endian at `at` in `image`.
void set_u32(Bytes& image, std::size_t at, std::uint32_t value);
/// The little-endian u32 at `at` in `image`.
std::uint32_t u32_at(const Bytes& image, std::size_t at);

/// The lines of `text` that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix);
/// The last line of `text`, without its line feed.
std::string last_line(const std::string& text);

/// A JSON number that must be an unsigned 32-bit one (a failed expectation when it is not).
std::uint32_t u32(const json& j);

/// An id as 8 hexadecimal digits without 0x, as extract names its files.
std::string bare_hex(std::uint32_t id);

// ---- Archives -------------------------------------------------------------------------------

inline constexpr std::uint32_t kRegionA = 0x13000001;  // every optional part, windows-1252 names, stored plain
inline constexpr std::uint32_t kRegionB = 0x13000002;  // no optional part, a name outside windows-1252, compressed
inline constexpr std::uint32_t kRegionC = 0x13000003;  // sky and misc only, compressed
inline constexpr std::uint32_t kPlainFile = 0x06000010;
inline constexpr std::uint32_t kCompressedFile = 0x06000011;
inline constexpr std::uint32_t kOtherTypeFile = 0x0A0000FF;

/// The three Regions of the fixture archive, by id.
std::map<std::uint32_t, Region> fixture_regions();
/// The fixture archive's files: the Regions, two files of type 0x06 (one compressed) and an empty one.
std::vector<ArchiveFile> fixture_files();

/// Writes an archive of `files` to dir/name and returns its path.
std::filesystem::path write_fixture(const TempDir& dir, std::string_view name, std::span<const ArchiveFile> files,
                                    ArchiveOptions options = {});
/// The fixture archive's image with damage written into it by `damage`, which is given where each file lies.
std::filesystem::path damaged_fixture(const TempDir& dir, std::string_view name, std::span<const ArchiveFile> files,
                                      const std::function<void(Bytes&, const DatDatabase&)>& damage);

/// Opens an archive the test made, aborting the test when it cannot.
DatDatabase open_or_fail(const std::filesystem::path& path);

/// The byte offset inside `image` of the directory entry of `id` (flags, id, offset, size laid out
/// one after another); 0 when not found.
std::size_t find_entry(const Bytes& image, const DatFileEntry& e);

// ---- Folders ----------------------------------------------------------------------------------

/// Where extract puts file `id` under `dir`.
std::filesystem::path extracted_path(const std::filesystem::path& dir, std::uint32_t id);
std::size_t regular_files_under(const std::filesystem::path& dir);
/// Every file under `dir` with its bytes: what a command must leave as it was.
std::map<std::string, Bytes> snapshot(const std::filesystem::path& dir);

/// Each test gets a folder of its own holding the fixture archive.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override;

  const ArchiveFile& file(std::uint32_t id) const;

  TempDir dir_;
  std::vector<ArchiveFile> files_;
  std::filesystem::path archive_;
};

}  // namespace fenwhistle_dat::testing
