#pragma once

// Usage errors in the tool's own words: the command nearest a mistyped one, and the line for an
// argument that looks like an option the command does not have.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fenwhistle_dat::cli {

/// The command a mistyped `typed` most likely meant: one of `commands` a letter or two away
/// ('extarct' is 'extract'), or the tool's name for what other tools call it ('list' is 'ls',
/// 'test' is 'verify', 'umount' is 'unmount', 'help' is '--help'). Nothing when none is near.
[[nodiscard]] std::optional<std::string> nearest_command(std::string_view typed, std::span<const std::string> commands);

/// "unknown command 'extarct' (did you mean 'extract'?)", or with the hint to the tool's help when
/// nothing is near.
[[nodiscard]] std::string unknown_command_text(std::string_view typed, std::span<const std::string> commands);

/// The line for an argument `arg` of `command` that starts with '-' but is none of its options:
/// "ls has no option '--wide'", or "'-dash.dat' looks like an option, but info has none of that
/// name; -- ends the options, as in: info -- -dash.dat".
[[nodiscard]] std::string looks_like_option_text(std::string_view arg, std::string_view command);

/// The tool's commands, and whether a name is an option of a command (or of every command).
struct CommandLineNames {
  std::vector<std::string> commands;
  std::function<bool(std::string_view command, const std::string& option)> is_option;
  /// Whether an option of a command takes a value (--type 13), which may start with '-' (--cache-size -1).
  std::function<bool(std::string_view command, const std::string& option)> takes_value;
};

/// The line for a first word that is no command (or an option before the command that the tool
/// does not have), naming the nearest command; nothing when the command line starts well.
[[nodiscard]] std::optional<std::string> unknown_command(const std::vector<std::string_view>& args,
                                                         const CommandLineNames& names);

/// The line for an argument after the command that starts with '-' but is none of the command's
/// options (a file named -x.dat, a negative number), with the hint to the command's help; nothing
/// when there is none.
[[nodiscard]] std::optional<std::string> stray_option(const std::vector<std::string_view>& args,
                                                      const CommandLineNames& names);

}  // namespace fenwhistle_dat::cli
