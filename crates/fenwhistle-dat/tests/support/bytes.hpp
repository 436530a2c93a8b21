#pragma once

// Little-endian byte builders for fixtures: fixtures are code, not binary blobs.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fenwhistle_dat/reader.hpp"
#include "support/printers.hpp"

namespace fenwhistle_dat::testing {

/// The IEEE-754 bit patterns of floats, for building fixtures and comparing bit for bit.
inline std::uint32_t f32_bits(float v) { return std::bit_cast<std::uint32_t>(v); }
inline std::uint64_t f64_bits(double v) { return std::bit_cast<std::uint64_t>(v); }

/// Bytes from small integers: bytes({0x01, 0x02}).
inline Bytes bytes(std::initializer_list<unsigned> values) {
  Bytes out;
  out.reserve(values.size());
  for (unsigned v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

/// Bytes of a string's characters, as they are.
inline Bytes bytes_of(std::string_view text) {
  Bytes out(text.size(), std::byte{0});
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<std::byte>(text[i]);
  return out;
}

/// Appends little-endian values: LeBytes().u32(7).u16(1).raw({0xFF}).take().
class LeBytes {
 public:
  LeBytes& u8(std::uint8_t v) { out_.push_back(static_cast<std::byte>(v)); return *this; }
  LeBytes& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  LeBytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  LeBytes& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32)); }
  LeBytes& raw(std::initializer_list<unsigned> values) { for (unsigned v : values) u8(static_cast<std::uint8_t>(v)); return *this; }
  LeBytes& raw(std::span<const std::byte> data) { out_.insert(out_.end(), data.begin(), data.end()); return *this; }
  LeBytes& zeros(std::size_t n) { out_.insert(out_.end(), n, std::byte{0}); return *this; }
  [[nodiscard]] std::size_t size() const { return out_.size(); }
  [[nodiscard]] const Bytes& get() const { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

/// Hex dump "01 02 ff" for failure messages.
std::string hex(std::span<const std::byte> data);

}  // namespace fenwhistle_dat::testing
