// Quoting of text inside debug forms.

#include "fenwhistle_dat/debug_quote.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fenwhistle_dat/utf8.hpp"
#include "unprintable_ranges.hpp"

namespace fenwhistle_dat {
namespace {

void append_hex(std::string& out, std::uint32_t value) {
  constexpr char kDigits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out.push_back(buf[--n]);
}

// Characters written as \u{..} although they are valid: controls, format characters, private use,
// unassigned code points and every separator but the space (the generated table).
bool is_unprintable(std::uint32_t cp) {
  const auto& table = detail::kUnprintableRanges;
  // The first range that ends at or after cp; cp is in it when it also starts at or before cp.
  const auto it = std::lower_bound(table.begin(), table.end(), cp,
                                   [](const detail::CodePointRange& r, std::uint32_t c) { return r.last < c; });
  return it != table.end() && it->first <= cp;
}

// The shared quoting loop: valid characters escaped as needed, invalid bytes as \xNN (lowercase).
std::string quote_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto seq = next_utf8(text, i);
    if (!seq) {
      out += "\\x";
      const auto b = static_cast<std::uint8_t>(text[i]);
      out.push_back("0123456789abcdef"[b >> 4]);
      out.push_back("0123456789abcdef"[b & 0xF]);
      ++i;
      continue;
    }
    const std::uint32_t cp = seq->code_point;
    const std::size_t len = seq->length;
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (is_unprintable(cp)) {
          out += "\\u{";
          append_hex(out, cp);
          out.push_back('}');
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string debug_quote(std::string_view utf8) { return quote_bytes(utf8); }

std::string debug_quote_path(const std::filesystem::path& path) { return quote_bytes(path.native()); }

}  // namespace fenwhistle_dat
