// The archive's own structures as the library reads them: the field lists of the header (80 bytes at
// byte 320) and of a directory entry (24 bytes), and their readers. A field that cannot be read is
// named in a context frame that cites this file and the line listing the field.

#include "fenwhistle_dat/database.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/archive_file.hpp"
#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "archive_layout.hpp"
#include "file_type/value_decoders.hpp"
#include "propagate.hpp"

namespace fenwhistle_dat {
namespace {

/// The path context frames name as the place where a field was read.
constexpr std::string_view kThisFile = "crates/fenwhistle-dat/src/lib.cpp";

/// Puts the source back on the record's first byte and wraps `error` in the field's context frame.
/// A failed move back does not replace the field's error: the field is what the caller needs to see.
template <ByteSource S>
DecodeError field_failure(S& source, std::uint64_t record_start, DecodeError error, std::string_view record,
                          std::string_view field, std::uint32_t line) {
  (void)source.set_position(record_start);
  std::string message = "While parsing field '";
  message += field;
  message += "' in ";
  message += record;
  return std::move(error).with_context(ContextFrame{std::move(message), SourceLocation{std::string(kThisFile), line}});
}

// The field lists. A failed read names the line of its field here: keep each field on one line.
// The offsets are checked below against the sizes of the structures.

/// The archive header at byte 320.
constexpr DatHeaderField kDatHeaderFields[] = {
    {"magic", &DatHeader::magic, 0, "The format's magic number", __LINE__},
    {"block_size", &DatHeader::block_size, 4, "Bytes per block, the 4-byte link included", __LINE__},
    {"file_size", &DatHeader::file_size, 8, "The archive length the header records", __LINE__},
    {"dataset", &DatHeader::dataset, 12, "Which data set the archive holds", __LINE__},
    {"subset", &DatHeader::subset, 16, "The data set's subset", __LINE__},
    {"free_head", &DatHeader::free_head, 20, "Offset of the first free block", __LINE__},
    {"free_tail", &DatHeader::free_tail, 24, "Offset of the last free block", __LINE__},
    {"free_count", &DatHeader::free_count, 28, "Number of free blocks", __LINE__},
    {"root_offset", &DatHeader::root_offset, 32, "Offset of the directory tree's root node", __LINE__},
    {"new_lru", &DatHeader::new_lru, 36, "Cache bookkeeping field", __LINE__},
    {"old_lru", &DatHeader::old_lru, 40, "Cache bookkeeping field", __LINE__},
    {"use_lru", &DatHeader::use_lru, 44, "Cache bookkeeping field", __LINE__},
    {"master_map_id", &DatHeader::master_map_id, 48, "Id of the master map", __LINE__},
    {"engine_version", &DatHeader::engine_version, 52, "Engine version", __LINE__},
    {"game_version", &DatHeader::game_version, 56, "Game version", __LINE__},
    // 16 raw bytes: no decoding, no terminator.
    {"version_string", &DatHeader::version_string, 60, "The raw 16-byte version string", __LINE__},
    {"version_minor", &DatHeader::version_minor, 76, "Minor version", __LINE__},
};

/// A directory entry (24 bytes).
constexpr DatFileEntryField kDatFileEntryFields[] = {
    {"bit_flags", &DatFileEntry::bit_flags, 0, EntryFieldRole::Property, true, "Flag bits; bit 0 marks LRS-compressed storage", __LINE__},
    {"id", &DatFileEntry::id, 4, EntryFieldRole::Key, false, "The file id; its top byte is the file type", __LINE__},
    {"offset", &DatFileEntry::offset, 8, EntryFieldRole::Storage, false, "Offset of the first block of the file's chain", __LINE__},
    {"size", &DatFileEntry::size, 12, EntryFieldRole::Storage, false, "Stored size in bytes, before any decompression", __LINE__},
    {"timestamp", &DatFileEntry::timestamp, 16, EntryFieldRole::Property, false, "Timestamp field", __LINE__},
    {"version", &DatFileEntry::version, 20, EntryFieldRole::Property, false, "Version field", __LINE__},
};

/// True when the fields follow each other with no gap and end at `size`.
template <class Field, std::size_t N, class Width>
constexpr bool tiles(const Field (&fields)[N], std::uint64_t size, Width width) {
  std::uint64_t at = 0;
  for (const Field& f : fields) {
    if (f.offset != at) return false;
    at += width(f);
  }
  return at == size;
}
static_assert(tiles(kDatHeaderFields, format::kHeaderSize, [](const DatHeaderField& f) { return f.width(); }));
static_assert(tiles(kDatFileEntryFields, format::kEntrySize, [](const DatFileEntryField&) { return DatFileEntryField::kWidth; }));

/// Reads the fields of `list` into `record` one by one; the first that fails is named in a context
/// frame and the source is put back on the record's first byte.
template <ByteSource S, class Record, class Field, std::size_t N, class ReadField>
std::expected<void, DecodeError> read_fields(S& source, std::string_view record_name, const Field (&list)[N],
                                             Record& record, ReadField read_field) {
  const std::uint64_t start = source.position();
  for (const Field& field : list) {
    auto read = read_field(source, field, record);
    if (!read) {
      return std::unexpected(
          field_failure(source, start, std::move(read).error(), record_name, field.name, field.line));
    }
  }
  return {};
}

template <ByteSource S> std::expected<DatHeader, DecodeError> read_dat_header_fields(S& source) {
  DatHeader header;
  FENWHISTLE_TRY_VOID(read_fields(source, "DatHeader", kDatHeaderFields, header,
                                  [](S& from, const DatHeaderField& field, DatHeader& h) {
                                    return std::visit(
                                        [&](auto member) {
                                          using Value = std::remove_reference_t<decltype(h.*member)>;
                                          return detail::ValueDecoder<Value>::read(from, h.*member);
                                        },
                                        field.member);
                                  }));
  return header;
}

}  // namespace

std::span<const DatHeaderField> dat_header_fields() { return kDatHeaderFields; }

std::span<const DatFileEntryField> dat_file_entry_fields() { return kDatFileEntryFields; }

std::ostream& operator<<(std::ostream& out, const DatHeader& header) {
  std::string line;
  for (const DatHeaderField& field : dat_header_fields()) {
    if (!line.empty()) line += ' ';
    line += field.name;
    line += '=';
    if (const std::uint32_t* value = field.u32(header)) {
      line += std::to_string(*value);
    } else {
      line += version_string_hex(*field.bytes(header));
    }
  }
  return out << line;
}

std::ostream& operator<<(std::ostream& out, const DatFileEntry& entry) {
  std::string line;
  for (const DatFileEntryField& field : dat_file_entry_fields()) {
    if (!line.empty()) line += ' ';
    line += field.name;
    line += '=';
    const std::uint32_t value = entry.*field.member;
    if (field.flag_bits || field.role == EntryFieldRole::Key) {
      line += id_text(value);
    } else {
      line += std::to_string(value);
    }
  }
  return out << line;
}

std::expected<DatFileEntry, DecodeError> read_dat_file_entry(Cursor& cursor) {
  DatFileEntry entry;
  FENWHISTLE_TRY_VOID(read_fields(cursor, "DatFileEntry", kDatFileEntryFields, entry,
                                  [](Cursor& from, const DatFileEntryField& field, DatFileEntry& e) {
                                    return detail::ValueDecoder<std::uint32_t>::read(from, e.*field.member);
                                  }));
  return entry;
}

namespace detail {

DatFileEntry load_dat_file_entry(const std::byte* bytes) {
  DatFileEntry entry;
  for (const DatFileEntryField& field : kDatFileEntryFields) entry.*field.member = load_u32(bytes + field.offset);
  return entry;
}

}  // namespace detail

std::expected<DatHeader, DecodeError> read_dat_header(FileSource& source) {
  // The header's bytes come in with one read and are decoded from memory: the same fields and the
  // same errors as reading the file field by field, without a system call per field.
  const std::uint64_t start = source.position();
  std::array<std::byte, format::kHeaderSize> bytes{};
  auto got = source.read_up_to(bytes);
  if (!got) {
    // A read error: read again field by field, so that it is reported at the field it hits.
    (void)source.set_position(start);
    return read_dat_header_fields(source);
  }
  Cursor cursor(std::span<const std::byte>(bytes).first(*got));
  auto header = read_dat_header_fields(cursor);
  if (!header) (void)source.set_position(start);  // put back where the header began
  return header;
}

std::expected<DatHeader, DecodeError> read_dat_header(Cursor& cursor) { return read_dat_header_fields(cursor); }

}  // namespace fenwhistle_dat
