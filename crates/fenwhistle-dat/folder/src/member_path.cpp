/*
 * Converts between numeric ids and the names used in the extracted folder. upper_hex writes
 * fixed-width digits and parse_hex reads them back, and the public functions add or strip the
 * suffix and join or check the folder part. Reading reports a bad name as an empty optional.
 */
#include "fenwhistle_dat/folder/member_path.hpp"

#include <array>

#include "fenwhistle_dat/format.hpp"

namespace fenwhistle_dat::folder {
namespace {

constexpr std::string_view kSuffix = ".bin";
constexpr std::string_view kUpperDigits = "0123456789ABCDEF";

/// `value`'s lowest `digits` hex digits, upper case.
std::string upper_hex(std::uint32_t value, std::size_t digits) {
  std::string text(digits, '0');
  // Fills from the right, four bits at a time: 0x0A with two digits gives 'A', then '0'. Higher
  // bits that do not fit are dropped.
  for (std::size_t i = digits; i-- > 0; value >>= 4) text[i] = kUpperDigits[value & 0xF];
  return text;
}

/// The value of exactly `digits` hex digits (upper case only, unless `spelling` allows both).
std::optional<std::uint32_t> parse_hex(std::string_view text, std::size_t digits, Spelling spelling) {
  if (text.size() != digits) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else if (spelling == Spelling::AnyCase && c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    // Shifts in one digit at a time: "13" gives 1, then 1 * 16 + 3 = 19. Eight digits, the longest
    // width used here, just fill 32 bits.
    value = value << 4 | digit;
  }
  return value;
}

}  // namespace

std::string type_folder_name(std::uint32_t type) { return upper_hex(type, 2); }

std::string member_file_name(std::uint32_t id) { return upper_hex(id, 8) + std::string(kSuffix); }

std::filesystem::path member_path(std::uint32_t id) {
  return std::filesystem::path(type_folder_name(format::file_type(id))) / member_file_name(id);
}

std::optional<std::uint32_t> type_of_folder_name(std::string_view name, Spelling spelling) {
  return parse_hex(name, 2, spelling);
}

std::optional<std::uint32_t> id_of_file_name(std::string_view name, Spelling spelling) {
  // The suffix must be lower case under either spelling, which applies to the digits alone.
  if (!name.ends_with(kSuffix)) return std::nullopt;
  return parse_hex(name.substr(0, name.size() - kSuffix.size()), 8, spelling);
}

std::optional<std::uint32_t> id_of_member_path(const std::filesystem::path& relative, Spelling spelling) {
  const std::filesystem::path folder = relative.parent_path();
  // Refuses deeper paths such as x/13/13000001.bin. With no folder at all, `folder` is empty and
  // fails the two-digit test below.
  if (folder.has_parent_path() || relative.is_absolute()) return std::nullopt;
  const auto type = type_of_folder_name(folder.native(), spelling);
  const auto id = id_of_file_name(relative.filename().native(), spelling);
  if (!type || !id || format::file_type(*id) != *type) return std::nullopt;
  return id;
}

}  // namespace fenwhistle_dat::folder
