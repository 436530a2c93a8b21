#pragma once

// The archive's length-prefixed strings and the alignment steps that follow them.

#include <cstdint>
#include <expected>
#include <string>

#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

/// Reads a pstring at the cursor: a u16 length (0xFFFF announces a u32 length), the text bytes with
/// trailing zeros dropped, then fill to the next multiple of 4 of the position. On success the
/// position is after the fill (possibly past the end); after a failure it is unspecified.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::expected<std::string, DecodeError> read_pstring_char(Cursor& reader);

/// Moves the position forward to the next multiple of `boundary`; the skipped bytes are not read.
/// A boundary of 0 fails with InvalidInput and leaves the position unchanged.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::expected<void, DecodeError> align_boundary(Cursor& reader, std::uint32_t boundary);

}  // namespace fenwhistle_dat
