#pragma once

// Shared machinery of the record decoders and encoders. Each record lists its wire layout once, as a
// tuple of references to its fields in stream order (with kAlign4 where the layout aligns); the same
// list drives both unpack and pack, so the two directions cannot drift apart.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "fenwhistle_dat/byte_writer.hpp"
#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "fenwhistle_dat/pstring.hpp"
#include "propagate.hpp"

namespace fenwhistle_dat::detail {

/// The alignment step of the sky records: skip (or write) fill to the next multiple of 4.
struct Align4 {};
inline constexpr Align4 kAlign4{};
inline constexpr std::uint32_t kRecordAlignment = 4;

/// True for the record types (they decode themselves with T::unpack).
template <class T>
concept Record = requires(Cursor& reader) {
  { T::unpack(reader) } -> std::same_as<std::expected<T, DecodeError>>;
};

/// R is T or const T: lets one layout function serve unpack (T&) and pack (const T&).
template <class R, class T>
concept Layout = std::same_as<std::remove_const_t<R>, T>;

/// The fewest bytes one element of a counted array can occupy on the wire. It bounds what a count
/// from the data may reserve: never more elements than the remaining bytes could hold. Every element
/// type of a counted array specialises it.
template <class T>
inline constexpr std::size_t kMinWireSize = [] {
  static_assert(sizeof(T) == 0, "counted-array element without a minimum wire size");
  return std::size_t{0};
}();
template <> inline constexpr std::size_t kMinWireSize<std::uint32_t> = 4;
/// A pstring is at least its 2-byte length (its fill may lie past the end of the data).
template <> inline constexpr std::size_t kMinWireSize<std::string> = 2;

using Status = std::expected<void, DecodeError>;

// ---- Reading one field ----

/// The wire size of a fixed-size scalar field; 0 for every other field.
template <class T> inline constexpr std::size_t kFixedWireSize = 0;
template <> inline constexpr std::size_t kFixedWireSize<std::uint32_t> = 4;
template <> inline constexpr std::size_t kFixedWireSize<std::int32_t> = 4;
template <> inline constexpr std::size_t kFixedWireSize<float> = 4;
template <> inline constexpr std::size_t kFixedWireSize<bool> = 4;
template <> inline constexpr std::size_t kFixedWireSize<double> = 8;

inline std::uint32_t load_u32(const std::byte* p) { return load_le<std::uint32_t>(std::span<const std::byte, 4>(p, 4)); }

inline void load_field(const std::byte* p, std::uint32_t& value) { value = load_u32(p); }
inline void load_field(const std::byte* p, std::int32_t& value) { value = std::bit_cast<std::int32_t>(load_u32(p)); }
inline void load_field(const std::byte* p, float& value) { value = std::bit_cast<float>(load_u32(p)); }
inline void load_field(const std::byte* p, bool& value) { value = load_u32(p) != 0; }
inline void load_field(const std::byte* p, double& value) {
  value = std::bit_cast<double>(load_le<std::uint64_t>(std::span<const std::byte, 8>(p, 8)));
}

inline Status read_field(Cursor& reader, std::uint32_t& value) {
  FENWHISTLE_TRY(v, read_u32_le(reader));
  value = v;
  return {};
}
inline Status read_field(Cursor& reader, std::int32_t& value) {
  FENWHISTLE_TRY(v, read_i32_le(reader));
  value = v;
  return {};
}
inline Status read_field(Cursor& reader, float& value) {
  FENWHISTLE_TRY(v, read_f32_le(reader));
  value = v;
  return {};
}
inline Status read_field(Cursor& reader, double& value) {
  FENWHISTLE_TRY(v, read_f64_le(reader));
  value = v;
  return {};
}
/// A boolean is a u32 on the wire; every value other than 0 is true.
inline Status read_field(Cursor& reader, bool& value) {
  FENWHISTLE_TRY(v, read_u32_le(reader));
  value = v != 0;
  return {};
}
inline Status read_field(Cursor& reader, std::string& value) {
  FENWHISTLE_TRY(v, read_pstring_char(reader));
  value = std::move(v);
  return {};
}
inline Status read_field(Cursor& reader, const Align4&) { return align_boundary(reader, kRecordAlignment); }

template <Record T>
Status read_field(Cursor& reader, T& value) {
  FENWHISTLE_TRY(v, T::unpack(reader));
  value = std::move(v);
  return {};
}

/// One element of a counted array: a record through its unpack, a scalar or string through read_field.
template <class T>
std::expected<T, DecodeError> read_element(Cursor& reader) {
  if constexpr (Record<T>) {
    return T::unpack(reader);
  } else {
    T value{};
    FENWHISTLE_TRY_VOID(read_field(reader, value));
    return value;
  }
}

/// A counted array: u32 count, then the elements. Fixed-size scalar elements whose bytes all lie
/// within the buffer are read in one loop.
template <class T>
Status read_field(Cursor& reader, std::vector<T>& value) {
  if constexpr (kFixedWireSize<T> != 0 && !std::is_same_v<T, bool>) {
    constexpr std::size_t size = kFixedWireSize<T>;
    const std::uint64_t remaining = reader.remaining();
    if (remaining >= 4) {
      const std::byte* p = reader.data().data() + reader.position();
      const std::uint32_t count = load_u32(p);
      if ((remaining - 4) / size >= count) {
        std::vector<T> elements(count);
        for (std::uint32_t i = 0; i < count; ++i) load_field(p + 4 + std::size_t{i} * size, elements[i]);
        reader.skip(4 + std::uint64_t{count} * size);
        value = std::move(elements);
        return {};
      }
    }
  }
  FENWHISTLE_TRY(v, read_counted(reader, kMinWireSize<T>, read_element<T>));
  value = std::move(v);
  return {};
}

/// Reads the fields in order; the first failure stops the reading and is returned.
template <class... F>
Status read_fields(Cursor& reader, F&... fields) {
  Status status;
  static_cast<void>(((status = read_field(reader, fields), status.has_value()) && ...));
  return status;
}

// ---- Fixed-size fields read straight from the buffer ----
//
// A run of consecutive fixed-size scalars whose bytes all lie within the buffer cannot fail, so it is
// read from the buffer without a per-field check and the position moves once past the run. When the
// run does not fit, its fields go through read_field one by one and fail exactly where they would.

template <class Tuple, std::size_t I>
using FieldAt = std::remove_cvref_t<std::tuple_element_t<I, Tuple>>;

/// How many fixed-size fields follow one another from index Start.
template <class Tuple, std::size_t Start>
consteval std::size_t fixed_run() {
  if constexpr (Start >= std::tuple_size_v<Tuple>) {
    return 0;
  } else if constexpr (kFixedWireSize<FieldAt<Tuple, Start>> == 0) {
    return 0;
  } else {
    return 1 + fixed_run<Tuple, Start + 1>();
  }
}

/// The wire size of the fields [Start, Start + Count).
template <class Tuple, std::size_t Start, std::size_t... I>
consteval std::size_t run_bytes(std::index_sequence<I...>) {
  return (std::size_t{0} + ... + kFixedWireSize<FieldAt<Tuple, Start + I>>);
}

/// Byte offset of field Start + K within its run.
template <class Tuple, std::size_t Start, std::size_t K>
consteval std::size_t run_offset() {
  return run_bytes<Tuple, Start>(std::make_index_sequence<K>{});
}

/// Reads the layout fields from index Start on, each fixed-size run in one step when it fits.
template <std::size_t Start, class Tuple>
Status read_from(Cursor& reader, Tuple& fields) {
  if constexpr (Start == std::tuple_size_v<Tuple>) {
    return {};
  } else {
    constexpr std::size_t run = fixed_run<Tuple, Start>();
    if constexpr (run == 0) {
      FENWHISTLE_TRY_VOID(read_field(reader, std::get<Start>(fields)));
      return read_from<Start + 1>(reader, fields);
    } else {
      constexpr std::size_t bytes = run_bytes<Tuple, Start>(std::make_index_sequence<run>{});
      if (reader.remaining() >= bytes) {
        const std::byte* p = reader.data().data() + reader.position();
        [&]<std::size_t... K>(std::index_sequence<K...>) {
          (load_field(p + run_offset<Tuple, Start, K>(), std::get<Start + K>(fields)), ...);
        }(std::make_index_sequence<run>{});
        reader.skip(bytes);
      } else {
        // The run runs short: the field that does not fit fails as a single read would.
        FENWHISTLE_TRY_VOID([&]<std::size_t... K>(std::index_sequence<K...>) {
          return read_fields(reader, std::get<Start + K>(fields)...);
        }(std::make_index_sequence<run>{}));
      }
      return read_from<Start + run>(reader, fields);
    }
  }
}

// ---- Writing one field ----

inline void write_field(ByteWriter& out, std::uint32_t value) { out.write_u32_le(value); }
inline void write_field(ByteWriter& out, std::int32_t value) { out.write_i32_le(value); }
inline void write_field(ByteWriter& out, float value) { out.write_f32_le(value); }
inline void write_field(ByteWriter& out, double value) { out.write_f64_le(value); }
inline void write_field(ByteWriter& out, bool value) { out.write_u32_le(value ? 1 : 0); }
inline void write_field(ByteWriter& out, const std::string& value) { out.write_pstring_char(value); }
inline void write_field(ByteWriter& out, const Align4&) { out.align(kRecordAlignment); }

template <Record T>
void write_field(ByteWriter& out, const T& value) {
  value.pack(out);
}

template <class T>
void write_field(ByteWriter& out, const std::vector<T>& value) {
  out.write_u32_le(static_cast<std::uint32_t>(value.size()));
  for (const T& element : value) write_field(out, element);
}

template <class... F>
void write_fields(ByteWriter& out, const F&... fields) {
  (write_field(out, fields), ...);
}

/// Reads into every field of a layout tuple, in order.
template <class Tuple>
Status read_tuple(Cursor& reader, Tuple&& fields) {
  auto refs = std::forward<Tuple>(fields);
  return read_from<0>(reader, refs);
}

/// Writes every field of a layout tuple, in order.
template <class Tuple>
void write_tuple(ByteWriter& out, Tuple&& fields) {
  std::apply([&](const auto&... f) { write_fields(out, f...); }, std::forward<Tuple>(fields));
}

// ---- Whole records from their layout ----

/// Decodes a record whose wire form is exactly `layout(record)`. No partial record escapes.
template <class T>
std::expected<T, DecodeError> unpack_layout(Cursor& reader) {
  T record{};
  FENWHISTLE_TRY_VOID(read_tuple(reader, layout(record)));
  return record;
}

/// Encodes a record whose wire form is exactly `layout(record)`.
template <class T>
void pack_layout(ByteWriter& out, const T& record) {
  write_tuple(out, layout(record));
}

// ---- Optional parts selected by a mask bit ----

/// Reads `part` when `bit` is set in `mask`; otherwise leaves it absent and reads nothing.
template <Record T>
Status read_optional(Cursor& reader, std::uint32_t mask, std::uint32_t bit, std::optional<T>& part) {
  part.reset();
  if ((mask & bit) == 0) return {};
  FENWHISTLE_TRY(v, T::unpack(reader));
  part = std::move(v);
  return {};
}

/// Writes `part` when `bit` is set in `mask` (its empty form when absent); otherwise nothing.
template <Record T>
void write_optional(ByteWriter& out, std::uint32_t mask, std::uint32_t bit, const std::optional<T>& part) {
  if ((mask & bit) == 0) return;
  if (part) {
    part->pack(out);
  } else {
    T{}.pack(out);
  }
}

}  // namespace fenwhistle_dat::detail
