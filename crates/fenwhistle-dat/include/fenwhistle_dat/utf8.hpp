#pragma once

// Strict UTF-8: the one reading of a sequence that every part of the project shares. Overlong forms,
// surrogates and values above U+10FFFF are not UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

/// One well-formed UTF-8 sequence: its code point and how many bytes it takes.
struct FENWHISTLE_DAT_EXPORT Utf8Sequence {
  char32_t code_point = 0;
  std::size_t length = 0;
};

/// The sequence that starts at text[at], or nothing when the bytes there do not start a well-formed
/// one (including a sequence cut off by the end). `at` must be below text.size().
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::optional<Utf8Sequence> next_utf8(std::string_view text, std::size_t at);

/// True when all of `text` is well-formed UTF-8.
[[nodiscard]] FENWHISTLE_DAT_EXPORT bool is_valid_utf8(std::string_view text);

/// Appends the UTF-8 form of `code_point` (at most U+10FFFF, not a surrogate).
FENWHISTLE_DAT_EXPORT void append_utf8(std::string& out, char32_t code_point);

}  // namespace fenwhistle_dat
