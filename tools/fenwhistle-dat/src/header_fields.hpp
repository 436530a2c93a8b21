#pragma once

// The archive header's fields by name, once: how info and verify show them, how the JSON of verify
// and of the extract index writes them, and how build reads them back. Every field is shown as read;
// none is interpreted here.

#include <cstdint>
#include <string>

#include "fenwhistle_dat/database.hpp"
#include "json_writer.hpp"

namespace fenwhistle_dat::cli {

/// One 32-bit header field.
struct HeaderField {
  const char* name;
  std::uint32_t DatHeader::*member;
};

/// The 32-bit fields in their order in the header; the 16-byte version_string lies between the
/// last two (game_version and version_minor).
inline constexpr HeaderField kHeaderFields[] = {
    {"magic", &DatHeader::magic},
    {"block_size", &DatHeader::block_size},
    {"file_size", &DatHeader::file_size},
    {"dataset", &DatHeader::dataset},
    {"subset", &DatHeader::subset},
    {"free_head", &DatHeader::free_head},
    {"free_tail", &DatHeader::free_tail},
    {"free_count", &DatHeader::free_count},
    {"root_offset", &DatHeader::root_offset},
    {"new_lru", &DatHeader::new_lru},
    {"old_lru", &DatHeader::old_lru},
    {"use_lru", &DatHeader::use_lru},
    {"master_map_id", &DatHeader::master_map_id},
    {"engine_version", &DatHeader::engine_version},
    {"game_version", &DatHeader::game_version},
    {"version_minor", &DatHeader::version_minor},
};

/// "header (80 bytes at byte 320):" and one line per field, value in decimal and hexadecimal, the
/// version string as hex and as text.
std::string header_text(const DatHeader& header);

/// The version string as 32 hexadecimal digits.
std::string version_string_hex(const DatHeader& header);

/// Writes the header as an object: each 32-bit field a number, version_string its 32 hex digits.
void write_header_json(JsonWriter& json, const DatHeader& header);

}  // namespace fenwhistle_dat::cli
