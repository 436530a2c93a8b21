// diff_archives' result as a walk over its named fields, which the tool's JSON and Python's dicts
// are made from.

#include <string_view>

#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/diff.hpp"
#include "fenwhistle_dat/error_message.hpp"

namespace fenwhistle_dat {
namespace {

/// An entry's fields but the id, which is the difference's own; absent when there is no entry.
void entry_field(FieldVisitor& visitor, std::string_view name, const std::optional<DatFileEntry>& entry) {
  // The name goes out before the entry is checked, so a missing side still shows up as a named
  // field.
  visitor.name(name);
  if (!entry) {
    visitor.absent();
    return;
  }
  visitor.begin_record();
  for (const DatFileEntryField& f : dat_file_entry_fields()) {
    if (f.role != EntryFieldRole::Key) visit_field(visitor, f.name, (*entry).*f.member);
  }
  visitor.end_record();
}

std::string_view kind_name(Difference::Kind kind) {
  switch (kind) {
    case Difference::Kind::OnlyInA: return "only_in_a";
    case Difference::Kind::OnlyInB: return "only_in_b";
    // Breaking out to the return below gives Changed its name and leaves every path with a value.
    case Difference::Kind::Changed: break;
  }
  return "changed";
}

}  // namespace

void Difference::visit_fields(FieldVisitor& visitor, bool content_compared) const {
  // What the content showed is known only of ids both archives hold, and only when it was compared.
  const bool content_known = content_compared && kind == Kind::Changed;
  // Any temporary that id_text returns lives only until this statement ends, so a visitor that
  // keeps the text must copy it.
  visit_field(visitor, "id", std::string_view(id_text(id)));
  visit_field(visitor, "kind", kind_name(kind));
  entry_field(visitor, "a", a);
  entry_field(visitor, "b", b);
  visit_field(visitor, "fields_differ", fields_differ);
  // A plain false would say the contents were found equal. An id in one archive alone, or a run
  // without content comparison, passes nullopt instead.
  visit_field(visitor, "content_differs", content_known ? std::optional(content_differs) : std::nullopt);
  // compare_content sets the two sizes together, and only when the stored bytes of both sides
  // could be read.
  visit_field(visitor, "a_content_size", a_content_size);
  visit_field(visitor, "b_content_size", b_content_size);
  visit_field(visitor, "stored_differently", content_known ? std::optional(stored_differently) : std::nullopt);
}

void DamagedFile::visit_fields(FieldVisitor& visitor, const std::filesystem::path& archive) const {
  visit_field(visitor, "id", std::string_view(id_text(id)));
  visit_field(visitor, "archive", std::string_view(in_b ? "b" : "a"));
  // note_damage records Damaged after the stored bytes were read, giving true; a failed
  // fetch_stored records the read's own error, giving false.
  visit_field(visitor, "readable", error.is<dat_error::Damaged>());
  visit_field(visitor, "message", std::string_view(error_message(error, archive, id)));
}

void DiffResult::visit_fields(FieldVisitor& visitor, const std::filesystem::path& a,
                              const std::filesystem::path& b) const {
  // With content comparison off these counters stay 0, which would read as no differences found;
  // nullopt keeps the two cases apart.
  const auto when_compared = [this](std::uint64_t count) {
    return content_compared ? std::optional(count) : std::nullopt;
  };
  visit_field(visitor, "content_compared", content_compared);
  visit_field(visitor, "files_in_a", files_in_a);
  visit_field(visitor, "files_in_b", files_in_b);
  visit_field(visitor, "identical", identical());
  visit_field(visitor, "only_in_a", only_in_a);
  visit_field(visitor, "only_in_b", only_in_b);
  visit_field(visitor, "fields_differ", fields_differ);
  visit_field(visitor, "content_differs", when_compared(content_differs));
  visitor.name("differences");
  visitor.begin_list(false);
  for (const Difference& d : differences) {
    visitor.begin_record();
    // A Difference does not record whether contents were compared, so the result passes that down.
    d.visit_fields(visitor, content_compared);
    visitor.end_record();
  }
  visitor.end_list();
  visit_field(visitor, "stored_differently", when_compared(stored_differently));
  visitor.name("damaged");
  visitor.begin_list(false);
  for (const DamagedFile& f : damaged) {
    visitor.begin_record();
    f.visit_fields(visitor, f.in_b ? b : a);
    visitor.end_record();
  }
  visitor.end_list();
}

}  // namespace fenwhistle_dat
