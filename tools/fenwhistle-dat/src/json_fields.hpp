#pragma once

// The JSON form of anything that walks its fields (the Region family, the survey's statistics, the
// archive header, verify's report, diff's result): one object per record, keyed by the records'
// field names, nested as the records nest; lists as arrays, absent optional parts as null.

#include <cstdint>
#include <functional>
#include <string_view>

#include "fenwhistle_dat/file_type/field_visitor.hpp"
#include "fenwhistle_dat/file_type/region.hpp"
#include "json_writer.hpp"

namespace fenwhistle_dat::cli {

/// Maps a field walk onto JSON; the walked values name their own fields.
class JsonFields final : public FieldVisitor {
 public:
  explicit JsonFields(JsonWriter& out) : out_(out) {}

  void name(std::string_view field) override { out_.key(field); }
  void value(std::uint32_t v) override { out_.number(v); }
  void value(std::uint64_t v) override { out_.number(v); }
  void value(std::int32_t v) override { out_.number(v); }
  void value(float v) override { out_.number(v); }
  void value(double v) override { out_.number(v); }
  void value(bool v) override { out_.boolean(v); }
  void value(std::string_view utf8) override { out_.string(utf8); }
  void absent() override { out_.null(); }
  void begin_record() override { out_.begin_object(); }
  void end_record() override { out_.end_object(); }
  void begin_list(bool of_numbers) override { out_.begin_array(of_numbers); }
  void end_list() override { out_.end_array(); }

 private:
  JsonWriter& out_;
};

/// Writes one object holding the fields `walk` reports to the visitor it is given. A walk may
/// report members of its own first (a path the record does not know), then the record's fields.
void write_fields_object(JsonWriter& out, const std::function<void(FieldVisitor&)>& walk);

/// The whole JSON text of one object of `walk`'s fields, with its final line feed.
std::string fields_json(const std::function<void(FieldVisitor&)>& walk);

/// Writes `region` as an object whose first member is "file_id": `file_id` as hex text
/// ("0x13000001", as every id the tool writes in JSON), followed by the
/// record's own fields in declaration order.
void write_region_json(JsonWriter& out, std::uint32_t file_id, const Region& region);

}  // namespace fenwhistle_dat::cli
