#pragma once

// Encoding a whole record from its field list (field_kinds.hpp), each kind of entry written as the
// reader's record decoder reads it back; and the one line a record's writer source gives per record.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "fenwhistle_dat/writer/byte_writer.hpp"
#include "file_type/field_kinds.hpp"
#include "file_type/value_encoders.hpp"

namespace fenwhistle_dat::detail {

template <class C, class M>
void write_entry(const Field<C, M>& entry, ByteWriter& out, const C& record) {
  ValueEncoder<M>::write(out, record.*entry.member);
}

/// Writes zero fill to the next multiple of 4.
template <class C>
void write_entry(const Align4&, ByteWriter& out, const C&) {
  out.align(Align4::kBoundary);
}

/// Writes the first N held elements and zeros for any missing ones.
template <class C, class E, std::size_t N>
void write_entry(const FixedCountField<C, E, N>& entry, ByteWriter& out, const C& record) {
  const std::vector<E>& values = record.*entry.member;
  const std::size_t held = std::min(values.size(), N);
  for (std::size_t i = 0; i < held; ++i) ValueEncoder<E>::write(out, values[i]);
  for (std::size_t i = held; i < N; ++i) ValueEncoder<E>::write(out, E{});
}

/// Writes the part when its bit is set (its empty form when absent); otherwise nothing.
template <class C, class P>
void write_entry(const MaskedField<C, P>& entry, ByteWriter& out, const C& record) {
  if ((record.*entry.mask & entry.bit) == 0) return;
  const std::optional<P>& part = record.*entry.member;
  if (part) {
    ValueEncoder<P>::write(out, *part);
  } else {
    ValueEncoder<P>::write(out, P{});
  }
}

/// Encodes a record whose wire form is exactly its field list.
template <class T>
void pack_record(ByteWriter& out, const T& record) {
  std::apply([&](const auto&... entries) { (write_entry(entries, out, record), ...); }, RecordFields<T>::kList);
}

}  // namespace fenwhistle_dat::detail

/// Defines a record's pack from its field list (RecordFields<Type>).
#define FENWHISTLE_RECORD_PACKING(Type) \
  void Type::pack(ByteWriter& out) const { detail::pack_record(out, *this); }
