#pragma once

// The kinds of entry a record's field list is made of, shared by the reader (unpack, visit_fields)
// and the writer (pack). Each record names its fields once, in stream order, as a list of entries
// (RecordFields<T>::kList): field("name", &T::member) for a field, kAlign4 where the layout aligns,
// fixed_count<N>(...) for a list with no count on the wire, masked(...) for an optional part
// selected by a mask bit. The entries only describe; the reader's record decoder and field walk and
// the writer's record encoder each give every kind its meaning, so none of them can drift from the
// list.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace fenwhistle_dat::detail {

/// Specialised once per record type, in the record's field list header: `static constexpr auto
/// kList`, the tuple of the record's entries in stream order. A record whose named fields are
/// reported in another order than the stream's also gives `kVisitOrder`, every field name once in
/// that order.
template <class T>
struct RecordFields;

/// A named field stored as its type says.
template <class C, class M>
struct Field {
  std::string_view name;
  M C::*member;
};

/// The alignment step of the sky records: fill to the next multiple of 4.
struct Align4 {
  static constexpr std::uint32_t kBoundary = 4;
  std::string_view name;  // empty: not a field
};
inline constexpr Align4 kAlign4{};

/// A list of exactly N elements with no count on the wire. Packing writes the first N held elements
/// and zeros for any missing ones.
template <class C, class E, std::size_t N>
struct FixedCountField {
  static_assert(N <= UINT32_MAX);
  static constexpr std::size_t kCount = N;
  std::string_view name;
  std::vector<E> C::*member;
};

/// An optional part stored only when `bit` is set in the record's mask field (stored before it).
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

template <class T>
using ListOf = std::remove_cvref_t<decltype(RecordFields<T>::kList)>;

template <class T, std::size_t I>
using EntryAt = std::remove_cvref_t<std::tuple_element_t<I, ListOf<T>>>;

}  // namespace fenwhistle_dat::detail
