/*
 * Words the errors for mistyped commands and unknown options. unknown_command judges the command
 * line up to the first word that is not an option, and stray_option judges what follows the
 * command; stray_option passes over leading options without checking them. Both return a finished
 * message, or nothing when there is no complaint, and ask the callbacks in CommandLineNames what
 * counts as an option.
 */
#include "usage_words.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "messages.hpp"

namespace fenwhistle_dat::cli {
namespace {

/// What other tools call a command, and the tool's name for it.
constexpr std::pair<std::string_view, std::string_view> kOtherNames[] = {
    {"list", "ls"},       {"dir", "ls"},        {"test", "verify"},  {"check", "verify"}, {"umount", "unmount"},
    {"help", "--help"},   {"-V", "--version"},  {"-v", "--version"}, {"version", "--version"}, {"unpack", "extract"},
    {"pack", "build"},    {"create", "build"},  {"x", "extract"},    {"t", "verify"},
};

/// Edits (insert, delete, replace, swap two neighbours) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b; the first
  // row and column are pure inserts and deletes.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two swapped neighbours cost one edit instead of two replacements, so 'extarct' is 1 away
      // from 'extract'.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> nearest_command(std::string_view typed, std::span<const std::string> commands) {
  // Exact matches here win over spelling, and are returned even if the name is not in commands.
  for (const auto& [other, ours] : kOtherNames) {
    if (typed == other) return std::string(ours);
  }
  // A typing slip: at most 2 edits, and fewer than half the word, so that 'x' is not 'ls'.
  std::optional<std::string> best;
  // One more than the largest distance accepted. As the comparison is strict, the first of several
  // equally near commands is kept.
  std::size_t best_distance = 3;
  for (const std::string& command : commands) {
    const std::size_t distance = edit_distance(typed, command);
    // 'lss' finds 'ls' because 2 < 3, but 'sl' does not, because 2 < 2 fails.
    if (distance < best_distance && 2 * distance < std::max(typed.size(), command.size())) {
      best = command;
      best_distance = distance;
    }
  }
  return best;
}

std::string unknown_command_text(std::string_view typed, std::span<const std::string> commands) {
  std::string text(typed.starts_with('-') ? "unknown option '" : "unknown command '");
  text.append(typed).append("'");
  if (const auto near = nearest_command(typed, commands)) return text.append(" (did you mean '").append(*near).append("'?)");
  return text.append(" (see '").append(kProgramName).append(" --help')");
}

std::string looks_like_option_text(std::string_view arg, std::string_view command) {
  std::string text;
  // A single dash may also begin a file name, so only that case goes on to explain '--'.
  if (arg.starts_with("--")) return text.append(command).append(" has no option '").append(arg).append("'");
  text.append("'").append(arg).append("' looks like an option, but ").append(command);
  return text.append(" has none of that name; -- ends the options, as in: ").append(command).append(" -- ").append(arg);
}

std::optional<std::string> unknown_command(const std::vector<std::string_view>& args, const CommandLineNames& names) {
  for (const std::string_view arg : args) {
    if (arg.starts_with('-') && arg.size() > 1) {
      // The empty command name asks for options valid before any command. The part from '=' on is
      // cut off, so '--name=value' is looked up as '--name'.
      if (names.is_option("", std::string(arg.substr(0, arg.find('='))))) continue;
      return unknown_command_text(arg, names.commands);
    }
    // The first word settles the result either way; later arguments are not looked at.
    if (std::ranges::find(names.commands, arg) != names.commands.end()) return std::nullopt;
    return unknown_command_text(arg, names.commands);
  }
  return std::nullopt;
}

std::optional<std::string> stray_option(const std::vector<std::string_view>& args, const CommandLineNames& names) {
  std::string_view command;
  bool value_next = false;
  for (const std::string_view arg : args) {
    if (arg == "--") return std::nullopt;
    if (command.empty()) {
      if (!arg.starts_with('-')) command = arg;
      continue;
    }
    // The value of an option, whatever it starts with.
    const bool is_value = value_next;
    // Set for the next argument, after is_value has taken over the answer for this one. An option
    // written with '=' already carries its value, so the argument after it is checked as usual.
    value_next = arg.starts_with('-') && arg.find('=') == std::string_view::npos &&
                 names.takes_value(command, std::string(arg));
    // A lone '-' counts as an ordinary argument.
    if (is_value || !arg.starts_with('-') || arg.size() < 2) continue;
    if (names.is_option(command, std::string(arg.substr(0, arg.find('='))))) continue;
    // Short flags given together (-lq) are options too.
    const bool short_flags = arg.size() > 2 && arg[1] != '-' && std::ranges::all_of(arg.substr(1), [&](char c) {
                               return names.is_option(command, std::string("-") + c);
                             });
    // '-lq' passes only if '-l' and '-q' are both options of the command.
    if (short_flags) continue;
    std::string text = looks_like_option_text(arg, command);
    return text.append(" (see '").append(kProgramName).append(" ").append(command).append(" --help')");
  }
  return std::nullopt;
}

}  // namespace fenwhistle_dat::cli
