// The header's fields as other forms give them: the version string as hexadecimal text, in both
// directions, and the walk over every field that the tool's JSON and Python's dicts are made from.

#include "fenwhistle_dat/archive_fields.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fenwhistle_dat {
namespace {

/// The value of one hexadecimal digit, or -1 for any other character.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string version_string_hex(const VersionString& bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::expected<VersionString, std::string> version_string_from_hex(std::string_view digits) {
  VersionString bytes{};
  const std::string wrong = "not " + std::to_string(2 * bytes.size()) + " hexadecimal digits";
  if (digits.size() != 2 * bytes.size()) return std::unexpected(wrong);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = digit_value(digits[2 * i]);
    const int low = digit_value(digits[2 * i + 1]);
    if (high < 0 || low < 0) return std::unexpected(wrong);
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

void visit_header_fields(const DatHeader& header, FieldVisitor& visitor) {
  for (const DatHeaderField& field : dat_header_fields()) {
    visitor.name(field.name);
    if (const std::uint32_t* value = field.u32(header)) {
      visitor.value(*value);
    } else {
      visitor.value(std::string_view(version_string_hex(*field.bytes(header))));
    }
  }
}

}  // namespace fenwhistle_dat
