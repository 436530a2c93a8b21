// Text of the archive's strings: the WHATWG decode with windows-1252 as the fallback encoding. The
// encoders that produce bytes this decode gives back are the writer's (writer/src/text_encoder.cpp).

#include "fenwhistle_dat/text.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>

#include "fenwhistle_dat/utf8.hpp"
#include "text_code_page.hpp"

namespace fenwhistle_dat {
namespace {

using detail::kWindows1252High;
using detail::starts_with;

constexpr char32_t kReplacement = 0xFFFD;

std::uint8_t at(std::span<const std::byte> bytes, std::size_t i) { return std::to_integer<std::uint8_t>(bytes[i]); }

void decode_windows1252(std::span<const std::byte> bytes, std::string& out) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t b = at(bytes, i);
    if (b >= 0x80 && b <= 0x9F) {
      append_utf8(out, kWindows1252High[b - 0x80]);
    } else {
      append_utf8(out, b);
    }
  }
}

// The WHATWG UTF-8 decoder: a malformed sequence yields one U+FFFD for its maximal valid prefix, and
// the byte that broke it is examined again as a possible start.
void decode_utf8(std::span<const std::byte> bytes, std::string& out) {
  char32_t cp = 0;
  int needed = 0, seen = 0;
  std::uint8_t lower = 0x80, upper = 0xBF;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b = at(bytes, i);
    if (needed == 0) {
      ++i;
      if (b < 0x80) {
        append_utf8(out, b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        append_utf8(out, kReplacement);
      }
      continue;
    }
    if (b < lower || b > upper) {
      // Not consumed: the byte is looked at again with a fresh state.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      append_utf8(out, kReplacement);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      append_utf8(out, cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) append_utf8(out, kReplacement);
}

// The WHATWG UTF-16 decoder: a lead surrogate not followed by a trail, a lone trail and an odd final
// byte each become U+FFFD.
void decode_utf16(std::span<const std::byte> bytes, bool big_endian, std::string& out) {
  std::optional<char16_t> lead_surrogate;
  const std::size_t units = bytes.size() / 2;
  for (std::size_t u = 0; u < units; ++u) {
    const std::uint8_t first = at(bytes, 2 * u), second = at(bytes, 2 * u + 1);
    const char16_t unit = big_endian ? static_cast<char16_t>(first << 8 | second)
                                     : static_cast<char16_t>(second << 8 | first);
    if (lead_surrogate) {
      const char16_t lead = *lead_surrogate;
      lead_surrogate.reset();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(lead) - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      // The unit after a lone lead is decoded on its own.
      append_utf8(out, kReplacement);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  // A pending lead surrogate or an odd last byte ends the stream in one replacement.
  if (lead_surrogate || bytes.size() % 2 != 0) append_utf8(out, kReplacement);
}

}  // namespace

std::string decode_text(std::span<const std::byte> bytes) {
  std::string out;
  if (starts_with(bytes, {0xEF, 0xBB, 0xBF})) {
    decode_utf8(bytes.subspan(3), out);
  } else if (starts_with(bytes, {0xFF, 0xFE})) {
    decode_utf16(bytes.subspan(2), /*big_endian=*/false, out);
  } else if (starts_with(bytes, {0xFE, 0xFF})) {
    decode_utf16(bytes.subspan(2), /*big_endian=*/true, out);
  } else {
    decode_windows1252(bytes, out);
  }
  return out;
}

}  // namespace fenwhistle_dat
