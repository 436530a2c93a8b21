#pragma once

// Formatting numbers into the tool's texts.

#include <cstdint>
#include <string>

namespace fenwhistle_dat::cli {

/// printf into a std::string.
[[gnu::format(printf, 1, 2)]] std::string strprintf(const char* format, ...);

/// "0x%08X" of a file id.
std::string id_hex(std::uint32_t id);

}  // namespace fenwhistle_dat::cli
