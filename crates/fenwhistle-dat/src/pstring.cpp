// The pstring reader and the alignment step.

#include "fenwhistle_dat/pstring.hpp"

#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/text.hpp"
#include "propagate.hpp"

namespace fenwhistle_dat {

std::expected<std::string, DecodeError> read_pstring_char(Cursor& reader) {
  FENWHISTLE_TRY(short_len, read_u16_le(reader));
  std::uint32_t len = short_len;
  if (short_len == format::kPstringLongLength) {
    FENWHISTLE_TRY(long_len, read_u32_le(reader));
    len = long_len;
  }
  // The text bytes are taken as a view in one step; nothing is reserved from the length.
  auto text = reader.take(len);
  if (!text) return std::unexpected(DecodeError::unexpected_eof());
  std::span<const std::byte> kept = *text;
  while (!kept.empty() && kept.back() == std::byte{0}) kept = kept.first(kept.size() - 1);

  // The fill counts from the position after every text byte, trailing zeros included.
  constexpr std::uint64_t kAlign = format::kPstringAlignment;
  const std::uint64_t pad = (kAlign - reader.position() % kAlign) % kAlign;
  reader.skip(pad);
  return decode_text(kept);
}

std::expected<void, DecodeError> align_boundary(Cursor& reader, std::uint32_t boundary) {
  if (boundary == 0) {
    return std::unexpected(
        DecodeError(IoError::custom(IoErrorKind::InvalidInput, "alignment boundary must be at least 1")));
  }
  const std::uint64_t delta = reader.position() % boundary;
  if (delta != 0) reader.skip(boundary - delta);
  return {};
}

}  // namespace fenwhistle_dat
