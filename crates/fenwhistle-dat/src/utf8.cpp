// Strict UTF-8 reading and writing.

#include "fenwhistle_dat/utf8.hpp"

#include <cstdint>

namespace fenwhistle_dat {

// `at` must be below text.size(), because the first byte is read without a check. A malformed or
// cut-off sequence gives nullopt.
std::optional<Utf8Sequence> next_utf8(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(at);
  if (b0 < 0x80) return Utf8Sequence{b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  // The second byte's range excludes overlong forms (E0, F0), surrogates (ED) and values above
  // U+10FFFF (F4); the later bytes are any continuation byte.
  std::uint8_t lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
  } else {
    // Covers continuation bytes in first place, C0 and C1, which could only start overlong forms,
    // and F5 upwards.
    return std::nullopt;
  }
  // Must come before the loop, which then reads its later bytes without further bounds checks.
  if (text.size() - at < len) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const std::uint8_t b = byte(at + k);
    if (b < (k == 1 ? lower : 0x80) || b > (k == 1 ? upper : 0xBF)) return std::nullopt;
    // Each later byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return Utf8Sequence{cp, len};
}

// Steps by whole sequences, so next_utf8 is always called on a boundary inside the text; empty
// text is valid.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto seq = next_utf8(text, i);
    if (!seq) return false;
    i += seq->length;
  }
  return true;
}

// `cp` must be a Unicode scalar value, as surrogates and values above U+10FFFF are not filtered
// here. U+00E9 takes the two-byte branch and becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace fenwhistle_dat
