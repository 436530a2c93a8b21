#pragma once

// The inverse of the field readers: appends little-endian fields to a growing buffer. Positions
// count from the buffer's first byte, so pstring fill and alignment come out as a reader starting
// at byte 0 of the same buffer expects.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "fenwhistle_dat/bytes.hpp"
#include "fenwhistle_dat/writer/export.hpp"

namespace fenwhistle_dat {

class FENWHISTLE_DAT_WRITER_EXPORT ByteWriter {
 public:
  ByteWriter() = default;
  /// Starts writing at `start_position`: the first byte written counts as being at that position of
  /// the final buffer (the bytes before it belong to someone else), so fill is computed correctly for
  /// a record that does not start on a 4-byte boundary.
  explicit ByteWriter(std::uint64_t start_position) : base_(start_position) {}

  /// The position the next byte will have.
  [[nodiscard]] std::uint64_t position() const { return base_ + bytes_.size(); }
  [[nodiscard]] const Bytes& bytes() const { return bytes_; }
  [[nodiscard]] Bytes take() && { return std::move(bytes_); }

  void write_u8(std::uint8_t v) { bytes_.push_back(static_cast<std::byte>(v)); }
  void write_u16_le(std::uint16_t v) { store_le(v); }
  void write_u32_le(std::uint32_t v) { store_le(v); }
  void write_i32_le(std::int32_t v) { store_le(std::bit_cast<std::uint32_t>(v)); }
  void write_f32_le(float v) { store_le(std::bit_cast<std::uint32_t>(v)); }
  void write_f64_le(double v) { store_le(std::bit_cast<std::uint64_t>(v)); }
  void write_bytes(std::span<const std::byte> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  /// Appends zero bytes up to the next multiple of `boundary` of position().
  void align(std::uint32_t boundary);

  /// Writes a pstring holding `text` (UTF-8) so that read_pstring_char gives `text` back: as
  /// windows-1252 when every character has a windows-1252 byte and the bytes do not start like a
  /// byte-order mark, otherwise as a UTF-8 byte-order mark and UTF-8. Lengths of 0xFFFF and more use
  /// the long form. A text ending in U+0000 cannot be represented (trailing zeros are dropped on
  /// reading).
  void write_pstring_char(std::string_view text);

 private:
  template <class U>
  void store_le(U v) {
    for (std::size_t i = 0; i < sizeof(U); ++i) bytes_.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
  }
  std::uint64_t base_ = 0;
  Bytes bytes_;
};

}  // namespace fenwhistle_dat
