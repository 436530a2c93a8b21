#pragma once

// The one line a record's reader source gives per record: its unpack and visit_fields, both from
// its field list. Its pack is the writer's (writer/src/file_type/record_pack_macro.hpp).

#include <expected>

#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/file_type/field_visitor.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "file_type/field_walk.hpp"
#include "file_type/record_decoder.hpp"

/// Defines a record's unpack and visit_fields from its field list (RecordFields<Type>).
#define FENWHISTLE_RECORD_READING(Type)                                                                \
  std::expected<Type, DecodeError> Type::unpack(Cursor& reader) { return detail::unpack_record<Type>(reader); } \
  void Type::visit_fields(FieldVisitor& visitor) const { detail::visit_record(*this, visitor); }
