// The field writer's alignment and pstring steps.

#include "fenwhistle_dat/writer/byte_writer.hpp"

#include <cassert>
#include <cstdint>
#include <limits>

#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/writer/text_encoder.hpp"

namespace fenwhistle_dat {

void ByteWriter::align(std::uint32_t boundary) {
  assert(boundary != 0 && "alignment boundary must be at least 1");
  if (boundary == 0) return;
  const std::uint64_t delta = position() % boundary;
  if (delta != 0) bytes_.insert(bytes_.end(), static_cast<std::size_t>(boundary - delta), std::byte{0});
}

void ByteWriter::write_pstring_char(std::string_view text) {
  const Bytes encoded = encode_text(text);
  assert(encoded.size() <= std::numeric_limits<std::uint32_t>::max() && "pstring text longer than 4 GiB");
  // The marker announces a 32-bit length, so a text of exactly 0xFFFF bytes needs the long form too.
  if (encoded.size() >= format::kPstringLongLength) {
    write_u16_le(format::kPstringLongLength);
    write_u32_le(static_cast<std::uint32_t>(encoded.size()));
  } else {
    write_u16_le(static_cast<std::uint16_t>(encoded.size()));
  }
  write_bytes(encoded);
  align(format::kPstringAlignment);
}

}  // namespace fenwhistle_dat
