#pragma once

// Text of the archive's strings: the decode that turns their bytes into UTF-8, and its inverse.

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

/// The bytes decode_text turns back into `utf8`: windows-1252 when every character has a byte there
/// and the bytes do not start like a byte-order mark, otherwise a UTF-8 byte-order mark and the text.
[[nodiscard]] FENWHISTLE_DAT_EXPORT Bytes encode_text(std::string_view utf8);

/// Encodes UTF-8 text as windows-1252 when every character has a byte there; nothing otherwise.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::optional<Bytes> encode_windows1252(std::string_view utf8);

}  // namespace fenwhistle_dat
