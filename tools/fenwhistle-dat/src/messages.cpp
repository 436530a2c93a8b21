#include "messages.hpp"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "fenwhistle_dat/error.hpp"

namespace fenwhistle_dat::cli {
namespace {

// The only escapes the library puts in its texts: bold on and back to normal intensity.
constexpr std::string_view kBoldOn = "\x1b[1m";
constexpr std::string_view kBoldOff = "\x1b[22m";

}  // namespace

std::string quoted(const std::filesystem::path& path) { return debug_quote_path(path); }

bool stderr_styled() {
  static const bool styled = [] {
    const char* no_color = std::getenv("NO_COLOR");
    return ::isatty(STDERR_FILENO) == 1 && (no_color == nullptr || *no_color == '\0');
  }();
  return styled;
}

std::string without_styling(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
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
  std::cout.flush();
  std::cerr << kProgramName << ": " << (stderr_styled() ? std::string(message) : without_styling(message)) << '\n';
}

void print_output_error(const std::filesystem::path& path, const OutputError& error) {
  if (error.exists) {
    print_error(quoted(path) + " already exists; not replacing it (use --force to replace it)");
  } else {
    print_error("cannot write " + quoted(path) + ": " + error.message);
  }
}

}  // namespace fenwhistle_dat::cli
