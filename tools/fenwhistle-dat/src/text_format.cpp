/*
 * Turns numbers and printf-style arguments into strings for the tool's messages.
 */
#include "text_format.hpp"

#include "fenwhistle_dat/error_message.hpp"

#include <cstdarg>
#include <cstdio>

namespace fenwhistle_dat::cli {

std::string strprintf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
  // writing pass.
  std::va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  // A formatting error or empty output gives an empty string.
  if (needed > 0) {
    // vsnprintf also writes a terminating zero, which the second resize removes.
    out.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(needed));
  }
  va_end(args);
  return out;
}

std::string id_hex(std::uint32_t id) { return id_text(id); }

std::string type_hex(std::uint32_t type) { return strprintf("0x%02X", type); }

std::string counted(std::uint64_t n, std::string_view noun, std::string_view plural_noun) {
  std::string out = std::to_string(n) + " ";
  if (n == 1) return out + std::string(noun);
  return plural_noun.empty() ? out + std::string(noun) + "s" : out + std::string(plural_noun);
}

}  // namespace fenwhistle_dat::cli
