#pragma once

// How info and verify show the archive header, how the JSON of verify and of the extract index
// writes it, and how build reads it back, each a walk over the library's list of header fields.
// Every field is shown as read; none is interpreted here.

#include <string>

#include "fenwhistle_dat/database.hpp"
#include "json_writer.hpp"

namespace fenwhistle_dat::cli {

/// "header (80 bytes at byte 320):" and one line per field, value in decimal and hexadecimal, the
/// version string as hex and as text.
std::string header_text(const DatHeader& header);

/// Writes the header as an object: each 32-bit field a number, version_string its 32 hex digits.
void write_header_json(JsonWriter& json, const DatHeader& header);

}  // namespace fenwhistle_dat::cli
