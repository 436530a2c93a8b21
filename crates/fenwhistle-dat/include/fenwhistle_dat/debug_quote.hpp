#pragma once

// Quoting of text inside debug forms: what is printable stays as it is, the rest becomes an escape.

#include <filesystem>
#include <string>
#include <string_view>
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

/// Quotes text for a debug form: \" \\ \t \r \n \0 escaped, other non-printable characters as \u{..}.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::string debug_quote(std::string_view utf8);
/// Quotes a path for a debug form: like debug_quote, with bytes that are not UTF-8 as \xNN.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::string debug_quote_path(const std::filesystem::path& path);

}  // namespace fenwhistle_dat
