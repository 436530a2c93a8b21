/*
 * Turns field walks into JSON objects. Both fields_json and write_region_json go through
 * write_fields_object, which supplies the outer braces, so a walk must report only names and
 * values.
 */
#include "json_fields.hpp"

#include "text_format.hpp"

#include <string>
#include <utility>

namespace fenwhistle_dat::cli {

void write_fields_object(JsonWriter& out, const std::function<void(FieldVisitor&)>& walk) {
  JsonFields fields(out);
  out.begin_object();
  walk(fields);
  out.end_object();
}

std::string fields_json(const std::function<void(FieldVisitor&)>& walk) {
  JsonWriter json;
  write_fields_object(json, walk);
  return std::move(json).take();
}

void write_region_json(JsonWriter& out, std::uint32_t file_id, const Region& region) {
  write_fields_object(out, [&](FieldVisitor& fields) {
    // Reported by the walk itself, before region adds its fields to the same open object.
    fields.name("file_id");
    const std::string id = id_hex(file_id);
    fields.value(std::string_view(id));
    region.visit_fields(fields);
  });
}

}  // namespace fenwhistle_dat::cli
