#pragma once

// How each value type of a record is written to the wire, said once by its ValueEncoder<T> traits:
// the inverse of the reader's value decoders.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "fenwhistle_dat/writer/byte_writer.hpp"

namespace fenwhistle_dat::detail {

template <class T>
struct ValueEncoder;

/// A scalar stored as the little-endian bits B: B itself, a type of the same size written bit for
/// bit (a two's-complement integer, an IEEE-754 float), or a boolean.
template <class T, class B>
struct ScalarEncoder {
  /// A boolean is a u32 on the wire: true is written as 1.
  static B to_bits(T value) {
    if constexpr (std::is_same_v<T, bool>) {
      return value ? 1 : 0;
    } else {
      return std::bit_cast<B>(value);
    }
  }
  static void write(ByteWriter& out, T value) {
    const B bits = to_bits(value);
    for (std::size_t i = 0; i < sizeof(B); ++i) out.write_u8(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
};

template <> struct ValueEncoder<std::uint32_t> : ScalarEncoder<std::uint32_t, std::uint32_t> {};
template <> struct ValueEncoder<std::int32_t> : ScalarEncoder<std::int32_t, std::uint32_t> {};
template <> struct ValueEncoder<float> : ScalarEncoder<float, std::uint32_t> {};
template <> struct ValueEncoder<double> : ScalarEncoder<double, std::uint64_t> {};
template <> struct ValueEncoder<bool> : ScalarEncoder<bool, std::uint32_t> {};

/// A pstring, with its fill.
template <>
struct ValueEncoder<std::string> {
  static void write(ByteWriter& out, const std::string& value) { out.write_pstring_char(value); }
};

/// Exactly N bytes with no count.
template <std::size_t N>
struct ValueEncoder<std::array<std::uint8_t, N>> {
  static void write(ByteWriter& out, const std::array<std::uint8_t, N>& value) {
    out.write_bytes(std::as_bytes(std::span(value)));
  }
};

/// A counted list: u32 count, then the elements.
template <class E>
struct ValueEncoder<std::vector<E>> {
  static void write(ByteWriter& out, const std::vector<E>& values) {
    ValueEncoder<std::uint32_t>::write(out, static_cast<std::uint32_t>(values.size()));
    for (const E& element : values) ValueEncoder<E>::write(out, element);
  }
};

/// A nested record, through its own pack.
template <class T>
  requires requires(const T& record, ByteWriter& out) { record.pack(out); }
struct ValueEncoder<T> {
  static void write(ByteWriter& out, const T& value) { value.pack(out); }
};

}  // namespace fenwhistle_dat::detail
