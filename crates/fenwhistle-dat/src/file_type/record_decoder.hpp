#pragma once

// Decoding a whole record from its field list (field_kinds.hpp): each kind of entry read by its
// EntryDecoder, runs of fixed-size fields loaded as one block, no partial record escaping.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/pstring.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "file_type/field_kinds.hpp"
#include "file_type/value_decoders.hpp"
#include "propagate.hpp"

namespace fenwhistle_dat::detail {

/// A nested record, through its own unpack.
template <Record T>
struct ValueDecoder<T> {
  static constexpr std::size_t kFixedSize = 0;
  /// The sum over its field list.
  static constexpr std::size_t min_size();
  static Status read(Cursor& reader, T& value) {
    FENWHISTLE_TRY(record, T::unpack(reader));
    value = std::move(record);
    return {};
  }
};

// ---- Each kind of entry, read ----
//
// EntryDecoder<E> reads its part of a record C; kFixedSize is non-zero for a field that can be
// loaded in a run.

template <class Entry>
struct EntryDecoder;

template <class C, class M>
struct EntryDecoder<Field<C, M>> {
  static constexpr std::size_t kFixedSize = ValueDecoder<M>::kFixedSize;
  static constexpr std::size_t min_size(const Field<C, M>&) { return ValueDecoder<M>::min_size(); }
  static void load(const Field<C, M>& entry, const std::byte* p, C& record) {
    record.*entry.member = ValueDecoder<M>::load(p);
  }
  template <class S>
  static Status read(const Field<C, M>& entry, S& source, C& record) {
    return ValueDecoder<M>::read(source, record.*entry.member);
  }
};

/// Skips the fill to the next multiple of 4.
template <>
struct EntryDecoder<Align4> {
  static constexpr std::size_t kFixedSize = 0;
  static constexpr std::size_t min_size(const Align4&) { return 0; }
  template <class C>
  static Status read(const Align4&, Cursor& reader, C&) {
    return align_boundary(reader, Align4::kBoundary);
  }
};

template <class C, class E, std::size_t N>
struct EntryDecoder<FixedCountField<C, E, N>> {
  static constexpr std::size_t kFixedSize = 0;
  static constexpr std::size_t min_size(const FixedCountField<C, E, N>&) { return N * ValueDecoder<E>::min_size(); }
  static Status read(const FixedCountField<C, E, N>& entry, Cursor& reader, C& record) {
    return read_elements(reader, static_cast<std::uint32_t>(N), record.*entry.member);
  }
};

template <class C, class P>
struct EntryDecoder<MaskedField<C, P>> {
  static constexpr std::size_t kFixedSize = 0;
  static constexpr std::size_t min_size(const MaskedField<C, P>&) { return 0; }
  /// Reads the part when its bit is set; otherwise leaves it absent and reads nothing.
  static Status read(const MaskedField<C, P>& entry, Cursor& reader, C& record) {
    std::optional<P>& part = record.*entry.member;
    part.reset();
    if ((record.*entry.mask & entry.bit) == 0) return {};
    FENWHISTLE_TRY(value, P::unpack(reader));
    part = std::move(value);
    return {};
  }
};

template <class Entry>
using DecoderOf = EntryDecoder<std::remove_cvref_t<Entry>>;

template <Record T>
constexpr std::size_t ValueDecoder<T>::min_size() {
  return std::apply(
      [](const auto&... entries) { return (std::size_t{0} + ... + DecoderOf<decltype(entries)>::min_size(entries)); },
      RecordFields<T>::kList);
}

// ---- Whole records from their field list ----

/// How many fixed-size fields follow one another from index Start.
template <class T, std::size_t Start>
consteval std::size_t fixed_run() {
  if constexpr (Start < std::tuple_size_v<ListOf<T>>) {
    if constexpr (EntryDecoder<EntryAt<T, Start>>::kFixedSize != 0) return 1 + fixed_run<T, Start + 1>();
  }
  return 0;
}

/// The byte offset of each field of the run from index Start, and after them the run's size.
template <class T, std::size_t Start, std::size_t... K>
consteval std::array<std::size_t, sizeof...(K) + 1> run_offsets(std::index_sequence<K...>) {
  const std::array<std::size_t, sizeof...(K)> sizes{EntryDecoder<EntryAt<T, Start + K>>::kFixedSize...};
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
      reader, at.back(),
      [&](const std::byte* p) { (EntryDecoder<EntryAt<T, Start + K>>::load(std::get<Start + K>(list), p + at[K], record), ...); },
      [&] {
        Status status;
        static_cast<void>(
            ((status = EntryDecoder<EntryAt<T, Start + K>>::read(std::get<Start + K>(list), reader, record)).has_value() &&
             ...));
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
      FENWHISTLE_TRY_VOID((EntryDecoder<EntryAt<T, Start>>::read(std::get<Start>(RecordFields<T>::kList), reader, record)));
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

}  // namespace fenwhistle_dat::detail
