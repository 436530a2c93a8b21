/*
 * Renders an archive header as aligned text or as a JSON object. Both forms walk the library's
 * field list, so neither names a field itself.
 */
#include "header_fields.hpp"

#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/format.hpp"
#include "json_fields.hpp"
#include "text_format.hpp"

namespace fenwhistle_dat::cli {
namespace {

std::string field_line(const char* name, std::uint32_t value) {
  return strprintf("  %-15s = %u (0x%08X)\n", name, value, value);
}

std::string version_string_lines(const char* name, const VersionString& bytes) {
  std::string hex;
  std::string text;
  for (std::uint8_t b : bytes) {
    if (!hex.empty()) hex += ' ';
    hex += strprintf("%02X", b);
    // Bytes 0x20 to 0x7E appear as themselves and others as a dot, so 0x41 gives A, 0x00 gives a
    // dot, and each byte keeps one character.
    text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
  }
  // The 20 spaces match the indent of 2, the name column of 15 and " = ", lining text up under
  // hex.
  return strprintf("  %-15s = hex ", name) + hex + "\n" + "                    text \"" + text +
         "\" (bytes outside printable ASCII shown as '.')\n";
}

}  // namespace

std::string header_text(const DatHeader& header) {
  std::string out = strprintf("header (%llu bytes at byte %llu):\n", static_cast<unsigned long long>(format::kHeaderSize),
                              static_cast<unsigned long long>(format::kHeaderOffset));
  for (const DatHeaderField& field : dat_header_fields()) {
    const std::string name(field.name);
    // A null from u32 marks a byte field, whose bytes pointer is then dereferenced untested.
    if (const std::uint32_t* value = field.u32(header)) {
      out += field_line(name.c_str(), *value);
    } else {
      out += version_string_lines(name.c_str(), *field.bytes(header));
    }
  }
  return out;
}

void write_header_json(JsonWriter& json, const DatHeader& header) {
  write_fields_object(json, [&](FieldVisitor& fields) { visit_header_fields(header, fields); });
}

}  // namespace fenwhistle_dat::cli
