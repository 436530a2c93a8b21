/*
 * Turns mount table text into entries: read_mount_table feeds each line to the parser and keeps
 * what parses, and mount_at scans that list for a path. Fields are split at white space first and
 * unescaped after, since an escaped space would otherwise break a path in two.
 */
#include "mount_table.hpp"

#include <fstream>
#include <sstream>

namespace fenwhistle_dat::mount {
namespace {

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

}  // namespace

std::string unescape_mount_field(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && is_octal_digit(text[i + 1]) && is_octal_digit(text[i + 2]) &&
        is_octal_digit(text[i + 3])) {
      // Three bits a digit: "\040" gives 0 << 6 | 4 << 3 | 0 = 32, a space.
      out += static_cast<char>((text[i + 1] - '0') << 6 | (text[i + 2] - '0') << 3 | (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<MountTableEntry> parse_mount_table_line(std::string_view line) {
  std::istringstream fields{std::string(line)};
  std::string id, parent, device, root, where, options;
  if (!(fields >> id >> parent >> device >> root >> where >> options)) return std::nullopt;
  // Optional fields (shared:N, master:N, ...) up to the lone "-".
  std::string word;
  while (fields >> word && word != "-") {
  }
  // When the words run out, the failed read leaves word empty or holding the last optional field,
  // so a line with no lone "-" is turned away here.
  if (word != "-") return std::nullopt;
  MountTableEntry entry;
  std::string source;
  if (!(fields >> entry.type >> source)) return std::nullopt;
  fields >> entry.super_options;
  entry.mountpoint = unescape_mount_field(where);
  entry.options = std::move(options);
  entry.source = unescape_mount_field(source);
  return entry;
}

std::vector<MountTableEntry> read_mount_table(const std::filesystem::path& table) {
  std::ifstream in(table);
  std::vector<MountTableEntry> mounts;
  for (std::string line; std::getline(in, line);) {
    if (auto entry = parse_mount_table_line(line)) mounts.push_back(std::move(*entry));
  }
  return mounts;
}

std::optional<MountTableEntry> mount_at(const std::filesystem::path& mountpoint, const std::filesystem::path& table) {
  std::optional<MountTableEntry> found;
  for (MountTableEntry& entry : read_mount_table(table)) {
    // Compared as plain strings, so "/mnt/a/" does not match "/mnt/a"; a later match overwrites an
    // earlier one.
    if (entry.mountpoint.native() == mountpoint.native()) found = std::move(entry);
  }
  return found;
}

}  // namespace fenwhistle_dat::mount
