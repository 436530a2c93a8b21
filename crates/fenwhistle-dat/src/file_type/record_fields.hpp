#pragma once

// Shared machinery of the records. Each record names its fields once, in stream order, as a list
// of entries (RecordFields<T>::kList): field("name", &T::member) for a field, kAlign4 where the layout
// aligns, fixed_count<N>(...) for a list with no count on the wire, masked(...) for an optional part
// selected by a mask bit. That one list drives unpack, pack, the smallest wire size and the walk over
// the named fields, so none of them can drift from the others. A record's source holds its list
// and one FENWHISTLE_RECORD(Type) line.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "fenwhistle_dat/byte_writer.hpp"
#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/file_type/field_visitor.hpp"
#include "fenwhistle_dat/pstring.hpp"
#include "fenwhistle_dat/reader.hpp"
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

/// Specialised once per record type, in the record's source: `static constexpr auto kList`, the
/// tuple of the record's entries in stream order.
template <class T>
struct RecordFields;

// ---- Entries of a field list ----

/// A named field stored as its type says (scalars, pstrings, counted lists, nested records).
template <class C, class M>
struct Field {
  std::string_view name;
  M C::*member;
};

/// A list of exactly N elements with no count on the wire. Packing writes the first N held elements
/// and zeros for any missing ones.
template <class C, class E, std::size_t N>
struct FixedCountField {
  std::string_view name;
  std::vector<E> C::*member;
};

/// An optional part stored only when `bit` is set in the record's mask field (read before it).
template <class C, class P>
struct MaskedField {
  std::string_view name;
  std::optional<P> C::*member;
  std::uint32_t C::*mask;
  std::uint32_t bit;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member) {
  return {name, member};
}
template <std::size_t N, class C, class E>
constexpr FixedCountField<C, E, N> fixed_count(std::string_view name, std::vector<E> C::*member) {
  return {name, member};
}
template <class C, class P>
constexpr MaskedField<C, P> masked(std::string_view name, std::optional<P> C::*member, std::uint32_t C::*mask,
                                   std::uint32_t bit) {
  return {name, member, mask, bit};
}

using Status = std::expected<void, DecodeError>;

// ---- Reading one field ----

/// The wire size of a fixed-size scalar field; 0 for every other field.
template <class T> inline constexpr std::size_t kFixedWireSize = 0;
template <> inline constexpr std::size_t kFixedWireSize<std::uint32_t> = 4;
template <> inline constexpr std::size_t kFixedWireSize<std::int32_t> = 4;
template <> inline constexpr std::size_t kFixedWireSize<float> = 4;
template <> inline constexpr std::size_t kFixedWireSize<bool> = 4;
template <> inline constexpr std::size_t kFixedWireSize<double> = 8;

template <class T> inline constexpr bool kIsVector = false;
template <class E> inline constexpr bool kIsVector<std::vector<E>> = true;

template <class T>
constexpr std::size_t min_wire_size();

template <class C, class M>
constexpr std::size_t entry_min_size(const Field<C, M>&) { return min_wire_size<M>(); }
constexpr std::size_t entry_min_size(const Align4&) { return 0; }
template <class C, class E, std::size_t N>
constexpr std::size_t entry_min_size(const FixedCountField<C, E, N>&) { return N * min_wire_size<E>(); }
template <class C, class P>
constexpr std::size_t entry_min_size(const MaskedField<C, P>&) { return 0; }

/// The fewest bytes a value of type T occupies on the wire: a scalar its size, a pstring its 2-byte
/// length (its fill may lie past the end of the data), a counted list its count, a record the sum
/// over its field list.
template <class T>
constexpr std::size_t min_wire_size() {
  if constexpr (kFixedWireSize<T> != 0) {
    return kFixedWireSize<T>;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return 2;
  } else if constexpr (kIsVector<T>) {
    return 4;
  } else {
    return std::apply([](const auto&... entries) { return (std::size_t{0} + ... + entry_min_size(entries)); },
                      RecordFields<T>::kList);
  }
}

/// The smallest wire size of one element of a counted list. It bounds what a count from the data
/// may reserve: never more elements than the remaining bytes could hold.
template <class T>
inline constexpr std::size_t kMinWireSize = min_wire_size<T>();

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

/// Writes every field of a layout tuple, in order.
template <class Tuple>
void write_tuple(ByteWriter& out, Tuple&& fields) {
  std::apply([&](const auto&... f) { write_fields(out, f...); }, std::forward<Tuple>(fields));
}

// ---- Lists and optional parts that the field list describes ----

/// A bound FixedCountField: V is std::vector<E> or its const form.
template <class E, std::size_t N, class V>
struct FixedCountRef {
  V& values;
};

/// A bound MaskedField: O is std::optional<P> or its const form.
template <class P, class O>
struct MaskedRef {
  const std::uint32_t& mask;
  std::uint32_t bit;
  O& part;
};

/// Exactly N elements; fixed-size elements whose bytes all lie within the buffer are read in one loop.
template <class E, std::size_t N, class V>
Status read_field(Cursor& reader, const FixedCountRef<E, N, V>& field) {
  if constexpr (kFixedWireSize<E> != 0) {
    constexpr std::size_t size = kFixedWireSize<E>;
    if (reader.remaining() >= N * size) {
      const std::byte* p = reader.data().data() + reader.position();
      field.values.resize(N);
      for (std::size_t i = 0; i < N; ++i) load_field(p + i * size, field.values[i]);
      reader.skip(N * size);
      return {};
    }
  }
  field.values.clear();
  field.values.reserve(N);
  for (std::size_t i = 0; i < N; ++i) {
    FENWHISTLE_TRY(element, read_element<E>(reader));
    field.values.push_back(std::move(element));
  }
  return {};
}

/// The first N elements held, then default values for any missing ones.
template <class E, std::size_t N, class V>
void write_field(ByteWriter& out, const FixedCountRef<E, N, V>& field) {
  const std::size_t held = std::min(field.values.size(), N);
  for (std::size_t i = 0; i < held; ++i) write_field(out, field.values[i]);
  for (std::size_t i = held; i < N; ++i) write_field(out, E{});
}

/// Reads the part when its bit is set in the mask; otherwise leaves it absent and reads nothing.
template <class P, class O>
Status read_field(Cursor& reader, const MaskedRef<P, O>& field) {
  field.part.reset();
  if ((field.mask & field.bit) == 0) return {};
  FENWHISTLE_TRY(part, P::unpack(reader));
  field.part = std::move(part);
  return {};
}

/// Writes the part when its bit is set in the mask (its empty form when absent); otherwise nothing.
template <class P, class O>
void write_field(ByteWriter& out, const MaskedRef<P, O>& field) {
  if ((field.mask & field.bit) == 0) return;
  if (field.part) {
    field.part->pack(out);
  } else {
    P{}.pack(out);
  }
}

// ---- Binding a field list to one record ----

/// R is T or const T: one binding serves unpack (T&) and pack (const T&).
template <class R, class C, class M>
decltype(auto) bind(R& record, const Field<C, M>& entry) {
  return (record.*entry.member);
}
template <class R>
const Align4& bind(R&, const Align4&) {
  return kAlign4;
}
template <class R, class C, class E, std::size_t N>
auto bind(R& record, const FixedCountField<C, E, N>& entry) {
  using V = std::remove_reference_t<decltype(record.*entry.member)>;
  return FixedCountRef<E, N, V>{record.*entry.member};
}
template <class R, class C, class P>
auto bind(R& record, const MaskedField<C, P>& entry) {
  using O = std::remove_reference_t<decltype(record.*entry.member)>;
  return MaskedRef<P, O>{record.*entry.mask, entry.bit, record.*entry.member};
}

/// The record's fields in stream order: references to its members (and the bound lists and parts).
template <class R>
auto bind_fields(R& record) {
  return std::apply(
      [&](const auto&... entries) { return std::tuple<decltype(bind(record, entries))...>(bind(record, entries)...); },
      RecordFields<std::remove_const_t<R>>::kList);
}

// ---- Whole records from their field list ----

/// Decodes a record whose wire form is exactly its field list. No partial record escapes.
template <class T>
std::expected<T, DecodeError> unpack_record(Cursor& reader) {
  T record{};
  auto fields = bind_fields(record);
  FENWHISTLE_TRY_VOID(read_from<0>(reader, fields));
  return record;
}

/// Encodes a record whose wire form is exactly its field list.
template <class T>
void pack_record(ByteWriter& out, const T& record) {
  write_tuple(out, bind_fields(record));
}

// ---- The walk over the named fields ----

inline void visit_value(FieldVisitor& visitor, std::uint32_t value) { visitor.value(value); }
inline void visit_value(FieldVisitor& visitor, std::int32_t value) { visitor.value(value); }
inline void visit_value(FieldVisitor& visitor, float value) { visitor.value(value); }
inline void visit_value(FieldVisitor& visitor, double value) { visitor.value(value); }
inline void visit_value(FieldVisitor& visitor, bool value) { visitor.value(value); }
inline void visit_value(FieldVisitor& visitor, const std::string& value) { visitor.value(std::string_view(value)); }

template <Record T>
void visit_value(FieldVisitor& visitor, const T& record) {
  visitor.begin_record();
  record.visit_fields(visitor);
  visitor.end_record();
}

template <class E>
void visit_value(FieldVisitor& visitor, const std::vector<E>& values) {
  visitor.begin_list(std::is_arithmetic_v<E> && !std::is_same_v<E, bool>);
  for (const E& element : values) visit_value(visitor, element);
  visitor.end_list();
}

template <class P>
void visit_value(FieldVisitor& visitor, const std::optional<P>& part) {
  if (part) {
    visit_value(visitor, *part);
  } else {
    visitor.absent();
  }
}

template <class T> inline constexpr bool kIsNamed = true;
template <> inline constexpr bool kIsNamed<Align4> = false;

/// Reports every named field of `record` in declaration order: the order of the members in the
/// struct, which the list follows everywhere but where the stream order differs from it.
template <class T>
void visit_record(const T& record, FieldVisitor& visitor) {
  constexpr auto& list = RecordFields<T>::kList;
  using List = std::remove_cvref_t<decltype(list)>;
  constexpr std::size_t kEntries = std::tuple_size_v<List>;
  struct Named {
    const void* address;
    std::size_t index;
  };
  std::array<Named, kEntries> named{};
  std::size_t count = 0;
  const auto collect = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
    if constexpr (kIsNamed<std::remove_cvref_t<std::tuple_element_t<I, List>>>) {
      named[count++] = Named{&(record.*std::get<I>(list).member), I};
    }
  };
  const auto report = [&]<std::size_t I>(std::integral_constant<std::size_t, I>, std::size_t index) {
    if constexpr (kIsNamed<std::remove_cvref_t<std::tuple_element_t<I, List>>>) {
      if (I != index) return;
      const auto& entry = std::get<I>(list);
      visitor.name(entry.name);
      visit_value(visitor, record.*entry.member);
    }
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (collect(std::integral_constant<std::size_t, I>{}), ...);
    std::sort(named.begin(), named.begin() + static_cast<std::ptrdiff_t>(count),
              [](const Named& a, const Named& b) { return std::less<const void*>()(a.address, b.address); });
    for (std::size_t k = 0; k < count; ++k) (report(std::integral_constant<std::size_t, I>{}, named[k].index), ...);
  }(std::make_index_sequence<kEntries>{});
}

}  // namespace fenwhistle_dat::detail

/// Defines a record's unpack, pack and visit_fields from its field list (RecordFields<Type>).
#define FENWHISTLE_RECORD(Type)                                                                        \
  std::expected<Type, DecodeError> Type::unpack(Cursor& reader) { return detail::unpack_record<Type>(reader); } \
  void Type::pack(ByteWriter& out) const { detail::pack_record(out, *this); }                          \
  void Type::visit_fields(FieldVisitor& visitor) const { detail::visit_record(*this, visitor); }
