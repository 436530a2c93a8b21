#pragma once

// Formatting numbers into the tool's texts.

#include <cstdint>
#include <string>
#include <string_view>

namespace fenwhistle_dat::cli {

/// printf into a std::string.
[[gnu::format(printf, 1, 2)]] std::string strprintf(const char* format, ...);

/// "0x%08X" of a file id.
std::string id_hex(std::uint32_t id);

/// "0x%02X" of a file type.
std::string type_hex(std::uint32_t type);

/// A count and its noun in the right number: "1 file", "2 files", "0 errors". `plural_noun` defaults
/// to the noun with an "s".
std::string counted(std::uint64_t n, std::string_view noun, std::string_view plural_noun = {});

}  // namespace fenwhistle_dat::cli
