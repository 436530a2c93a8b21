#pragma once

// Text of the archive's strings, written: the inverse of decode_text (fenwhistle_dat/text.hpp).

#include <optional>
#include <string_view>

#include "fenwhistle_dat/bytes.hpp"
#include "fenwhistle_dat/writer/export.hpp"

namespace fenwhistle_dat {

/// The bytes decode_text turns back into `utf8`: windows-1252 when every character has a byte there
/// and the bytes do not start like a byte-order mark, otherwise a UTF-8 byte-order mark and the text.
[[nodiscard]] FENWHISTLE_DAT_WRITER_EXPORT Bytes encode_text(std::string_view utf8);

/// Encodes UTF-8 text as windows-1252 when every character has a byte there; nothing otherwise.
[[nodiscard]] FENWHISTLE_DAT_WRITER_EXPORT std::optional<Bytes> encode_windows1252(std::string_view utf8);

}  // namespace fenwhistle_dat
