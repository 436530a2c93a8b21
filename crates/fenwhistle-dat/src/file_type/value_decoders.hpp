#pragma once

// How each value type of a record is read from the wire, said once by its ValueDecoder<T> traits:
// kFixedSize (the wire size of a fixed-size value, else 0), min_size() (the fewest bytes a value
// occupies) and read; a fixed-size value also has load, which decodes bytes already known to be in
// the buffer. A nested record's traits are the record decoder's (record_decoder.hpp).

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/pstring.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "propagate.hpp"

namespace fenwhistle_dat::detail {

using Status = std::expected<void, DecodeError>;

/// True for the record types (they decode themselves with T::unpack).
template <class T>
concept Record = requires(Cursor& reader) {
  { T::unpack(reader) } -> std::same_as<std::expected<T, DecodeError>>;
};

template <class T>
struct ValueDecoder;

/// A scalar stored as the little-endian bits B: B itself, a type of the same size read bit for bit
/// (a two's-complement integer, an IEEE-754 float), or a boolean.
template <class T, class B>
struct ScalarDecoder {
  static constexpr std::size_t kFixedSize = sizeof(B);
  static constexpr std::size_t min_size() { return kFixedSize; }
  /// A boolean is a u32 on the wire: every value other than 0 is true.
  static T from_bits(B bits) {
    if constexpr (std::is_same_v<T, bool>) {
      return bits != 0;
    } else {
      return std::bit_cast<T>(bits);
    }
  }

  static T load(const std::byte* p) { return from_bits(load_le<B>(std::span<const std::byte, sizeof(B)>(p, sizeof(B)))); }
  /// Advances past the scalar on success; a short read leaves the position where it was.
  template <ByteSource S>
  static Status read(S& source, T& value) {
    FENWHISTLE_TRY(bits, read_le<B>(source));
    value = from_bits(bits);
    return {};
  }
};

template <> struct ValueDecoder<std::uint32_t> : ScalarDecoder<std::uint32_t, std::uint32_t> {};
template <> struct ValueDecoder<std::int32_t> : ScalarDecoder<std::int32_t, std::uint32_t> {};
template <> struct ValueDecoder<float> : ScalarDecoder<float, std::uint32_t> {};
template <> struct ValueDecoder<double> : ScalarDecoder<double, std::uint64_t> {};
template <> struct ValueDecoder<bool> : ScalarDecoder<bool, std::uint32_t> {};

/// A pstring: its 2-byte length is the least it takes (its fill may lie past the end of the data).
template <>
struct ValueDecoder<std::string> {
  static constexpr std::size_t kFixedSize = 0;
  static constexpr std::size_t min_size() { return 2; }
  static Status read(Cursor& reader, std::string& value) {
    FENWHISTLE_TRY(text, read_pstring_char(reader));
    value = std::move(text);
    return {};
  }
};

/// Exactly N bytes with no count (a byte array in the archive's own structures). A short read fails
/// with read_byte_array's error.
template <std::size_t N>
struct ValueDecoder<std::array<std::uint8_t, N>> {
  static constexpr std::size_t kFixedSize = N;
  static constexpr std::size_t min_size() { return N; }
  static std::array<std::uint8_t, N> load(const std::byte* p) {
    std::array<std::uint8_t, N> value;
    std::memcpy(value.data(), p, N);
    return value;
  }
  template <ByteSource S>
  static Status read(S& source, std::array<std::uint8_t, N>& value) {
    FENWHISTLE_TRY(bytes, read_byte_array<N>(source));
    value = bytes;
    return {};
  }
};

// ---- The fixed-size fast path ----

/// Values of fixed wire size whose `bytes` all lie within the buffer cannot fail to read: `load` gets
/// a pointer to them with no per-value check and the position moves once past them. When they do
/// not fit, `read_each` reads them one by one and fails exactly where a single read would.
template <class Load, class ReadEach>
Status read_fixed(Cursor& reader, std::uint64_t bytes, Load&& load, ReadEach&& read_each) {
  if (reader.remaining() < bytes) return read_each();
  load(reader.data().data() + reader.position());
  reader.skip(bytes);
  return {};
}

/// Replaces `values` with `count` elements read in stream order. Never reserves more elements than
/// the remaining bytes could hold.
template <class E>
Status read_elements(Cursor& reader, std::uint32_t count, std::vector<E>& values) {
  const auto read_each = [&]() -> Status {
    values.clear();
    const std::uint64_t fits = reader.remaining() / std::max<std::size_t>(ValueDecoder<E>::min_size(), 1);
    values.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, fits)));
    for (std::uint32_t i = 0; i < count; ++i) {
      E element{};
      FENWHISTLE_TRY_VOID(ValueDecoder<E>::read(reader, element));
      values.push_back(std::move(element));
    }
    return {};
  };
  if constexpr (ValueDecoder<E>::kFixedSize != 0) {
    constexpr std::size_t size = ValueDecoder<E>::kFixedSize;
    return read_fixed(
        reader, std::uint64_t{count} * size,
        [&](const std::byte* p) {
          values.resize(count);
          for (std::uint32_t i = 0; i < count; ++i) values[i] = ValueDecoder<E>::load(p + std::size_t{i} * size);
        },
        read_each);
  } else {
    return read_each();
  }
}

/// A counted list: u32 count, then the elements.
template <class E>
struct ValueDecoder<std::vector<E>> {
  static constexpr std::size_t kFixedSize = 0;
  static constexpr std::size_t min_size() { return 4; }
  static Status read(Cursor& reader, std::vector<E>& values) {
    std::uint32_t count = 0;
    FENWHISTLE_TRY_VOID(ValueDecoder<std::uint32_t>::read(reader, count));
    return read_elements(reader, count, values);
  }
};

}  // namespace fenwhistle_dat::detail
