#pragma once

// What the text decoder (the reader's) and the text encoder (the writer's) share: the windows-1252
// code page's high half and the byte-order marks that select another decoder.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace fenwhistle_dat::detail {

// windows-1252 bytes 0x80..0x9F; the five bytes the index leaves unassigned map to the C1 control
// with the same number.
inline constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

inline constexpr std::array<std::uint8_t, 3> kUtf8Bom = {0xEF, 0xBB, 0xBF};

inline bool starts_with(std::span<const std::byte> bytes, std::initializer_list<std::uint8_t> prefix) {
  if (bytes.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (std::uint8_t p : prefix) {
    if (std::to_integer<std::uint8_t>(bytes[i++]) != p) return false;
  }
  return true;
}

/// True when the bytes start with a UTF-8, UTF-16LE or UTF-16BE byte-order mark.
inline bool looks_like_bom(std::span<const std::byte> bytes) {
  return starts_with(bytes, {0xEF, 0xBB, 0xBF}) || starts_with(bytes, {0xFF, 0xFE}) ||
         starts_with(bytes, {0xFE, 0xFF});
}

}  // namespace fenwhistle_dat::detail
