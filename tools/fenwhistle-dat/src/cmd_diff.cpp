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
#include "json_writer.hpp"
#include "messages.hpp"
#include "progress_bar.hpp"

namespace fenwhistle_dat::cli {
namespace {

constexpr int kExitDifferent = 1;
constexpr int kExitTrouble = 2;

std::string stored(const DatFileEntry& e) {
  return strprintf("%u bytes stored%s", e.size, e.is_compressed() ? " compressed" : "");
}

/// The entry fields that differ, as "timestamp 1111 -> 1112, version 7 -> 8".
std::string field_changes(const DatFileEntry& a, const DatFileEntry& b) {
  std::string out;
  for (const DatFileEntryField& f : dat_file_entry_fields()) {
    if (f.role != EntryFieldRole::Property) continue;
    const std::uint32_t x = a.*f.member;
    const std::uint32_t y = b.*f.member;
    if (x == y) continue;
    if (!out.empty()) out += ", ";
    const std::string name(f.name);
    out += f.flag_bits ? strprintf("%s 0x%08X -> 0x%08X", name.c_str(), x, y) : strprintf("%s %u -> %u", name.c_str(), x, y);
  }
  return out;
}

std::string difference_line(const Difference& d) {
  switch (d.kind) {
    case Difference::Kind::OnlyInA: return "only in A  " + id_hex(d.id) + "  " + stored(*d.a) + "\n";
    case Difference::Kind::OnlyInB: return "only in B  " + id_hex(d.id) + "  " + stored(*d.b) + "\n";
    case Difference::Kind::Changed: break;
  }
  std::string what;
  if (d.fields_differ) what = field_changes(*d.a, *d.b);
  if (d.content_differs) {
    if (!what.empty()) what += "; ";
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
  if (r.identical()) return "identical: " + counted(r.files_in_a, "file") + ", entries and content compared\n";
  if (!r.content_compared && r.nothing_differs()) {
    return "same entries: " + counted(r.files_in_a, "file") + ", entries compared (content not compared)\n";
  }
  std::string out = counted(r.differences.size(), "difference") +
                    strprintf(": %llu only in A, %llu only in B, %llu with different entry fields", n(r.only_in_a),
                              n(r.only_in_b), n(r.fields_differ));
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

void write_entry(JsonWriter& json, const std::optional<DatFileEntry>& e) {
  if (!e) {
    json.null();
    return;
  }
  json.begin_object();
  for (const DatFileEntryField& f : dat_file_entry_fields()) {
    if (f.role == EntryFieldRole::Key) continue;  // the id is the difference's own
    json.key(f.name);
    json.number((*e).*f.member);
  }
  json.end_object();
}

void write_optional(JsonWriter& json, std::optional<std::uint64_t> v) {
  if (v) {
    json.number(*v);
  } else {
    json.null();
  }
}

std::string diff_json(const DiffCommandOptions& o, const DiffResult& r) {
  JsonWriter json;
  json.begin_object();
  json.key("a");
  json.string(o.a.string());
  json.key("b");
  json.string(o.b.string());
  json.key("content_compared");
  json.boolean(r.content_compared);
  json.key("files_in_a");
  json.number(r.files_in_a);
  json.key("files_in_b");
  json.number(r.files_in_b);
  json.key("identical");
  json.boolean(r.identical());
  json.key("only_in_a");
  json.number(r.only_in_a);
  json.key("only_in_b");
  json.number(r.only_in_b);
  json.key("fields_differ");
  json.number(r.fields_differ);
  json.key("content_differs");
  write_optional(json, r.content_compared ? std::optional(r.content_differs) : std::nullopt);
  json.key("differences");
  json.begin_array();
  for (const Difference& d : r.differences) {
    json.begin_object();
    json.key("id");
    json.string(id_hex(d.id));
    json.key("kind");
    json.string(d.kind == Difference::Kind::OnlyInA   ? "only_in_a"
                : d.kind == Difference::Kind::OnlyInB ? "only_in_b"
                                                      : "changed");
    json.key("a");
    write_entry(json, d.a);
    json.key("b");
    write_entry(json, d.b);
    json.key("fields_differ");
    json.boolean(d.fields_differ);
    json.key("content_differs");
    if (r.content_compared && d.kind == Difference::Kind::Changed) {
      json.boolean(d.content_differs);
    } else {
      json.null();
    }
    json.key("a_content_size");
    write_optional(json, d.a_content_size);
    json.key("b_content_size");
    write_optional(json, d.b_content_size);
    json.key("stored_differently");
    if (r.content_compared && d.kind == Difference::Kind::Changed) {
      json.boolean(d.stored_differently);
    } else {
      json.null();
    }
    json.end_object();
  }
  json.end_array();
  json.key("stored_differently");
  write_optional(json, r.content_compared ? std::optional(r.stored_differently) : std::nullopt);
  json.key("damaged");
  json.begin_array();
  for (const DamagedFile& f : r.damaged) {
    json.begin_object();
    json.key("id");
    json.string(id_hex(f.id));
    json.key("archive");
    json.string(f.in_b ? "b" : "a");
    json.key("readable");
    json.boolean(f.error.is<dat_error::Damaged>());
    json.key("message");
    json.string(error_message(f.error, f.in_b ? o.b : o.a, f.id));
    json.end_object();
  }
  json.end_array();
  json.end_object();
  return std::move(json).take();
}

}  // namespace

int run_diff(const DiffCommandOptions& options) {
  auto a = open_archive(options.a);
  if (!a) return kExitTrouble;
  auto b = open_archive(options.b);
  if (!b) return kExitTrouble;
  warn_about_header(*a, options.a);
  warn_about_header(*b, options.b);
  const bool content = !options.entries_only;
  LazyProgressBar progress("comparing");
  const DiffResult result = diff_archives(*a, *b, DiffOptions{content, content ? progress.callback() : nullptr});
  progress.finish();
  FileWarnings warnings;
  for (const DamagedFile& f : result.damaged) {
    const std::filesystem::path& archive = f.in_b ? options.b : options.a;
    warnings.add(debug_errors() ? quoted(archive) + ": file " + id_hex(f.id) + ": " + debug_string(f.error)
                                : error_message(f.error, archive, f.id));
  }
  warnings.finish();
  if (print_stdout(options.format == DiffFormat::Json ? diff_json(options, result) : diff_text(options, result),
                   kExitTrouble) != kExitOk) {
    return kExitTrouble;
  }
  if (!result.damaged.empty()) return kExitTrouble;
  return result.nothing_differs() ? kExitOk : kExitDifferent;
}

}  // namespace fenwhistle_dat::cli
