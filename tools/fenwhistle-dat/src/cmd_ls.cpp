// `ls ARCHIVE [ID|PATTERN...] [--type T[,T...]] [--long] [--format text|json]`: the ids chosen, in
// ascending order, optionally with their entries.

#include <algorithm>
#include <cassert>
#include <optional>
#include <string>
#include <vector>

#include "archive_access.hpp"
#include "commands.hpp"
#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/format.hpp"
#include "json_writer.hpp"
#include "messages.hpp"
#include "selection.hpp"

namespace fenwhistle_dat::cli {
namespace {

/// The declared size column: what a compressed file's data declares, "-" for a file stored plain,
/// "?" when it cannot be read.
std::string declared_column(const DatDatabase& dat, const DatFileEntry& e) {
  if (!e.is_compressed()) return "-";
  const auto declared = dat.declared_size(e);
  return declared ? std::to_string(*declared) : std::string("?");
}

// A long row starts with a fixed head: the id and its type, the flags (which hold the compressed bit),
// then where the stored bytes are: the stored size, the size a compressed file's data declares and
// the offset. The entry's other Property fields follow in the order of the entry field list, each
// under its own name.

/// The field whose bits say, among others, whether the file is stored compressed.
constexpr auto kFlagsMember = &DatFileEntry::bit_flags;

/// The entry field that `member` holds.
const DatFileEntryField& entry_field(std::uint32_t DatFileEntry::*member) {
  const auto fields = dat_file_entry_fields();
  const auto it = std::ranges::find(fields, member, &DatFileEntryField::member);
  assert(it != fields.end() && "the entry field list names every member of DatFileEntry");
  return *it;
}

/// The Property fields shown after the head, in list order.
std::vector<DatFileEntryField> tail_fields() {
  std::vector<DatFileEntryField> out;
  for (const DatFileEntryField& f : dat_file_entry_fields()) {
    if (f.role == EntryFieldRole::Property && f.member != kFlagsMember) out.push_back(f);
  }
  return out;
}

/// "52%": how much smaller `stored` is than `declared`, rounded down; negative when it is larger.
std::string saved_text(std::uint64_t stored, std::uint64_t declared) {
  if (declared == 0) return "0%";
  const double saved = 100.0 * (static_cast<double>(declared) - static_cast<double>(stored)) / static_cast<double>(declared);
  return strprintf("%d%%", static_cast<int>(saved));
}

std::string ls_text(const LsOptions& options, const DatDatabase& dat, const std::vector<std::uint32_t>& ids) {
  std::string out;
  const std::vector<DatFileEntryField> tail = tail_fields();
  if (options.long_form) {
    out += strprintf("%-10s  %-4s  %-10s  %10s  %10s  %-10s", "id", "type", "flags", "stored", "declared", "offset");
    for (const DatFileEntryField& f : tail) out += strprintf(f.flag_bits ? "  %-10s" : "  %10s", std::string(f.name).c_str());
    out += "  saved\n";
  }
  std::uint64_t stored_total = 0;
  std::uint64_t declared_total = 0;
  for (std::uint32_t id : ids) {
    if (!options.long_form) {
      out += id_hex(id) + '\n';
      continue;
    }
    const DatFileEntry& e = dat.files().at(id);
    out += id_hex(id) + strprintf("  0x%02X  0x%08X  %10u  %10s  0x%08X", format::file_type(id), e.*kFlagsMember,
                                  e.size, declared_column(dat, e).c_str(), e.offset);
    for (const DatFileEntryField& f : tail) out += strprintf(f.flag_bits ? "  0x%08X" : "  %10u", e.*f.member);
    // As unzip -v shows it: how much smaller the stored bytes are than what they declare.
    std::optional<std::uint64_t> declared;
    if (e.is_compressed()) {
      if (const auto size = dat.declared_size(e)) declared = *size;
    }
    out += "  " + (declared ? saved_text(e.size, *declared) : std::string("-")) + "\n";
    stored_total += e.size;
    declared_total += declared.value_or(e.size);
  }
  if (options.long_form) {
    out += "total: " + counted(ids.size(), "file") + ", " + counted(stored_total, "byte") + " stored, " +
           counted(declared_total, "byte") + " declared (" + saved_text(stored_total, declared_total) + " saved)\n";
  }
  return out;
}

std::string ls_json(const DatDatabase& dat, const std::vector<std::uint32_t>& ids) {
  const std::string_view id_key = entry_field(&DatFileEntry::id).name;
  const std::string_view flags_key = entry_field(kFlagsMember).name;
  const std::string_view size_key = entry_field(&DatFileEntry::size).name;
  const std::string_view offset_key = entry_field(&DatFileEntry::offset).name;
  const std::vector<DatFileEntryField> tail = tail_fields();
  JsonWriter json;
  json.begin_array();
  for (std::uint32_t id : ids) {
    const DatFileEntry& e = dat.files().at(id);
    json.begin_object();
    json.key(id_key);
    json.string(id_hex(id));
    json.key("type");
    json.string(type_hex(format::file_type(id)));
    json.key(flags_key);
    json.number(e.*kFlagsMember);
    json.key("compressed");
    json.boolean(e.is_compressed());
    json.key(size_key);
    json.number(e.size);
    json.key("declared_size");
    if (const auto declared = dat.declared_size(e); e.is_compressed() && declared) {
      json.number(*declared);
    } else {
      json.null();
    }
    json.key(offset_key);
    json.number(e.offset);
    for (const DatFileEntryField& f : tail) {
      json.key(f.name);
      json.number(e.*f.member);
    }
    json.end_object();
  }
  json.end_array();
  return std::move(json).take();
}

}  // namespace

int run_ls(const LsOptions& options) {
  auto dat = open_archive(options.archive);
  if (!dat) return kExitError;
  // Listing reads nothing but the directory: the header warning alone leaves the status 0.
  warn_about_header(*dat, options.archive);
  const Chosen chosen = choose(*dat, options.selection, SelectionOrder::Ascending);
  bool missing = report_unmatched(chosen, options.archive);
  std::vector<std::uint32_t> ids;
  for (const std::uint32_t id : chosen.ids) {
    if (dat->find(id) != nullptr) {
      ids.push_back(id);
      continue;
    }
    print_dat_error(DatError(dat_error::NotFound{id}), options.archive, id, quoted(options.archive) + ": file " + id_hex(id));
    missing = true;
  }
  const int printed = print_stdout(options.format == LsFormat::Json ? ls_json(*dat, ids) : ls_text(options, *dat, ids));
  return printed != kExitOk || missing ? kExitError : kExitOk;
}

}  // namespace fenwhistle_dat::cli
