#pragma once

// Ids and types as people write them on the command line and as index.json holds them:
// hexadecimal, with or without 0x (13 is type 0x13).

#include <cstdint>
#include <optional>
#include <string_view>

namespace fenwhistle_dat::cli {

/// Parses a file id: hexadecimal with or without 0x (13000001 is 0x13000001), at most 32 bits.
std::optional<std::uint32_t> parse_id(std::string_view text);
/// Parses a file type (the top byte of an id): hexadecimal with or without 0x (13 is 0x13), 0 to 0xFF.
std::optional<std::uint32_t> parse_type(std::string_view text);

}  // namespace fenwhistle_dat::cli
