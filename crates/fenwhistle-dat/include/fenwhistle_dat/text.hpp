#pragma once

// Text of the archive's strings: the decode that turns their bytes into UTF-8. Its inverse is the
// writer's (fenwhistle_dat/writer/text_encoder.hpp).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fenwhistle_dat/bytes.hpp"
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

/// Decodes text bytes to UTF-8 as the WHATWG Encoding Standard's decode does with windows-1252 as the
/// fallback: a UTF-8, UTF-16LE or UTF-16BE byte-order mark selects that decoder (malformed sequences
/// become U+FFFD), anything else is windows-1252.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::string decode_text(std::span<const std::byte> bytes);

}  // namespace fenwhistle_dat
