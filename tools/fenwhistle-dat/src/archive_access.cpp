#include "archive_access.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>

#include "fenwhistle_dat/format.hpp"

namespace fenwhistle_dat::cli {

std::string strprintf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (needed > 0) {
    out.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(needed));
  }
  va_end(args);
  return out;
}

std::string id_hex(std::uint32_t id) { return strprintf("0x%08X", id); }

void print_error(std::string_view message) {
  std::cout.flush();
  std::cerr << kProgramName << ": " << message << '\n';
}

std::string quoted(const std::filesystem::path& path) { return debug_quote_path(path); }

void print_output_error(const std::filesystem::path& path, const OutputError& error) {
  if (error.exists) {
    print_error(quoted(path) + " already exists; not replacing it (use --force to replace it)");
  } else {
    print_error("cannot write " + quoted(path) + ": " + error.message);
  }
}

std::optional<DatDatabase> open_archive(const std::filesystem::path& path) {
  auto dat = DatDatabase::open(path);
  if (!dat) {
    print_error("cannot open archive " + quoted(path) + ": " + debug_string(dat.error()));
    return std::nullopt;
  }
  return std::move(*dat);
}

namespace {

std::optional<std::uint64_t> parse_number(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint32_t> parse_id(std::string_view text) {
  const auto value = parse_number(text);
  if (!value || *value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint32_t> parse_type(std::string_view text) {
  const auto value = parse_number(text);
  if (!value || *value > 0xFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::vector<std::uint32_t> sorted_ids(const DatDatabase& dat, std::optional<std::uint32_t> type) {
  std::vector<std::uint32_t> ids;
  ids.reserve(dat.files.size());
  for (const auto& [id, entry] : dat.files) {
    if (!type || format::file_type(id) == *type) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace fenwhistle_dat::cli
