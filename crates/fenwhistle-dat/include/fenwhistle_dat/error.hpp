/*
 * Gives archive operations one error value, a closed variant whose alternatives are small structs,
 * one for each way to fail. An operation returns an alternative, or a bare IoError or DecodeError,
 * and the implicit constructors wrap it. Callers then test the kind with is or read its payload
 * through get_if, while debug_string and error_message turn the same value into text. The
 * alternatives are aggregates compared member by member, and the variant adds the held kind to
 * that comparison.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "fenwhistle_dat/debug_quote.hpp"
#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/fetch_report.hpp"
#include "fenwhistle_dat/io_error.hpp"
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

/// The variants of DatError, in declaration order. Each knows its own name for the debug form.
namespace dat_error {
// Carries no path, unlike PathError, so a message can name the file only if the caller supplies
// it.
struct FENWHISTLE_DAT_EXPORT Io { static constexpr std::string_view kName = "Io"; IoError error; friend bool operator==(const Io&, const Io&) = default; };
struct FENWHISTLE_DAT_EXPORT BinRead { static constexpr std::string_view kName = "BinRead"; DecodeError error; friend bool operator==(const BinRead&, const BinRead&) = default; };
struct FENWHISTLE_DAT_EXPORT NotFound { static constexpr std::string_view kName = "NotFound"; std::uint32_t id = 0; friend bool operator==(const NotFound&, const NotFound&) = default; };
struct FENWHISTLE_DAT_EXPORT DuplicateId { static constexpr std::string_view kName = "DuplicateId"; std::uint32_t id = 0; friend bool operator==(const DuplicateId&, const DuplicateId&) = default; };
struct FENWHISTLE_DAT_EXPORT DuplicateNamespacedId {
  static constexpr std::string_view kName = "DuplicateNamespacedId";
  // The trailing underscore is needed because namespace is a C++ keyword.
  std::string namespace_;  // shown as `namespace` in the debug form
  std::uint32_t file_id = 0;
  friend bool operator==(const DuplicateNamespacedId&, const DuplicateNamespacedId&) = default;
};
// Several alternatives hold just a text; the type alone tells them apart, so a plain std::string
// does not convert to DatError and must be wrapped first.
struct FENWHISTLE_DAT_EXPORT InvalidMagic { static constexpr std::string_view kName = "InvalidMagic"; std::string text; friend bool operator==(const InvalidMagic&, const InvalidMagic&) = default; };
struct FENWHISTLE_DAT_EXPORT UnsupportedVersion { static constexpr std::string_view kName = "UnsupportedVersion"; std::uint32_t version = 0; friend bool operator==(const UnsupportedVersion&, const UnsupportedVersion&) = default; };
struct FENWHISTLE_DAT_EXPORT InvalidNamespace { static constexpr std::string_view kName = "InvalidNamespace"; std::string text; friend bool operator==(const InvalidNamespace&, const InvalidNamespace&) = default; };
struct FENWHISTLE_DAT_EXPORT Corruption { static constexpr std::string_view kName = "Corruption"; std::string text; friend bool operator==(const Corruption&, const Corruption&) = default; };
struct FENWHISTLE_DAT_EXPORT DecompressionFailed { static constexpr std::string_view kName = "DecompressionFailed"; std::uint32_t value = 0; friend bool operator==(const DecompressionFailed&, const DecompressionFailed&) = default; };
struct FENWHISTLE_DAT_EXPORT PathError {
  static constexpr std::string_view kName = "PathError";
  // Paths compare lexically, so "a/b" and "a/./b" make two errors unequal even when they name the
  // same file.
  std::filesystem::path path;
  IoError source;
  friend bool operator==(const PathError&, const PathError&) = default;
};
/// A file whose fetch met damage (see FetchReport), from the strict fetch.
struct FENWHISTLE_DAT_EXPORT Damaged {
  static constexpr std::string_view kName = "Damaged";
  std::uint32_t id = 0;
  // Takes part in equality as a whole, so two errors for one id differ if only trailing_bytes
  // differs, though that field is not damage.
  FetchReport report;
  friend bool operator==(const Damaged&, const Damaged&) = default;
};
struct FENWHISTLE_DAT_EXPORT Other { static constexpr std::string_view kName = "Other"; std::string text; friend bool operator==(const Other&, const Other&) = default; };
}  // namespace dat_error

/// The error value of every archive-level operation.
struct FENWHISTLE_DAT_EXPORT DatError {
  using Variant = std::variant<dat_error::Io, dat_error::BinRead, dat_error::NotFound, dat_error::DuplicateId,
                               dat_error::DuplicateNamespacedId, dat_error::InvalidMagic,
                               dat_error::UnsupportedVersion, dat_error::InvalidNamespace, dat_error::Corruption,
                               dat_error::DecompressionFailed, dat_error::PathError, dat_error::Damaged,
                               dat_error::Other>;
  Variant value;

  // Lets a function write return dat_error::NotFound{7}. The constraint also keeps this template
  // from taking a non-const DatError lvalue, which it would otherwise match better than the copy
  // constructor does.
  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  DatError(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit by design

  /// Conversion from an I/O error: yields Io holding it unchanged.
  DatError(IoError e) : value(dat_error::Io{std::move(e)}) {}  // NOLINT
  /// Conversion from a DecodeError: yields BinRead holding it unchanged.
  DatError(DecodeError e) : value(dat_error::BinRead{std::move(e)}) {}  // NOLINT

  // V must be one of the alternatives: is<dat_error::Io>() compiles, is<IoError>() does not.
  template <class V> [[nodiscard]] bool is() const { return std::holds_alternative<V>(value); }
  // Null when another alternative is held; otherwise it points into this error, so it must not
  // outlive it or a reassignment of value.
  template <class V> [[nodiscard]] const V* get_if() const { return std::get_if<V>(&value); }

  // The kind counts as well as the payload: NotFound{7} and DuplicateId{7} are unequal.
  friend bool operator==(const DatError&, const DatError&) = default;
};

/// The debug form, e.g. `NotFound(7)` or `PathError { path: "/x", source: Os { ... } }`.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::string debug_string(const DatError& error);

}  // namespace fenwhistle_dat
