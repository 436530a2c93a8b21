#include "command_line.hpp"

#include <charconv>

namespace fenwhistle_dat::cli {
namespace {

// Ids and types are hexadecimal wherever they are written (listings, folder and file names), so
// they are read as hexadecimal too, with or without 0x: 13 is type 0x13.
std::optional<std::uint64_t> parse_hex(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // At most 16 digits, so that from_chars never sees an overflow it would report as out of range.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint32_t> parse_id(std::string_view text) {
  const auto value = parse_hex(text);
  if (!value || *value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint32_t> parse_type(std::string_view text) {
  const auto value = parse_hex(text);
  if (!value || *value > 0xFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

}  // namespace fenwhistle_dat::cli
