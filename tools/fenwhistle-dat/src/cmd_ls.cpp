// `ls ARCHIVE [--type T] [--long] [--format text|json]`: the ids in ascending order, optionally
// with their entries.

#include <string>

#include "archive_access.hpp"
#include "commands.hpp"
#include "fenwhistle_dat/format.hpp"
#include "json_writer.hpp"
#include "messages.hpp"

namespace fenwhistle_dat::cli {
namespace {

/// The declared size column: what a compressed file's data declares, "-" for a file stored plain,
/// "?" when it cannot be read.
std::string declared_column(const DatDatabase& dat, const DatFileEntry& e) {
  if (!e.is_compressed()) return "-";
  const auto declared = declared_size(dat, e);
  return declared ? std::to_string(*declared) : std::string("?");
}

std::string ls_text(const LsOptions& options, const DatDatabase& dat, const std::vector<std::uint32_t>& ids) {
  std::string out;
  if (options.long_form) {
    out += strprintf("%-10s  %-4s  %-10s  %10s  %10s  %-10s  %10s  %10s\n", "id", "type", "flags", "stored", "declared",
                     "offset", "timestamp", "version");
  }
  for (std::uint32_t id : ids) {
    if (!options.long_form) {
      out += id_hex(id) + '\n';
      continue;
    }
    const DatFileEntry& e = dat.files.at(id);
    out += strprintf("0x%08X  0x%02X  0x%08X  %10u  %10s  0x%08X  %10u  %10u\n", id, format::file_type(id), e.bit_flags,
                     e.size, declared_column(dat, e).c_str(), e.offset, e.timestamp, e.version);
  }
  return out;
}

std::string ls_json(const DatDatabase& dat, const std::vector<std::uint32_t>& ids) {
  JsonWriter json;
  json.begin_array();
  for (std::uint32_t id : ids) {
    const DatFileEntry& e = dat.files.at(id);
    json.begin_object();
    json.key("id");
    json.string(id_hex(id));
    json.key("type");
    json.string(type_hex(format::file_type(id)));
    json.key("bit_flags");
    json.number(e.bit_flags);
    json.key("compressed");
    json.boolean(e.is_compressed());
    json.key("size");
    json.number(e.size);
    json.key("declared_size");
    if (const auto declared = e.is_compressed() ? declared_size(dat, e) : std::nullopt) {
      json.number(*declared);
    } else {
      json.null();
    }
    json.key("offset");
    json.number(e.offset);
    json.key("timestamp");
    json.number(e.timestamp);
    json.key("version");
    json.number(e.version);
    json.end_object();
  }
  json.end_array();
  return std::move(json).take();
}

}  // namespace

int run_ls(const LsOptions& options) {
  auto dat = open_archive(options.archive);
  if (!dat) return kExitError;
  warn_about_header(*dat, options.archive);
  const std::vector<std::uint32_t> ids = sorted_ids(*dat, options.type);
  return print_stdout(options.format == LsFormat::Json ? ls_json(*dat, ids) : ls_text(options, *dat, ids));
}

}  // namespace fenwhistle_dat::cli
