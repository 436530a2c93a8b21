/*
 * Writes an archive's header and file entries as JSON index text and reads such text back.
 * index_text walks the shared field lists to build the JSON; read_index loads a file and passes
 * its text to parse_index, which checks the header first, then the elements of "files" in order,
 * and stops at the first error. merged_entries turns a parsed index and newly added entries into
 * one list in id order. The helpers return bare error text, to which parse_index adds the quoted
 * path and the error kind.
 */
#include "fenwhistle_dat/folder/folder_index.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/debug_quote.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/format.hpp"

namespace fenwhistle_dat::folder {
namespace {

using nlohmann::json;

// The error code stays empty, since it is the content that is wrong and no system call failed.
FolderError not_index(const std::filesystem::path& path, std::string message) {
  return FolderError{FolderErrorKind::NotIndex, path, {}, std::move(message)};
}

/// A file id as the index writes it ("0x13000001"), with or without 0x, at most 32 bits.
std::optional<std::uint32_t> parse_id_text(std::string_view text) {
  // A bare "0x" keeps its prefix because more than two characters are required; from_chars then
  // reads the 0, stops at the x, and the text is refused below.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // At most 16 digits, so that from_chars never sees an overflow it would report as out of range.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // from_chars stops at the first non-hex character without an error, so comparing `end` catches
  // trailing text as in "13zz". The 64-bit value lets "0000000013000001" pass while "113000001" is
  // refused for its size instead of being cut to 32 bits.
  if (ec != std::errc() || end != text.data() + text.size() || value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

/// A 32-bit unsigned number at `where` in `object`, or what is wrong.
std::expected<std::uint32_t, std::string> u32_at(const json& object, const std::string& key, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) return std::unexpected(where + " has no \"" + key + "\"");
  // The JSON library stores a non-negative whole number as unsigned, so -1 and 5.0 fail the first
  // test. Reading 64 bits keeps 4294967296 from wrapping to 0 before it is compared.
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFu) {
    return std::unexpected(where + "." + key + " is not a number from 0 to 4294967295");
  }
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

std::string hex_digits(const VersionString& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t b : bytes) {
    // High half first, so 0xF0 gives "f0"; header_from reads the pairs back in the same order.
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xF];
  }
  return hex;
}

nlohmann::ordered_json header_json(const DatHeader& header) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const DatHeaderField& field : dat_header_fields()) {
    const std::string name(field.name);
    // A field holds either a u32 or the version bytes, so when u32 returns null, bytes below does
    // not.
    if (const std::uint32_t* value = field.u32(header)) {
      out[name] = *value;
    } else {
      out[name] = hex_digits(*field.bytes(header));
    }
  }
  return out;
}

std::expected<DatHeader, std::string> header_from(const json& j) {
  if (!j.is_object()) return std::unexpected(std::string("\"header\" is not an object"));
  DatHeader h;
  // The 32-bit fields first, then the byte fields, so that the first complaint is the same
  // whatever the order of the list.
  for (const DatHeaderField& f : dat_header_fields()) {
    // The pointer leads into `h`, so assigning through it fills the header in place. Null marks a
    // byte field, which is left to the second loop.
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
    const std::string wrong = "header." + name + " is not " + std::to_string(2 * bytes->size()) + " hexadecimal digits";
    const auto it = j.find(name);
    // A missing key or a value that is not a string becomes empty text, so the length test below
    // reports it with the same message as a wrong length. That test also keeps the substr calls in
    // range.
    const std::string hex = it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    if (hex.size() != 2 * bytes->size()) return std::unexpected(wrong);
    for (std::size_t i = 0; i < bytes->size(); ++i) {
      unsigned byte = 0;
      std::istringstream digits(hex.substr(2 * i, 2));
      if (!(digits >> std::hex >> byte) || !digits.eof()) return std::unexpected(wrong);
      (*bytes)[i] = static_cast<std::uint8_t>(byte);
    }
  }
  return h;
}

/// One element of "files", or what is wrong with it (`where` is "files[N]").
std::expected<std::pair<std::uint32_t, IndexedFile>, std::string> file_from(const json& f, const std::string& where) {
  if (!f.is_object()) return std::unexpected(where + " is not an object");
  const auto id_it = f.find("id");
  std::optional<std::uint32_t> id;
  // An id may be hex text or a plain JSON number: "0x13000001" and 318767105 name the same file.
  // An absent, malformed or too large id leaves `id` empty, and one message covers all three.
  if (id_it != f.end() && id_it->is_string()) id = parse_id_text(id_it->get<std::string>());
  if (id_it != f.end() && id_it->is_number_unsigned() && id_it->get<std::uint64_t>() <= 0xFFFFFFFFu) {
    id = static_cast<std::uint32_t>(id_it->get<std::uint64_t>());
  }
  if (!id) return std::unexpected(where + ".id is not a file id");
  IndexedFile entry;
  for (const DatFileEntryField& field : dat_file_entry_fields()) {
    // The id and the storage fields are not taken from the JSON here. The id travels as the first
    // half of the returned pair, and merged_entries puts it into the entry.
    if (field.role != EntryFieldRole::Property) continue;
    auto v = u32_at(f, std::string(field.name), where);
    if (!v) return std::unexpected(v.error());
    entry.entry.*field.member = *v;
  }
  const auto compressed = f.find("compressed");
  if (compressed == f.end() || !compressed->is_boolean()) {
    return std::unexpected(where + ".compressed is not true or false");
  }
  entry.compressed = compressed->get<bool>();
  return std::pair{*id, entry};
}

}  // namespace

std::string index_text(const DatHeader& header, std::span<const DatFileEntry> files) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["header"] = header_json(header);
  // The reference stays valid because no key is added to `out` after this one; ordered_json keeps
  // its members in a vector, which another key could move.
  nlohmann::ordered_json& list = out["files"] = nlohmann::ordered_json::array();
  for (const DatFileEntry& e : files) {
    nlohmann::ordered_json file = nlohmann::ordered_json::object();
    file["id"] = id_text(e.id);
    for (const DatFileEntryField& f : dat_file_entry_fields()) {
      // Leaves out the storage fields, which whoever writes an archive sets anew, and the id,
      // which is already written above as text.
      if (f.role != EntryFieldRole::Property) continue;
      file[std::string(f.name)] = e.*f.member;
    }
    file["compressed"] = e.is_compressed();
    list.push_back(std::move(file));
  }
  // With the replace handler, invalid UTF-8 in a string would be substituted instead of making
  // dump throw.
  return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::expected<FolderIndex, FolderError> parse_index(std::string_view text, const std::filesystem::path& path) {
  const std::string name = debug_quote_path(path);
  // With exceptions turned off, a syntax error comes back as a discarded value, which the next
  // line tests.
  const json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::unexpected(FolderError{FolderErrorKind::NotJson, path, {}, name + " is not valid JSON"});
  // These tests must come before the lookups below, because operator[] on a const json must not be
  // given a key that is absent.
  if (!j.is_object() || !j.contains("header") || !j.contains("files") || !j["files"].is_array()) {
    return std::unexpected(
        not_index(path, name + " is not an archive index (an object with \"header\" and a \"files\" array)"));
  }
  FolderIndex index;
  auto header = header_from(j["header"]);
  if (!header) return std::unexpected(not_index(path, name + ": " + header.error()));
  index.header = *header;
  std::size_t n = 0;
  for (const json& f : j["files"]) {
    const std::string where = "files[" + std::to_string(n++) + "]";
    auto file = file_from(f, where);
    if (!file) return std::unexpected(not_index(path, name + ": " + file.error()));
    // emplace keeps the first entry and reports false for a repeated id. Ids are compared as
    // numbers, so two spellings of one id also count as a repeat.
    if (!index.files.emplace(file->first, file->second).second) {
      return std::unexpected(not_index(path, name + ": " + where + " lists " + id_text(file->first) + " a second time"));
    }
  }
  return index;
}

std::expected<FolderIndex, FolderError> read_index(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A failed open sets the fail bit without the end-of-file bit, which is what this tests. An
  // empty file passes and is then refused by parse_index as invalid JSON.
  if (!in && !in.eof()) {
    return std::unexpected(FolderError{FolderErrorKind::Unreadable, path, {}, "cannot read " + debug_quote_path(path)});
  }
  return parse_index(text, path);
}

std::vector<DatFileEntry> merged_entries(const FolderIndex& index, std::span<const DatFileEntry> added) {
  // The map yields the ascending id order of the result and leaves one entry per id.
  std::map<std::uint32_t, DatFileEntry> merged;
  for (const auto& [id, f] : index.files) {
    DatFileEntry& e = merged[id];
    e = f.entry;
    // The map key is the authority for the id; whatever id the stored entry carries is
    // overwritten.
    e.id = id;
    if (f.compressed) e.bit_flags |= format::kCompressedFlag;
  }
  // Runs after the index entries so that an added entry replaces the old one whole, flags
  // included. If `added` repeats an id, its last entry wins.
  for (const DatFileEntry& e : added) merged[e.id] = e;
  std::vector<DatFileEntry> entries;
  entries.reserve(merged.size());
  for (const auto& [id, e] : merged) entries.push_back(e);
  return entries;
}

}  // namespace fenwhistle_dat::folder
