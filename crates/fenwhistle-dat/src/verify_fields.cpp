// verify_archive's report as a walk over its named fields, which the tool's JSON and Python's dicts
// are made from.

#include <string_view>

#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/verify.hpp"

namespace fenwhistle_dat {
namespace {

template <class T>
void field(FieldVisitor& visitor, std::string_view name, const T& value) {
  visitor.name(name);
  visitor.value(value);
}

}  // namespace

void Finding::visit_fields(FieldVisitor& visitor) const {
  field(visitor, "kind", kind_name(kind));
  field(visitor, "severity", severity_name(severity));
  visitor.name("id");
  if (id) {
    visitor.value(std::string_view(id_text(*id)));
  } else {
    visitor.absent();
  }
  visitor.name("node_offset");
  if (node_offset) {
    visitor.value(*node_offset);
  } else {
    visitor.absent();
  }
  field(visitor, "message", std::string_view(message));
}

void VerifyReport::visit_fields(FieldVisitor& visitor) const {
  field(visitor, "archive_bytes", archive_length);
  visitor.name("header");
  if (header) {
    visitor.begin_record();
    visit_header_fields(*header, visitor);
    visitor.end_record();
  } else {
    visitor.absent();
  }
  field(visitor, "nodes", nodes);
  field(visitor, "files", files);
  field(visitor, "bytes", bytes);
  field(visitor, "errors", errors());
  field(visitor, "warnings", warnings());
  visitor.name("findings");
  visitor.begin_list(false);
  for (const Finding& f : findings) {
    visitor.begin_record();
    f.visit_fields(visitor);
    visitor.end_record();
  }
  visitor.end_list();
}

}  // namespace fenwhistle_dat
