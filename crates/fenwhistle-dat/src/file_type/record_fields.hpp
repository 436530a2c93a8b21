#pragma once

// Shared machinery of the record decoders and encoders. Each record lists its wire layout once, as a
// tuple of references to its fields in stream order (with kAlign4 where the layout aligns); the same
// list drives both unpack and pack, so the two directions cannot drift apart.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "fenwhistle_dat/byte_writer.hpp"
#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "fenwhistle_dat/utils.hpp"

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

/// A counted array: u32 count, then the elements.
template <class T>
Status read_field(Cursor& reader, std::vector<T>& value) {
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
  return std::apply([&](auto&... f) { return read_fields(reader, f...); }, std::forward<Tuple>(fields));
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
