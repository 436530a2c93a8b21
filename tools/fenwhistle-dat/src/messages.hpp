#pragma once

// What every command says the same way: exit statuses, the program name in front of each message
// and quoted paths. Error text goes to stderr in bold where the library's
// texts ask for it only when stderr is a terminal and NO_COLOR is not set; otherwise as plain text.

#include <filesystem>
#include <string>
#include <string_view>

#include "output_file.hpp"
#include "text_format.hpp"

namespace fenwhistle_dat::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

inline constexpr std::string_view kProgramName = "fenwhistle-dat";

/// The quoted form of a path used in every message, e.g. "dats/portal.dat" with its quotes.
std::string quoted(const std::filesystem::path& path);

/// True when text on stderr may carry terminal styling: stderr is a terminal and NO_COLOR is
/// unset or empty. Decided once per process.
bool stderr_styled();

/// `text` without the bold on/off escapes the library's error texts carry.
std::string without_styling(std::string_view text);

/// Writes "fenwhistle-dat: <message>\n" to the standard error stream, plain unless stderr_styled().
void print_error(std::string_view message);

/// Reports a failed output file: the refusal to replace an existing one, or the system's error.
void print_output_error(const std::filesystem::path& path, const OutputError& error);

}  // namespace fenwhistle_dat::cli
