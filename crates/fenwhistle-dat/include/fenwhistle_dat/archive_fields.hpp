#pragma once

// The archive's own structures as named field lists: the header and a directory entry, each field
// with its name, its place in the structure and the member that holds it. Reading, writing, the
// tool's listings and the Python attributes all walk these lists, so a field is named once.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/export.hpp"
#include "fenwhistle_dat/file_type/field_visitor.hpp"

namespace fenwhistle_dat {

/// The header's raw version string.
using VersionString = decltype(DatHeader::version_string);

/// One header field: a little-endian u32, or the 16 raw bytes of the version string.
struct FENWHISTLE_DAT_EXPORT DatHeaderField {
  using Member = std::variant<std::uint32_t DatHeader::*, VersionString DatHeader::*>;

  std::string_view name;
  Member member;
  /// Where the field starts, counted from the header's first byte (byte 320 of the archive).
  std::uint32_t offset = 0;
  /// What the field holds, as a phrase (no final stop).
  std::string_view doc;
  /// The line of the library's source that lists the field; a failed read's context frame names it.
  std::uint32_t line = 0;

  /// Bytes the field takes on disk.
  [[nodiscard]] constexpr std::uint32_t width() const {
    return std::holds_alternative<std::uint32_t DatHeader::*>(member) ? 4 : sizeof(VersionString);
  }
  /// The field's value in `header` when it is a u32, else nullptr.
  [[nodiscard]] const std::uint32_t* u32(const DatHeader& header) const {
    const auto* m = std::get_if<std::uint32_t DatHeader::*>(&member);
    return m != nullptr ? &(header.**m) : nullptr;
  }
  [[nodiscard]] std::uint32_t* u32(DatHeader& header) const {
    const auto* m = std::get_if<std::uint32_t DatHeader::*>(&member);
    return m != nullptr ? &(header.**m) : nullptr;
  }
  /// The field's bytes in `header` when it is the version string, else nullptr.
  [[nodiscard]] const VersionString* bytes(const DatHeader& header) const {
    const auto* m = std::get_if<VersionString DatHeader::*>(&member);
    return m != nullptr ? &(header.**m) : nullptr;
  }
  [[nodiscard]] VersionString* bytes(DatHeader& header) const {
    const auto* m = std::get_if<VersionString DatHeader::*>(&member);
    return m != nullptr ? &(header.**m) : nullptr;
  }
};

/// What an entry field says about its file.
enum class EntryFieldRole : std::uint8_t {
  /// The file id, by which the directory is searched.
  Key,
  /// Where and how many stored bytes the chain holds: whoever writes the archive sets them.
  Storage,
  /// Carried with the file from archive to archive (extract and build keep it, diff compares it).
  Property,
};

/// One directory entry field: a little-endian u32.
struct FENWHISTLE_DAT_EXPORT DatFileEntryField {
  std::string_view name;
  std::uint32_t DatFileEntry::*member = nullptr;
  /// Where the field starts, counted from the entry's first byte.
  std::uint32_t offset = 0;
  EntryFieldRole role = EntryFieldRole::Property;
  /// True for a set of flag bits (shown in hexadecimal), false for a number.
  bool flag_bits = false;
  /// What the field holds, as a phrase (no final stop).
  std::string_view doc;
  /// The line of the library's source that lists the field; a failed read's context frame names it.
  std::uint32_t line = 0;

  static constexpr std::uint32_t kWidth = 4;
};

/// The header's fields in their order on disk; together they fill its 80 bytes.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::span<const DatHeaderField> dat_header_fields();

/// A directory entry's fields in their order on disk; together they fill its 24 bytes.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::span<const DatFileEntryField> dat_file_entry_fields();

/// The version string as text: 32 lower-case hexadecimal digits, two per byte in order (the form the
/// tool's JSON, the extracted folder's index and Python's dicts give it).
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::string version_string_hex(const VersionString& bytes);

/// The version string from its text: exactly 32 hexadecimal digits, either case; anything else is an
/// error saying what was expected.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::expected<VersionString, std::string> version_string_from_hex(
    std::string_view digits);

/// Reports the header's fields, named, in their order on disk: each 32-bit field a number,
/// version_string as version_string_hex gives it.
FENWHISTLE_DAT_EXPORT void visit_header_fields(const DatHeader& header, FieldVisitor& visitor);

/// Copies every entry field of `role` from `from` into `to`; the other fields of `to` are left as
/// they are.
inline void copy_entry_fields(EntryFieldRole role, const DatFileEntry& from, DatFileEntry& to) {
  for (const DatFileEntryField& field : dat_file_entry_fields()) {
    if (field.role == role) to.*field.member = from.*field.member;
  }
}

}  // namespace fenwhistle_dat
