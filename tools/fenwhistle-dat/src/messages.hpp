#pragma once

// What every command says the same way: exit statuses, the program name in front of each message
// and quoted paths. Error text goes to stderr in bold where the library's
// texts ask for it only when stderr is a terminal and NO_COLOR is not set; otherwise as plain text.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/error.hpp"

#include "output_file.hpp"
#include "text_format.hpp"

namespace fenwhistle_dat::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

inline constexpr std::string_view kProgramName = "fenwhistle-dat";

/// The quoted form of a path used in every message, e.g. "dats/portal.dat" with its quotes.
std::string quoted(const std::filesystem::path& path);

/// True when text on stderr may carry terminal styling: stderr is a terminal, NO_COLOR is unset or
/// empty and TERM is not dumb. Decided once per process.
bool stderr_styled();

/// `text` without the bold on/off escapes the library's error texts carry.
std::string without_styling(std::string_view text);

/// Writes "fenwhistle-dat: <message>\n" to the standard error stream, plain unless stderr_styled().
void print_error(std::string_view message);

/// Chooses how the library's errors are shown: one plain line (the default) or, with --debug, the
/// library's debug form after what the tool was doing.
void set_debug_errors(bool on);
/// True under --debug.
bool debug_errors();

/// Reports a library error met while reading `archive`: error_message(error, archive), or under
/// --debug "<debug_context>: <debug form>".
void print_dat_error(const DatError& error, const std::filesystem::path& archive, std::string_view debug_context);
/// The same for a failed fetch of file `id`.
void print_dat_error(const DatError& error, const std::filesystem::path& archive, std::uint32_t id,
                     std::string_view debug_context);
/// The line print_dat_error(error, archive, id, debug_context) prints, without the program name.
std::string dat_error_text(const DatError& error, const std::filesystem::path& archive, std::uint32_t id,
                           std::string_view debug_context);
/// Reports a record of file `id` in `archive` that does not decode: "<what> 0x13000009 in "s.dat" does not
/// decode: <error_message>", or under --debug "<debug_context>: <text form>".
void print_decode_error(const DecodeError& error, const std::filesystem::path& archive, std::string_view what,
                        std::uint32_t id, std::string_view debug_context);

/// Reports a failure of the library's writer to write the archive `path`: the writer's one line
/// (write_error_message), followed by "; not replacing it" when it refused an existing file, or under
/// --debug "cannot write <path>: <debug form>".
void print_writer_error(const DatError& error, const std::filesystem::path& path);

/// Writes `text` to the standard output; when that fails, reports "writing standard output: <reason>"
/// and returns `failure_status`, otherwise kExitOk.
int print_stdout(std::string_view text, int failure_status = kExitError);

/// Lines about single files in a run that goes on past them, one line each
/// ("fenwhistle-dat: <prefix><text>") up to a cap, then one line counting the ones not shown, as
/// unzip reports a run that completed with warnings.
class CappedFileLines {
 public:
  static constexpr std::uint64_t kShownAtMost = 20;

  /// Prints the line unless the cap is reached; counts it either way.
  void add(std::string_view text);
  /// Prints "<prefix>N more <noun>s not shown (M in all)" when lines were held back.
  void finish() const;
  /// How many lines were added.
  [[nodiscard]] std::uint64_t count() const { return count_; }

  /// Called before a line is printed (a progress bar clears its line).
  std::function<void()> before_print;

 protected:
  /// `prefix` starts every line ("warning: " or nothing); `noun` names one line in the count.
  CappedFileLines(std::string_view prefix, std::string_view noun) : prefix_(prefix), noun_(noun) {}

 private:
  std::string_view prefix_;
  std::string_view noun_;
  std::uint64_t count_ = 0;
};

/// Warnings about files: "fenwhistle-dat: warning: <text>", then "warning: N more warnings not shown".
class FileWarnings : public CappedFileLines {
 public:
  FileWarnings() : CappedFileLines("warning: ", "warning") {}
};

/// Errors about files in a run that goes on past them: "fenwhistle-dat: <text>", then "N more errors
/// not shown (M in all)".
class FileErrors : public CappedFileLines {
 public:
  FileErrors() : CappedFileLines("", "error") {}
};

/// Reports a failed output file: the refusal to replace an existing one, or the system's error.
void print_output_error(const std::filesystem::path& path, const OutputError& error);
/// The line print_output_error prints, without the program name.
std::string output_error_text(const std::filesystem::path& path, const OutputError& error);

}  // namespace fenwhistle_dat::cli
