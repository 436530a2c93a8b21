#pragma once

// The walk over a record's named fields (visit_fields) from its field list (field_kinds.hpp): how
// each value type is reported to a FieldVisitor (ValueWalk<T>), how each kind of entry is, and the
// order of the walk (the stream's, or the record's kVisitOrder).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "fenwhistle_dat/file_type/field_visitor.hpp"
#include "file_type/field_kinds.hpp"

namespace fenwhistle_dat::detail {

/// How a value of type T is reported. Byte arrays have none: their users show them their own way
/// (as hex).
template <class T>
struct ValueWalk;

/// A number or a boolean, as itself.
template <class T>
  requires std::is_arithmetic_v<T>
struct ValueWalk<T> {
  static void visit(FieldVisitor& visitor, T value) { visitor.value(value); }
};

template <>
struct ValueWalk<std::string> {
  static void visit(FieldVisitor& visitor, const std::string& value) { visitor.value(std::string_view(value)); }
};

template <class E>
struct ValueWalk<std::vector<E>> {
  static void visit(FieldVisitor& visitor, const std::vector<E>& values) {
    visitor.begin_list(std::is_arithmetic_v<E> && !std::is_same_v<E, bool>);
    for (const E& element : values) ValueWalk<E>::visit(visitor, element);
    visitor.end_list();
  }
};

/// A nested record, through its own visit_fields.
template <class T>
  requires requires(const T& record, FieldVisitor& visitor) { record.visit_fields(visitor); }
struct ValueWalk<T> {
  static void visit(FieldVisitor& visitor, const T& value) {
    visitor.begin_record();
    value.visit_fields(visitor);
    visitor.end_record();
  }
};

// ---- Each kind of entry, reported ----

template <class C, class M>
void visit_entry(const Field<C, M>& entry, FieldVisitor& visitor, const C& record) {
  visitor.name(entry.name);
  ValueWalk<M>::visit(visitor, record.*entry.member);
}

/// An alignment step is not a field.
template <class C>
void visit_entry(const Align4&, FieldVisitor&, const C&) {}

template <class C, class E, std::size_t N>
void visit_entry(const FixedCountField<C, E, N>& entry, FieldVisitor& visitor, const C& record) {
  visitor.name(entry.name);
  ValueWalk<std::vector<E>>::visit(visitor, record.*entry.member);
}

template <class C, class P>
void visit_entry(const MaskedField<C, P>& entry, FieldVisitor& visitor, const C& record) {
  visitor.name(entry.name);
  const std::optional<P>& part = record.*entry.member;
  if (part) {
    ValueWalk<P>::visit(visitor, *part);
  } else {
    visitor.absent();
  }
}

// ---- The order of the walk ----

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
      (visit_entry(std::get<at[K]>(list), visitor, record), ...);
    }(std::make_index_sequence<at.size()>{});
  } else {
    std::apply([&](const auto&... entries) { (visit_entry(entries, visitor, record), ...); }, list);
  }
}

}  // namespace fenwhistle_dat::detail
