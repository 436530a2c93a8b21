#pragma once

// Opening the archive a command names, warning about its header, and fetching its files with their
// damage noted.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/fetch_report.hpp"
#include "messages.hpp"

namespace fenwhistle_dat::cli {

/// Opens the archive read-only; on failure prints its one-line error (under --debug
/// `fenwhistle-dat: cannot open archive "<path>": <debug form>`) and returns nothing.
std::optional<DatDatabase> open_archive(const std::filesystem::path& path);

/// What warn_about_header found.
struct HeaderWarning {
  /// A warning line was printed.
  bool warned = false;
  /// Among what it named, something that means the header cannot describe the file (every misfit
  /// but a file longer than the header says; see HeaderMisfit::damaged).
  bool damaged = false;

  /// True when it warned.
  explicit operator bool() const { return warned; }
};

/// Warns on stderr, in one line, when the header does not fit the file (see check_header_fit): its
/// file_size is not the file's length, its block size leaves no room for data or is larger than the
/// file, or its root node lies in the leading bytes or past the end.
HeaderWarning warn_about_header(const DatDatabase& dat, const std::filesystem::path& path);

/// Adds a warning naming file `id` of `path` and what its fetch met, when `report` names damage.
void warn_if_damaged(const FetchReport& report, const std::filesystem::path& path, std::uint32_t id,
                     FileWarnings& warnings);

/// Fetches file `id` of `dat` (read from `path`) into `out`, as DatDatabase::get_file does; when the
/// fetch met damage it could read past (a chain cut short, looping links, compressed data decoding
/// short), adds a warning naming the file and what was met. The bytes and the error are get_file's.
std::expected<void, DatError> fetch_file(const DatDatabase& dat, const std::filesystem::path& path, std::uint32_t id,
                                         Bytes& out, FileWarnings& warnings);

/// fetch_file for the stored bytes as they are (DatDatabase::get_stored): the same warning when the
/// chain met damage.
std::expected<void, DatError> fetch_stored(const DatDatabase& dat, const std::filesystem::path& path,
                                           std::uint32_t id, Bytes& out, FileWarnings& warnings);

}  // namespace fenwhistle_dat::cli
