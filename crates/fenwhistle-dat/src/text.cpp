// Text of the archive's strings: the WHATWG decode with windows-1252 as the fallback encoding, the
// windows-1252 encoder, and the pstring writer that produces bytes this decode gives back.

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fenwhistle_dat/byte_writer.hpp"
#include "fenwhistle_dat/utils.hpp"

namespace fenwhistle_dat {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// windows-1252 bytes 0x80..0x9F; the five bytes the index leaves unassigned map to the C1 control
// with the same number.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

constexpr std::array<std::uint8_t, 3> kUtf8Bom = {0xEF, 0xBB, 0xBF};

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

bool starts_with(std::span<const std::byte> bytes, std::initializer_list<std::uint8_t> prefix) {
  if (bytes.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (std::uint8_t p : prefix) {
    if (at(bytes, i++) != p) return false;
  }
  return true;
}

bool looks_like_bom(std::span<const std::byte> bytes) {
  return starts_with(bytes, {0xEF, 0xBB, 0xBF}) || starts_with(bytes, {0xFF, 0xFE}) ||
         starts_with(bytes, {0xFE, 0xFF});
}

// Strict UTF-8 reading for the encoder: the next code point, or nothing when the input is malformed.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = b(i);
  std::size_t len = 0;
  char32_t cp = 0;
  std::uint8_t lower = 0x80, upper = 0xBF;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
  } else {
    return std::nullopt;
  }
  if (text.size() - i < len) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const std::uint8_t c = b(i + k);
    if (c < (k == 1 ? lower : 0x80) || c > (k == 1 ? upper : 0xBF)) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  i += len;
  return cp;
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

std::optional<Bytes> encode_windows1252(std::string_view utf8) {
  Bytes out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto cp = next_code_point(utf8, i);
    if (!cp) return std::nullopt;
    if (*cp < 0x80 || (*cp >= 0xA0 && *cp <= 0xFF)) {
      out.push_back(static_cast<std::byte>(*cp));
      continue;
    }
    std::optional<std::byte> found;
    for (std::size_t k = 0; k < kWindows1252High.size(); ++k) {
      if (kWindows1252High[k] == *cp) found = static_cast<std::byte>(0x80 + k);
    }
    if (!found) return std::nullopt;
    out.push_back(*found);
  }
  return out;
}

void ByteWriter::align(std::uint32_t boundary) {
  assert(boundary != 0 && "alignment boundary must be at least 1");
  if (boundary == 0) return;
  const std::uint64_t delta = position() % boundary;
  if (delta != 0) bytes_.insert(bytes_.end(), static_cast<std::size_t>(boundary - delta), std::byte{0});
}

void ByteWriter::write_pstring_char(std::string_view text) {
  Bytes encoded;
  if (auto single = encode_windows1252(text); single && !looks_like_bom(*single)) {
    encoded = std::move(*single);
  } else {
    encoded.reserve(kUtf8Bom.size() + text.size());
    for (std::uint8_t b : kUtf8Bom) encoded.push_back(static_cast<std::byte>(b));
    for (char c : text) encoded.push_back(static_cast<std::byte>(c));
  }
  assert(encoded.size() <= std::numeric_limits<std::uint32_t>::max() && "pstring text longer than 4 GiB");
  // 0xFFFF announces a 32-bit length, so a text of exactly 0xFFFF bytes needs the long form too.
  if (encoded.size() >= 0xFFFF) {
    write_u16_le(0xFFFF);
    write_u32_le(static_cast<std::uint32_t>(encoded.size()));
  } else {
    write_u16_le(static_cast<std::uint16_t>(encoded.size()));
  }
  write_bytes(encoded);
  align(4);
}

}  // namespace fenwhistle_dat
