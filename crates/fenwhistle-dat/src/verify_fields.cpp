// verify_archive's report as a walk over its named fields, which the tool's JSON and Python's dicts
// are made from.

#include <string_view>

#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/verify.hpp"

namespace fenwhistle_dat {
// Hands a verify report to a visitor as a sequence of named fields, in a fixed order. The report's
// walk brackets a finding in a record before calling the finding's own walk, which emits only the
// fields inside it. An optional id or header that is missing still gets its name, followed by an
// absent mark.
void Finding::visit_fields(FieldVisitor& visitor) const {
  visit_field(visitor, "kind", kind_name(kind));
  visit_field(visitor, "severity", severity_name(severity));
  visitor.name("id");
  if (id) {
    visitor.value(std::string_view(id_text(*id)));
  } else {
    visitor.absent();
  }
  visit_field(visitor, "node_offset", node_offset);
  visit_field(visitor, "message", std::string_view(message));
}

void VerifyReport::visit_fields(FieldVisitor& visitor) const {
  visit_field(visitor, "archive_bytes", archive_length);
  visitor.name("header");
  if (header) {
    visitor.begin_record();
    visit_header_fields(*header, visitor);
    visitor.end_record();
  } else {
    visitor.absent();
  }
  visit_field(visitor, "nodes", nodes);
  visit_field(visitor, "files", files);
  visit_field(visitor, "bytes", bytes);
  // Both counts are worked out from the findings here: errors are counted, and warnings are
  // whatever remains.
  visit_field(visitor, "errors", errors());
  visit_field(visitor, "warnings", warnings());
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
