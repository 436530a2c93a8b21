// The encoders whose bytes the reader's text decode (src/text.cpp) gives back.

#include "fenwhistle_dat/writer/text_encoder.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "fenwhistle_dat/utf8.hpp"
#include "text_code_page.hpp"

namespace fenwhistle_dat {

using detail::kUtf8Bom;
using detail::kWindows1252High;
using detail::looks_like_bom;

// Gives nullopt for malformed UTF-8 and for a character windows-1252 lacks, so empty text, which
// gives empty bytes, stays distinct from failure.
std::optional<Bytes> encode_windows1252(std::string_view utf8) {
  Bytes out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto seq = next_utf8(utf8, i);
    if (!seq) return std::nullopt;
    i += seq->length;
    const char32_t cp = seq->code_point;
    // Here the byte equals the code point; only 0x80 to 0x9F need the table.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out.push_back(static_cast<std::byte>(cp));
      continue;
    }
    std::optional<std::byte> found;
    for (std::size_t k = 0; k < kWindows1252High.size(); ++k) {
      // The index is the offset from 0x80, so a match at k = 5 gives byte 0x85.
      if (kWindows1252High[k] == cp) found = static_cast<std::byte>(0x80 + k);
    }
    if (!found) return std::nullopt;
    out.push_back(*found);
  }
  return out;
}

Bytes encode_text(std::string_view utf8) {
  // Text starting U+00FF U+00FE would encode as FF FE and read back as a byte-order mark, so it
  // takes the marked UTF-8 form below.
  if (auto single = encode_windows1252(utf8); single && !looks_like_bom(*single)) return std::move(*single);
  Bytes encoded;
  encoded.reserve(kUtf8Bom.size() + utf8.size());
  for (std::uint8_t b : kUtf8Bom) encoded.push_back(static_cast<std::byte>(b));
  for (char c : utf8) encoded.push_back(static_cast<std::byte>(c));
  return encoded;
}

}  // namespace fenwhistle_dat
