/*
 * Resolves ids, wildcard patterns and types against the archive's list of ids. choose() skips a
 * member that is neither an id nor a pattern without a word, so member_problem() has to vet the
 * members first for a typing mistake to be noticed. Patterns that find nothing are collected for
 * report_unmatched().
 */
#include "selection.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "command_line.hpp"
#include "fenwhistle_dat/format.hpp"
#include "messages.hpp"

namespace fenwhistle_dat::cli {
namespace {

/// The pattern as it is matched against an id's 8 upper-case hex digits: without 0x, upper case.
std::string normalized_pattern(std::string_view text) {
  // For example, 0x06b* becomes 06B*.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool matches(const std::string& pattern, std::uint32_t id) {
  // fnmatch compares the whole text: 13* matches 13000009, but 13? does not.
  return ::fnmatch(pattern.c_str(), strprintf("%08X", id).c_str(), 0) == 0;
}

}  // namespace

bool is_pattern(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

std::optional<std::string> member_problem(std::string_view text) {
  if (!is_pattern(text)) {
    if (parse_id(text)) return std::nullopt;
    return "'" + std::string(text) + "' is not a file id (up to 8 hexadecimal digits, with or without 0x) or a pattern";
  }
  const std::string pattern = normalized_pattern(text);
  // Besides digits and wildcards, a bracket may hold ! or ^ to negate it and - for a range.
  const bool allowed = std::all_of(pattern.begin(), pattern.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0 || std::string_view("*?[]!^-").find(c) != std::string_view::npos;
  });
  if (!allowed) {
    return "'" + std::string(text) + "' is not a pattern of an id (hexadecimal digits with *, ? and [...])";
  }
  return std::nullopt;
}

Chosen choose(const DatDatabase& dat, const Selection& selection, SelectionOrder order) {
  const auto type_chosen = [&](std::uint32_t id) {
    return selection.types.empty() || std::ranges::find(selection.types, format::file_type(id)) != selection.types.end();
  };
  Chosen chosen;
  const std::vector<std::uint32_t> all = dat.ids();
  // Without members the order argument is not consulted; the ids keep the order of dat.ids().
  if (selection.members.empty()) {
    std::ranges::copy_if(all, std::back_inserter(chosen.ids), type_chosen);
    return chosen;
  }
  std::set<std::uint32_t> taken;
  const auto take = [&](std::uint32_t id) {
    // insert().second is false for an id already taken, so 0600B900 followed by 06* lists that id
    // once, at its first place.
    if (type_chosen(id) && taken.insert(id).second) chosen.ids.push_back(id);
  };
  for (const std::string& member : selection.members) {
    if (!is_pattern(member)) {
      if (const auto id = parse_id(member)) take(*id);
      continue;
    }
    const std::string pattern = normalized_pattern(member);
    bool any = false;
    for (const std::uint32_t id : all) {
      if (!matches(pattern, id) || !type_chosen(id)) continue;
      // Set before take() drops duplicates, so a pattern whose files were all chosen earlier still
      // counts as matched. One whose matches all fail the type filter does not.
      any = true;
      take(id);
    }
    if (!any) chosen.unmatched.push_back(member);
  }
  // Ids were collected in command-line order, so ascending output needs this sort.
  if (order == SelectionOrder::Ascending) std::ranges::sort(chosen.ids);
  return chosen;
}

bool report_unmatched(const Chosen& chosen, const std::filesystem::path& archive) {
  for (const std::string& pattern : chosen.unmatched) {
    print_error("no file in " + quoted(archive) + " matches '" + pattern + "'");
  }
  return !chosen.unmatched.empty();
}

}  // namespace fenwhistle_dat::cli
