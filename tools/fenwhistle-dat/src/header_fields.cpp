#include "header_fields.hpp"

#include "fenwhistle_dat/format.hpp"
#include "text_format.hpp"

namespace fenwhistle_dat::cli {
namespace {

std::string field_line(const char* name, std::uint32_t value) {
  return strprintf("  %-15s = %u (0x%08X)\n", name, value, value);
}

std::string version_string_lines(const DatHeader& h) {
  std::string hex;
  std::string text;
  for (std::uint8_t b : h.version_string) {
    if (!hex.empty()) hex += ' ';
    hex += strprintf("%02X", b);
    text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
  }
  return "  version_string  = hex " + hex + "\n" + "                    text \"" + text +
         "\" (bytes outside printable ASCII shown as '.')\n";
}

constexpr std::size_t kFieldsBeforeVersionString = std::size(kHeaderFields) - 1;

}  // namespace

std::string header_text(const DatHeader& header) {
  std::string out = strprintf("header (%llu bytes at byte %llu):\n", static_cast<unsigned long long>(format::kHeaderSize),
                              static_cast<unsigned long long>(format::kHeaderOffset));
  for (std::size_t i = 0; i < std::size(kHeaderFields); ++i) {
    if (i == kFieldsBeforeVersionString) out += version_string_lines(header);
    out += field_line(kHeaderFields[i].name, header.*kHeaderFields[i].member);
  }
  return out;
}

std::string version_string_hex(const DatHeader& header) {
  std::string hex;
  for (std::uint8_t b : header.version_string) hex += strprintf("%02x", b);
  return hex;
}

void write_header_json(JsonWriter& json, const DatHeader& header) {
  json.begin_object();
  for (std::size_t i = 0; i < std::size(kHeaderFields); ++i) {
    if (i == kFieldsBeforeVersionString) {
      json.key("version_string");
      json.string(version_string_hex(header));
    }
    json.key(kHeaderFields[i].name);
    json.number(header.*kHeaderFields[i].member);
  }
  json.end_object();
}

}  // namespace fenwhistle_dat::cli
