/*
 * Writes the archive index as JSON and reads it back with strict checks. Both directions walk the
 * same field tables, dat_header_fields and dat_file_entry_fields, so the keys written and the keys
 * demanded stay in step. Reading stops at the first problem and returns its text, so a caller gets
 * a whole index or none. Files are written in the order given but come back in a map ordered by
 * id.
 */
#include "archive_index.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "fenwhistle_dat/archive_fields.hpp"
#include "command_line.hpp"
#include "header_fields.hpp"
#include "json_writer.hpp"
#include "messages.hpp"

namespace fenwhistle_dat::cli {
namespace {

using nlohmann::json;

/// A 32-bit unsigned number at `where` in `object`, or what is wrong.
std::expected<std::uint32_t, std::string> u32_at(const json& object, const std::string& key, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) return std::unexpected(where + " has no \"" + key + "\"");
  // The type test comes first: it turns away negatives, fractions and strings, so the 64-bit read
  // is exact. Reading at 64 bits lets 4294967296 be refused here instead of wrapping to 0 in the
  // cast.
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFu) {
    return std::unexpected(where + "." + key + " is not a number from 0 to 4294967295");
  }
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

std::expected<DatHeader, std::string> header_from(const json& j) {
  if (!j.is_object()) return std::unexpected(std::string("\"header\" is not an object"));
  DatHeader h;
  // The 32-bit fields first, then the byte fields, so that the first complaint is the same
  // whatever the order of the list.
  for (const DatHeaderField& f : dat_header_fields()) {
    // Points into h, so the assignment below fills the header directly; null means the field is
    // not a 32-bit one and is left to the second loop.
    std::uint32_t* value = f.u32(h);
    if (value == nullptr) continue;
    auto v = u32_at(j, std::string(f.name), "header");
    if (!v) return std::unexpected(v.error());
    *value = *v;
  }
  for (const DatHeaderField& f : dat_header_fields()) {
    VersionString* bytes = f.bytes(h);
    if (bytes == nullptr) continue;
    const std::string name(f.name);
    // Two digits per byte, so a 16-byte field would ask for 32. A missing key, a value that is not
    // a string and unreadable digits all get this one message.
    const std::string wrong = "header." + name + " is not " + std::to_string(2 * bytes->size()) + " hexadecimal digits";
    const auto it = j.find(name);
    if (it == j.end() || !it->is_string()) return std::unexpected(wrong);
    auto read = version_string_from_hex(it->get<std::string>());
    if (!read) return std::unexpected(wrong);
    *bytes = *read;
  }
  return h;
}

}  // namespace

std::string index_json(const DatHeader& header, std::span<const DatFileEntry> files) {
  JsonWriter out;
  out.begin_object();
  out.key("header");
  write_header_json(out, header);
  out.key("files");
  out.begin_array();
  for (const DatFileEntry& e : files) {
    out.begin_object();
    out.key("id");
    out.string(id_hex(e.id));
    for (const DatFileEntryField& f : dat_file_entry_fields()) {
      // read_index applies the same test; changing one without the other would make it demand keys
      // that were never written, or ignore ones that were.
      if (f.role != EntryFieldRole::Property) continue;
      out.key(f.name);
      out.number(e.*f.member);
    }
    out.key("compressed");
    out.boolean(e.is_compressed());
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return std::move(out).take();
}

std::expected<ArchiveIndex, std::string> read_index(const std::filesystem::path& path) {
  const std::string name = quoted(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + name);
  // With exceptions turned off by the last argument, bad JSON comes back as a discarded value,
  // which has to be tested before any other use.
  const json j = json::parse(in, nullptr, false);
  if (j.is_discarded()) return std::unexpected(name + " is not valid JSON");
  // The order matters: operator[] on a const object needs the key to exist, so contains guards
  // each lookup, here and below.
  if (!j.is_object() || !j.contains("header") || !j.contains("files") || !j["files"].is_array()) {
    return std::unexpected(name + " is not an archive index (an object with \"header\" and a \"files\" array)");
  }
  ArchiveIndex index;
  auto header = header_from(j["header"]);
  if (!header) return std::unexpected(name + ": " + header.error());
  index.header = *header;
  std::size_t n = 0;
  for (const json& f : j["files"]) {
    // Counts from 0, so a complaint about the first entry names files[0].
    const std::string where = "files[" + std::to_string(n++) + "]";
    if (!f.is_object()) return std::unexpected(name + ": " + where + " is not an object");
    const auto id_it = f.find("id");
    std::optional<std::uint32_t> id;
    if (id_it != f.end() && id_it->is_string()) id = parse_id(id_it->get<std::string>());
    // An id may also be a plain number, though index_json writes strings. Whatever fits neither
    // form, or is too large, leaves id empty and meets the one error below.
    if (id_it != f.end() && id_it->is_number_unsigned() && id_it->get<std::uint64_t>() <= 0xFFFFFFFFu) {
      id = static_cast<std::uint32_t>(id_it->get<std::uint64_t>());
    }
    if (!id) return std::unexpected(name + ": " + where + ".id is not a file id");
    IndexedFile entry;
    for (const DatFileEntryField& field : dat_file_entry_fields()) {
      if (field.role != EntryFieldRole::Property) continue;
      auto v = u32_at(f, std::string(field.name), where);
      if (!v) return std::unexpected(name + ": " + v.error());
      entry.entry.*field.member = *v;
    }
    const auto compressed = f.find("compressed");
    if (compressed == f.end() || !compressed->is_boolean()) {
      return std::unexpected(name + ": " + where + ".compressed is not true or false");
    }
    entry.compressed = compressed->get<bool>();
    // emplace leaves an existing entry alone and reports false, which makes a repeated id an
    // error. Ids compare by value, so "0x13000001" and 318767105 are the same file.
    if (!index.files.emplace(*id, entry).second) {
      return std::unexpected(name + ": " + where + " lists " + id_hex(*id) + " a second time");
    }
  }
  return index;
}

}  // namespace fenwhistle_dat::cli
