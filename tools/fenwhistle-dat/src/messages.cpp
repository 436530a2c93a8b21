/*
 * Turns failures into lines on stderr. The functions for library errors pick the plain or the
 * debug wording by one process-wide flag, so set_debug_errors() has to run before the first error
 * it should affect; output-file errors read the same either way. The lines leave through
 * print_error(), which adds the program name and settles the styling, and CappedFileLines counts
 * its lines against a cap before passing them on.
 */
#include "messages.hpp"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "text_format.hpp"

namespace fenwhistle_dat::cli {
namespace {

// The only escapes the library puts in its texts: bold on and back to normal intensity.
constexpr std::string_view kBoldOn = "\x1b[1m";
constexpr std::string_view kBoldOff = "\x1b[22m";

// A plain bool without locking, so set it before other threads may report errors.
bool debug_errors_on = false;

}  // namespace

std::string quoted(const std::filesystem::path& path) { return debug_quote_path(path); }

bool stderr_styled() {
  static const bool styled = [] {
    const char* no_color = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    // An unset TERM does not rule out styling; only the exact value dumb does.
    return ::isatty(STDERR_FILENO) == 1 && (no_color == nullptr || *no_color == '\0') &&
           (term == nullptr || std::string_view(term) != "dumb");
  }();
  return styled;
}

std::string without_styling(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // Each pass drops one whole escape or copies one byte, so any other escape sequence passes
    // through unchanged.
    if (text.starts_with(kBoldOn)) {
      text.remove_prefix(kBoldOn.size());
    } else if (text.starts_with(kBoldOff)) {
      text.remove_prefix(kBoldOff.size());
    } else {
      out += text.front();
      text.remove_prefix(1);
    }
  }
  return out;
}

void print_error(std::string_view message) {
  // Flushing first keeps output already sent to std::cout ahead of the message when both streams
  // share a terminal.
  std::cout.flush();
  std::cerr << kProgramName << ": " << (stderr_styled() ? std::string(message) : without_styling(message)) << '\n';
}

void set_debug_errors(bool on) { debug_errors_on = on; }

bool debug_errors() { return debug_errors_on; }

void print_dat_error(const DatError& error, const std::filesystem::path& archive, std::string_view debug_context) {
  if (debug_errors_on) {
    print_error(std::string(debug_context) + ": " + debug_string(error));
  } else {
    print_error(error_message(error, archive));
  }
}

void print_dat_error(const DatError& error, const std::filesystem::path& archive, std::uint32_t id,
                     std::string_view debug_context) {
  // Built by dat_error_text() so that the printed line and the returned text cannot drift apart.
  print_error(dat_error_text(error, archive, id, debug_context));
}

std::string dat_error_text(const DatError& error, const std::filesystem::path& archive, std::uint32_t id,
                           std::string_view debug_context) {
  if (debug_errors_on) return std::string(debug_context) + ": " + debug_string(error);
  return error_message(error, archive, id);
}

void print_decode_error(const DecodeError& error, const std::filesystem::path& archive, std::string_view what,
                        std::uint32_t id, std::string_view debug_context) {
  if (debug_errors_on) {
    print_error(std::string(debug_context) + ": " + to_string(error));
  } else {
    print_error(std::string(what) + " " + id_hex(id) + " in " + quoted(archive) + " does not decode: " +
                error_message(error));
  }
}

void print_writer_error(const DatError& error, const std::filesystem::path& path) {
  if (debug_errors_on) {
    print_error("cannot write " + quoted(path) + ": " + debug_string(error));
  } else if (refused_existing(error)) {
    print_error(write_error_message(error, path) + "; not replacing it");
  } else {
    print_error(write_error_message(error, path));
  }
}

int print_stdout(std::string_view text, int failure_status) {
  // A reader that closed the pipe does not count as a failure: write_stdout() returns success on
  // EPIPE, so the status is kExitOk.
  if (auto written = write_stdout(std::as_bytes(std::span(text.data(), text.size()))); !written) {
    print_error("writing standard output: " + written.error().message);
    return failure_status;
  }
  return kExitOk;
}

void CappedFileLines::add(std::string_view text) {
  if (++count_ > kShownAtMost) return;
  if (before_print) before_print();
  print_error(std::string(prefix_) + std::string(text));
}

void CappedFileLines::finish() const {
  // After 23 lines, 3 were held back and the line ends with "(23 in all)". before_print is not
  // called here, so a progress bar must be cleared beforehand.
  if (count_ > kShownAtMost) {
    print_error(std::string(prefix_) + counted(count_ - kShownAtMost, "more " + std::string(noun_)) + " not shown (" +
                std::to_string(count_) + " in all)");
  }
}

void print_output_error(const std::filesystem::path& path, const OutputError& error) {
  print_error(output_error_text(path, error));
}

std::string output_error_text(const std::filesystem::path& path, const OutputError& error) {
  // Tested first because output_refusal() leaves the message empty for an existing file, which the
  // last line would print as a blank reason.
  if (error.exists) return quoted(path) + " already exists; not replacing it (use --force to replace it)";
  if (error.kind == IoErrorKind::IsADirectory) return quoted(path) + " is a folder; name a file to write";
  return "cannot write " + quoted(path) + ": " + error.message;
}

}  // namespace fenwhistle_dat::cli
