// Quoting of text inside debug forms.

#include "fenwhistle_dat/debug_quote.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include "fenwhistle_dat/utf8.hpp"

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

// Characters written as \u{..} although they are valid: the C0 and C1 controls and DEL, and the
// invisible format characters that would make a quoted text look different from what it holds
// (soft hyphen, Arabic letter mark, Mongolian vowel separator, zero-width and bidirectional marks,
// line and paragraph separators, word joiner and invisible operators, the byte-order mark, the
// interlinear annotation characters) plus the noncharacters U+FDD0..U+FDEF and U+xxFFFE/U+xxFFFF.
bool is_unprintable(std::uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp == 0x00AD || cp == 0x061C || cp == 0x180E || cp == 0xFEFF) return true;
  if (cp >= 0x200B && cp <= 0x200F) return true;
  if (cp >= 0x2028 && cp <= 0x202E) return true;
  if (cp >= 0x2060 && cp <= 0x206F) return true;
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return true;
  if (cp >= 0xFDD0 && cp <= 0xFDEF) return true;
  if ((cp & 0xFFFE) == 0xFFFE) return true;
  return false;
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
