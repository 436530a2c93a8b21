/*
 * Writes a Region as one JSON object: the file id first, then what visit_fields() hands to
 * JsonFields.
 */
#include "region_json.hpp"

#include "text_format.hpp"


namespace fenwhistle_dat::cli {

void write_region_json(JsonWriter& out, std::uint32_t file_id, const Region& region) {
  JsonFields fields(out);
  out.begin_object();
  out.key("file_id");
  out.string(id_hex(file_id));
  region.visit_fields(fields);
  out.end_object();
}

}  // namespace fenwhistle_dat::cli
