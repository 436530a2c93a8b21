#include "region_json.hpp"

#include <string_view>

#include "fenwhistle_dat/file_type/field_visitor.hpp"

namespace fenwhistle_dat::cli {
namespace {

// The records name their own fields; this only maps the walk onto JSON.
class JsonFields final : public FieldVisitor {
 public:
  explicit JsonFields(JsonWriter& out) : out_(out) {}

  void name(std::string_view field) override { out_.key(field); }
  void value(std::uint32_t v) override { out_.number(v); }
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

}  // namespace

void write_region_json(JsonWriter& out, std::uint32_t file_id, const Region& region) {
  JsonFields fields(out);
  out.begin_object();
  out.key("file_id");
  out.number(file_id);
  region.visit_fields(fields);
  out.end_object();
}

}  // namespace fenwhistle_dat::cli
