#pragma once

// What every command shares: exit statuses, messages that name the archive, opening it, and the
// number forms of ids and file types on the command line.

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"
#include "output_file.hpp"

namespace fenwhistle_dat::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

inline constexpr std::string_view kProgramName = "fenwhistle-dat";

/// printf into a std::string.
[[gnu::format(printf, 1, 2)]] std::string strprintf(const char* format, ...);

/// "0x%08X" of a file id.
std::string id_hex(std::uint32_t id);

/// Writes "fenwhistle-dat: <message>\n" to the standard error stream.
void print_error(std::string_view message);

/// Reports a failed output file: the refusal to replace an existing one, or the system's error.
void print_output_error(const std::filesystem::path& path, const OutputError& error);

/// The quoted form of a path used in every message, e.g. "dats/portal.dat" with its quotes.
std::string quoted(const std::filesystem::path& path);

/// Opens the archive read-only; on failure prints
/// `fenwhistle-dat: cannot open archive "<path>": <debug form>` and returns nothing.
std::optional<DatDatabase> open_archive(const std::filesystem::path& path);

/// Parses a file id: 0x-prefixed hexadecimal or plain decimal, at most 32 bits.
std::optional<std::uint32_t> parse_id(std::string_view text);
/// Parses a file type (the top byte of an id): 0x-prefixed hexadecimal or decimal, 0 to 255.
std::optional<std::uint32_t> parse_type(std::string_view text);

/// The ids of `dat`'s directory in ascending order, only those of `type` when it is given.
std::vector<std::uint32_t> sorted_ids(const DatDatabase& dat, std::optional<std::uint32_t> type = std::nullopt);

}  // namespace fenwhistle_dat::cli
