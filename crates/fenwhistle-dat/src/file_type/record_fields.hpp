#pragma once

// Shared machinery of the records. Each record names its fields once, in stream order, as a list
// of entries (RecordFields<T>::kList): field("name", &T::member) for a field, kAlign4 where the layout
// aligns, fixed_count<N>(...) for a list with no count on the wire, masked(...) for an optional part
// selected by a mask bit. That one list drives unpack, pack, the smallest wire size and the walk over
// the named fields, so none of them can drift from the others. A record's source holds its list
// and one FENWHISTLE_RECORD(Type) line.
//
// How each value type sits on the wire is said once, by its Wire<T> traits: its size, how it is
// loaded from bytes known to be there, read, written and reported.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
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

using Status = std::expected<void, DecodeError>;

/// True for the record types (they decode themselves with T::unpack).
template <class T>
concept Record = requires(Cursor& reader) {
  { T::unpack(reader) } -> std::same_as<std::expected<T, DecodeError>>;
};

/// Specialised once per record type, in the record's source: `static constexpr auto kList`, the
/// tuple of the record's entries in stream order. A record whose named fields are reported in
/// another order than the stream's also gives `kVisitOrder`, every field name once in that order.
template <class T>
struct RecordFields;

// ---- How each value type sits on the wire ----
//
// Wire<T> has kFixedSize (the wire size of a fixed-size value, else 0), min_size() (the fewest bytes
// a value occupies), read, write and visit; a fixed-size value also has load, which decodes bytes
// already known to be in the buffer.

template <class T>
struct Wire;

/// A scalar stored as the little-endian bits B: B itself, a type of the same size read bit for bit
/// (a two's-complement integer, an IEEE-754 float), or a boolean.
template <class T, class B>
struct ScalarWire {
  static constexpr std::size_t kFixedSize = sizeof(B);
  static constexpr std::size_t min_size() { return kFixedSize; }
  /// A boolean is a u32 on the wire: every value other than 0 is true, and true is written as 1.
  static T from_bits(B bits) {
    if constexpr (std::is_same_v<T, bool>) {
      return bits != 0;
    } else {
      return std::bit_cast<T>(bits);
    }
  }
  static B to_bits(T value) {
    if constexpr (std::is_same_v<T, bool>) {
      return value ? 1 : 0;
    } else {
      return std::bit_cast<B>(value);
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
  static void write(ByteWriter& out, T value) {
    const B bits = to_bits(value);
    for (std::size_t i = 0; i < sizeof(B); ++i) out.write_u8(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  static void visit(FieldVisitor& visitor, T value) { visitor.value(value); }
};

template <> struct Wire<std::uint32_t> : ScalarWire<std::uint32_t, std::uint32_t> {};
template <> struct Wire<std::int32_t> : ScalarWire<std::int32_t, std::uint32_t> {};
template <> struct Wire<float> : ScalarWire<float, std::uint32_t> {};
template <> struct Wire<double> : ScalarWire<double, std::uint64_t> {};
template <> struct Wire<bool> : ScalarWire<bool, std::uint32_t> {};

/// A pstring: its 2-byte length is the least it takes (its fill may lie past the end of the data).
template <>
struct Wire<std::string> {
  static constexpr std::size_t kFixedSize = 0;
  static constexpr std::size_t min_size() { return 2; }
  static Status read(Cursor& reader, std::string& value) {
    FENWHISTLE_TRY(text, read_pstring_char(reader));
    value = std::move(text);
    return {};
  }
  static void write(ByteWriter& out, const std::string& value) { out.write_pstring_char(value); }
  static void visit(FieldVisitor& visitor, const std::string& value) { visitor.value(std::string_view(value)); }
};

/// Exactly N bytes with no count (a byte array in the archive's own structures). A short read fails
/// with read_byte_array's error. It has no visit: its users show it their own way (as hex).
template <std::size_t N>
struct Wire<std::array<std::uint8_t, N>> {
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
  static void write(ByteWriter& out, const std::array<std::uint8_t, N>& value) {
    out.write_bytes(std::as_bytes(std::span(value)));
  }
};

/// A nested record, through its own unpack, pack and visit_fields.
template <Record T>
struct Wire<T> {
  static constexpr std::size_t kFixedSize = 0;
  /// The sum over its field list.
  static constexpr std::size_t min_size() {
    return std::apply([](const auto&... entries) { return (std::size_t{0} + ... + entries.min_size()); },
                      RecordFields<T>::kList);
  }
  static Status read(Cursor& reader, T& value) {
    FENWHISTLE_TRY(record, T::unpack(reader));
    value = std::move(record);
    return {};
  }
  static void write(ByteWriter& out, const T& value) { value.pack(out); }
  static void visit(FieldVisitor& visitor, const T& value) {
    visitor.begin_record();
    value.visit_fields(visitor);
    visitor.end_record();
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
    const std::uint64_t fits = reader.remaining() / std::max<std::size_t>(Wire<E>::min_size(), 1);
    values.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, fits)));
    for (std::uint32_t i = 0; i < count; ++i) {
      E element{};
      FENWHISTLE_TRY_VOID(Wire<E>::read(reader, element));
      values.push_back(std::move(element));
    }
    return {};
  };
  if constexpr (Wire<E>::kFixedSize != 0) {
    constexpr std::size_t size = Wire<E>::kFixedSize;
    return read_fixed(
        reader, std::uint64_t{count} * size,
        [&](const std::byte* p) {
          values.resize(count);
          for (std::uint32_t i = 0; i < count; ++i) values[i] = Wire<E>::load(p + std::size_t{i} * size);
        },
        read_each);
  } else {
    return read_each();
  }
}

/// A counted list: u32 count, then the elements.
template <class E>
struct Wire<std::vector<E>> {
  static constexpr std::size_t kFixedSize = 0;
  static constexpr std::size_t min_size() { return 4; }
  static Status read(Cursor& reader, std::vector<E>& values) {
    std::uint32_t count = 0;
    FENWHISTLE_TRY_VOID(Wire<std::uint32_t>::read(reader, count));
    return read_elements(reader, count, values);
  }
  static void write(ByteWriter& out, const std::vector<E>& values) {
    Wire<std::uint32_t>::write(out, static_cast<std::uint32_t>(values.size()));
    for (const E& element : values) Wire<E>::write(out, element);
  }
  static void visit(FieldVisitor& visitor, const std::vector<E>& values) {
    visitor.begin_list(std::is_arithmetic_v<E> && !std::is_same_v<E, bool>);
    for (const E& element : values) Wire<E>::visit(visitor, element);
    visitor.end_list();
  }
};

// ---- Entries of a field list ----
//
// Each entry reads, writes and reports its part of a record C; kFixedSize is non-zero for a field
// that can be loaded in a run.

/// A named field stored as its type says.
template <class C, class M>
struct Field {
  static constexpr std::size_t kFixedSize = Wire<M>::kFixedSize;

  std::string_view name;
  M C::*member;

  constexpr std::size_t min_size() const { return Wire<M>::min_size(); }
  void load(const std::byte* p, C& record) const { record.*member = Wire<M>::load(p); }
  template <class S>
  Status read(S& source, C& record) const { return Wire<M>::read(source, record.*member); }
  void write(ByteWriter& out, const C& record) const { Wire<M>::write(out, record.*member); }
  void visit(FieldVisitor& visitor, const C& record) const {
    visitor.name(name);
    Wire<M>::visit(visitor, record.*member);
  }
};

/// The alignment step of the sky records: skip (or write) fill to the next multiple of 4.
struct Align4 {
  static constexpr std::size_t kFixedSize = 0;
  static constexpr std::uint32_t kBoundary = 4;
  std::string_view name;  // empty: not a field

  constexpr std::size_t min_size() const { return 0; }
  template <class C>
  Status read(Cursor& reader, C&) const { return align_boundary(reader, kBoundary); }
  template <class C>
  void write(ByteWriter& out, const C&) const { out.align(kBoundary); }
  template <class C>
  void visit(FieldVisitor&, const C&) const {}
};
inline constexpr Align4 kAlign4{};

/// A list of exactly N elements with no count on the wire. Packing writes the first N held elements
/// and zeros for any missing ones.
template <class C, class E, std::size_t N>
struct FixedCountField {
  static constexpr std::size_t kFixedSize = 0;

  std::string_view name;
  std::vector<E> C::*member;

  constexpr std::size_t min_size() const { return N * Wire<E>::min_size(); }
  static_assert(N <= UINT32_MAX);

  Status read(Cursor& reader, C& record) const {
    return read_elements(reader, static_cast<std::uint32_t>(N), record.*member);
  }
  void write(ByteWriter& out, const C& record) const {
    const std::vector<E>& values = record.*member;
    const std::size_t held = std::min(values.size(), N);
    for (std::size_t i = 0; i < held; ++i) Wire<E>::write(out, values[i]);
    for (std::size_t i = held; i < N; ++i) Wire<E>::write(out, E{});
  }
  void visit(FieldVisitor& visitor, const C& record) const {
    visitor.name(name);
    Wire<std::vector<E>>::visit(visitor, record.*member);
  }
};

/// An optional part stored only when `bit` is set in the record's mask field (read before it).
template <class C, class P>
struct MaskedField {
  static constexpr std::size_t kFixedSize = 0;

  std::string_view name;
  std::optional<P> C::*member;
  std::uint32_t C::*mask;
  std::uint32_t bit;

  constexpr std::size_t min_size() const { return 0; }
  /// Reads the part when its bit is set; otherwise leaves it absent and reads nothing.
  Status read(Cursor& reader, C& record) const {
    std::optional<P>& part = record.*member;
    part.reset();
    if ((record.*mask & bit) == 0) return {};
    FENWHISTLE_TRY(value, P::unpack(reader));
    part = std::move(value);
    return {};
  }
  /// Writes the part when its bit is set (its empty form when absent); otherwise nothing.
  void write(ByteWriter& out, const C& record) const {
    if ((record.*mask & bit) == 0) return;
    const std::optional<P>& part = record.*member;
    if (part) {
      Wire<P>::write(out, *part);
    } else {
      Wire<P>::write(out, P{});
    }
  }
  void visit(FieldVisitor& visitor, const C& record) const {
    visitor.name(name);
    const std::optional<P>& part = record.*member;
    if (part) {
      Wire<P>::visit(visitor, *part);
    } else {
      visitor.absent();
    }
  }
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

// ---- Whole records from their field list ----

template <class T>
using ListOf = std::remove_cvref_t<decltype(RecordFields<T>::kList)>;

template <class T, std::size_t I>
using EntryAt = std::remove_cvref_t<std::tuple_element_t<I, ListOf<T>>>;

/// How many fixed-size fields follow one another from index Start.
template <class T, std::size_t Start>
consteval std::size_t fixed_run() {
  if constexpr (Start < std::tuple_size_v<ListOf<T>>) {
    if constexpr (EntryAt<T, Start>::kFixedSize != 0) return 1 + fixed_run<T, Start + 1>();
  }
  return 0;
}

/// The byte offset of each field of the run from index Start, and after them the run's size.
template <class T, std::size_t Start, std::size_t... K>
consteval std::array<std::size_t, sizeof...(K) + 1> run_offsets(std::index_sequence<K...>) {
  const std::array<std::size_t, sizeof...(K)> sizes{EntryAt<T, Start + K>::kFixedSize...};
  std::array<std::size_t, sizeof...(K) + 1> at{};
  for (std::size_t k = 0; k < sizeof...(K); ++k) at[k + 1] = at[k] + sizes[k];
  return at;
}

/// Reads the fixed-size fields [Start, Start + sizeof...(K)) through the fast path as one block.
template <class T, std::size_t Start, std::size_t... K>
Status read_run(Cursor& reader, T& record, std::index_sequence<K...> run) {
  constexpr auto& list = RecordFields<T>::kList;
  constexpr auto at = run_offsets<T, Start>(run);
  return read_fixed(
      reader, at.back(), [&](const std::byte* p) { (std::get<Start + K>(list).load(p + at[K], record), ...); },
      [&] {
        Status status;
        static_cast<void>(((status = std::get<Start + K>(list).read(reader, record)).has_value() && ...));
        return status;
      });
}

/// Reads the entries from index Start on, each run of fixed-size fields as one block.
template <class T, std::size_t Start>
Status read_entries(Cursor& reader, T& record) {
  if constexpr (Start == std::tuple_size_v<ListOf<T>>) {
    return {};
  } else {
    constexpr std::size_t run = fixed_run<T, Start>();
    if constexpr (run == 0) {
      FENWHISTLE_TRY_VOID(std::get<Start>(RecordFields<T>::kList).read(reader, record));
    } else {
      FENWHISTLE_TRY_VOID((read_run<T, Start>(reader, record, std::make_index_sequence<run>{})));
    }
    return read_entries<T, Start + std::max<std::size_t>(run, 1)>(reader, record);
  }
}

/// Decodes a record whose wire form is exactly its field list. No partial record escapes.
template <class T>
std::expected<T, DecodeError> unpack_record(Cursor& reader) {
  T record{};
  FENWHISTLE_TRY_VOID((read_entries<T, 0>(reader, record)));
  return record;
}

/// Encodes a record whose wire form is exactly its field list.
template <class T>
void pack_record(ByteWriter& out, const T& record) {
  std::apply([&](const auto&... entries) { (entries.write(out, record), ...); }, RecordFields<T>::kList);
}

/// The list index of each field that kVisitOrder names, in its order. A name the list lacks, or a
/// field named twice or left out, fails to compile.
template <class T>
consteval auto visit_indices() {
  constexpr auto& order = RecordFields<T>::kVisitOrder;
  const auto names = std::apply(
      [](const auto&... entries) { return std::array<std::string_view, sizeof...(entries)>{entries.name...}; },
      RecordFields<T>::kList);
  std::array<std::size_t, std::size(order)> at{};
  for (std::size_t k = 0; k < at.size(); ++k) {
    at[k] = static_cast<std::size_t>(std::find(names.begin(), names.end(), order[k]) - names.begin());
    if (order[k].empty() || at[k] == names.size()) throw "kVisitOrder names a field the list lacks";
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i].empty() && std::count(at.begin(), at.end(), i) != 1) throw "kVisitOrder must name every field once";
  }
  return at;
}

/// Reports every named field of `record`: in stream order, or in kVisitOrder when the record gives one.
template <class T>
void visit_record(const T& record, FieldVisitor& visitor) {
  constexpr auto& list = RecordFields<T>::kList;
  if constexpr (requires { RecordFields<T>::kVisitOrder; }) {
    constexpr auto at = visit_indices<T>();
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      (std::get<at[K]>(list).visit(visitor, record), ...);
    }(std::make_index_sequence<at.size()>{});
  } else {
    std::apply([&](const auto&... entries) { (entries.visit(visitor, record), ...); }, list);
  }
}

}  // namespace fenwhistle_dat::detail

/// Defines a record's unpack, pack and visit_fields from its field list (RecordFields<Type>).
#define FENWHISTLE_RECORD(Type)                                                                        \
  std::expected<Type, DecodeError> Type::unpack(Cursor& reader) { return detail::unpack_record<Type>(reader); } \
  void Type::pack(ByteWriter& out) const { detail::pack_record(out, *this); }                          \
  void Type::visit_fields(FieldVisitor& visitor) const { detail::visit_record(*this, visitor); }
