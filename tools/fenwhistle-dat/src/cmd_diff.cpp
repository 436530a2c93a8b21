// `diff A.dat B.dat [--format text|json] [--entries-only]`: the ids only one archive holds and the
// ids both hold with different entry fields, different content or the same content stored
// differently, in ascending id order; each damaged or unreadable file gets a warning. Exit status as
// cmp and diff: 0 identical, 1 different, 2 trouble (also a damaged or unreadable file in either).

#include <iostream>

#include "archive_access.hpp"
#include "commands.hpp"
#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/diff.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "json_fields.hpp"
#include "messages.hpp"
#include "progress_bar.hpp"

namespace fenwhistle_dat::cli {
namespace {

// Compares two archives and renders one DiffResult as text or JSON. run_diff opens both, lets
// diff_archives do the comparing, prints the damaged files' warnings, then the report, and derives
// the exit status last. The text report is built from one difference_line per Difference, closed
// by summary; the JSON one hands the result's fields to a visitor.
constexpr int kExitDifferent = 1;
constexpr int kExitTrouble = 2;

std::string stored(const DatFileEntry& e) {
  return strprintf("%u bytes stored%s", e.size, e.is_compressed() ? " compressed" : "");
}

/// The entry fields that differ, as "timestamp 1111 -> 1112, version 7 -> 8".
std::string field_changes(const DatFileEntry& a, const DatFileEntry& b) {
  std::string out;
  for (const DatFileEntryField& f : dat_file_entry_fields()) {
    // Fields of other roles are passed over, so a change in one of them adds nothing to this text.
    if (f.role != EntryFieldRole::Property) continue;
    // The list holds pointers to members, so a Property field added to it is compared and shown
    // here without further code.
    const std::uint32_t x = a.*f.member;
    const std::uint32_t y = b.*f.member;
    if (x == y) continue;
    if (!out.empty()) out += ", ";
    const std::string name(f.name);
    // Flag fields print as eight hex digits, since their separate bits matter; the others print as
    // decimal numbers.
    out += f.flag_bits ? strprintf("%s 0x%08X -> 0x%08X", name.c_str(), x, y) : strprintf("%s %u -> %u", name.c_str(), x, y);
  }
  return out;
}

// Each kind decides which entry may be dereferenced: OnlyInA needs d.a, OnlyInB needs d.b, and
// Changed needs both.
std::string difference_line(const Difference& d) {
  switch (d.kind) {
    case Difference::Kind::OnlyInA: return "only in A  " + id_hex(d.id) + "  " + stored(*d.a) + "\n";
    case Difference::Kind::OnlyInB: return "only in B  " + id_hex(d.id) + "  " + stored(*d.b) + "\n";
    case Difference::Kind::Changed: break;
  }
  // Up to three parts are joined by "; ", for example "version 7 -> 8; content 10 -> 12 bytes".
  std::string what;
  if (d.fields_differ) what = field_changes(*d.a, *d.b);
  if (d.content_differs) {
    if (!what.empty()) what += "; ";
    // Both content sizes are dereferenced unchecked, so whoever sets content_differs must have
    // filled them in.
    what += strprintf("content %llu -> %llu bytes", static_cast<unsigned long long>(*d.a_content_size),
                      static_cast<unsigned long long>(*d.b_content_size));
  }
  if (d.stored_differently) {
    if (!what.empty()) what += "; ";
    what += "same content, stored differently";
  }
  return "changed    " + id_hex(d.id) + "  " + what + strprintf(" (stored %u -> %u bytes)\n", d.a->size, d.b->size);
}

std::string summary(const DiffResult& r) {
  const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  // The order of these tests matters: full identity first, then an entries-only run without
  // differences, and the counts for whatever is left.
  if (r.identical()) return "identical: " + counted(r.files_in_a, "file") + ", entries and content compared\n";
  if (!r.content_compared && r.nothing_differs()) {
    return "same entries: " + counted(r.files_in_a, "file") + ", entries compared (content not compared)\n";
  }
  std::string out = counted(r.differences.size(), "difference") +
                    strprintf(": %llu only in A, %llu only in B, %llu with different entry fields", n(r.only_in_a),
                              n(r.only_in_b), n(r.fields_differ));
  // Without a content comparison the line ends here, leaving out the content, stored-differently
  // and damaged counts.
  if (!r.content_compared) return out + " (content not compared)\n";
  out += strprintf(", %llu with different content", n(r.content_differs));
  if (r.stored_differently != 0) out += strprintf(", %llu stored differently with the same content", n(r.stored_differently));
  if (!r.damaged.empty()) out += ", " + counted(r.damaged.size(), "file") + " damaged or unreadable";
  return out + "\n";
}

std::string diff_text(const DiffCommandOptions& o, const DiffResult& r) {
  std::string out = "A " + quoted(o.a) + " (" + counted(r.files_in_a, "file") + ")\nB " + quoted(o.b) + " (" +
                    counted(r.files_in_b, "file") + ")\n";
  for (const Difference& d : r.differences) out += difference_line(d);
  out += summary(r);
  return out;
}

std::string diff_json(const DiffCommandOptions& o, const DiffResult& r) {
  return fields_json([&](FieldVisitor& fields) {
    fields.name("a");
    // The temporary string lives until the end of this statement, so the view is valid during the
    // call but must not be kept after it.
    fields.value(std::string_view(o.a.string()));
    fields.name("b");
    fields.value(std::string_view(o.b.string()));
    r.visit_fields(fields, o.a, o.b);
  });
}

}  // namespace

int run_diff(const DiffCommandOptions& options) {
  auto a = open_archive(options.a);
  if (!a) return kExitTrouble;
  auto b = open_archive(options.b);
  if (!b) return kExitTrouble;
  // The results are ignored: a damaged header is warned about but does not change the exit status
  // here.
  warn_about_header(*a, options.a);
  warn_about_header(*b, options.b);
  const bool content = !options.entries_only;
  LazyProgressBar progress("comparing");
  const DiffResult result = diff_archives(*a, *b, DiffOptions{content, content ? progress.callback() : nullptr});
  // The bar is ended before any warning is printed, so that the two do not mix on the terminal.
  progress.finish();
  FileWarnings warnings;
  for (const DamagedFile& f : result.damaged) {
    const std::filesystem::path& archive = f.in_b ? options.b : options.a;
    // The debug form needs the archive and id put in front; error_message is given both and builds
    // the whole line.
    warnings.add(debug_errors() ? quoted(archive) + ": file " + id_hex(f.id) + ": " + debug_string(f.error)
                                : error_message(f.error, archive, f.id));
  }
  warnings.finish();
  if (print_stdout(options.format == DiffFormat::Json ? diff_json(options, result) : diff_text(options, result),
                   kExitTrouble) != kExitOk) {
    // A failed write must not end in 1, which a script would read as "the archives differ".
    return kExitTrouble;
  }
  // Tested before the differences, so a run that finds both differences and a damaged file returns
  // 2, not 1.
  if (!result.damaged.empty()) return kExitTrouble;
  return result.nothing_differs() ? kExitOk : kExitDifferent;
}

}  // namespace fenwhistle_dat::cli
