#pragma once

// The command-line pieces the commands share: each command registers itself on the application
// with add_command, declares its arguments through the helpers below, and sets its exit status from
// its callback; main runs it. Ids, types and named choices are parsed once, by CLI11 transformers, into their
// typed targets; a text that does not parse is a usage error naming the argument.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

namespace fenwhistle_dat::cli {

/// The footer of the tool's own help page; each command's page ends with its own exit statuses.
inline constexpr const char* kHelpFooter =
    "Ids and types are hexadecimal, with or without 0x (13 is type 0x13). The archive is only read; no existing\n"
    "output file is replaced unless --force is given. Errors are one line; --debug (before or after the command)\n"
    "shows the library's full error values. Exit status: 0 success, 1 error, 2 usage error; see each command's\n"
    "--help for its own.";

/// The exit statuses of most commands.
inline constexpr const char* kPlainStatuses = "Exit status: 0 success, 1 error, 2 usage error.";

/// The command the user chose, left behind by its callback and run once the whole command line is
/// parsed (so that options given after it, such as --debug, are in effect). Returns the exit status.
struct CommandStatus {
  std::function<int()> run;
};

/// The exit statuses of the commands that fetch files and warn about damaged ones.
inline constexpr const char* kDamageStatuses =
    "Exit status: 0 success, 1 error or a damaged file (warned about; its bytes are still written), 2 usage error.";

/// A subcommand `name` of `app` whose help ends with the note on ids and `statuses`, its exit statuses.
CLI::App* add_command(CLI::App& app, const char* name, const char* description,
                      const char* statuses = kPlainStatuses);

/// The required ARCHIVE argument.
CLI::Option* add_archive_argument(CLI::App& cmd, std::filesystem::path& archive);

/// `--type TYPE`: only files of this type (the top byte of an id).
CLI::Option* add_type_option(CLI::App& cmd, std::optional<std::uint32_t>& type, const std::string& description);

/// `--force`: allow replacing files that exist.
CLI::Option* add_force_flag(CLI::App& cmd, bool& force, const std::string& description);

/// Turns a file id (hexadecimal with or without 0x, at most 32 bits) into its decimal text for
/// the option's integer target, or rejects it.
const CLI::Validator& file_id_transformer();
/// The same for a file type (0 to 255).
const CLI::Validator& file_type_transformer();

/// Parses a file id: hexadecimal with or without 0x (13000001 is 0x13000001), at most 32 bits.
std::optional<std::uint32_t> parse_id(std::string_view text);
/// Parses a file type (the top byte of an id): hexadecimal with or without 0x (13 is 0x13), 0 to 0xFF.
std::optional<std::uint32_t> parse_type(std::string_view text);

/// A transformer from the names of an enumeration's values to the values, for an option whose
/// target is the enumeration: `--format json` sets Format::Json. Anything else is rejected with
/// "<text> not in {name,name,...}"; the help shows the same set.
template <class Enum>
CLI::Validator named_choice(std::vector<std::pair<std::string, Enum>> names) {
  std::string set = "{";
  for (const auto& [name, value] : names) set += (set.size() > 1 ? "," : "") + name;
  set += "}";
  return CLI::Validator(
      [names = std::move(names), set](std::string& text) -> std::string {
        for (const auto& [name, value] : names) {
          if (text == name) {
            text = std::to_string(static_cast<std::underlying_type_t<Enum>>(value));
            return {};
          }
        }
        return text + " not in " + set;
      },
      set, "named choice");
}

/// `--format FORMAT`: one of `names`, the first being the default.
template <class Enum>
CLI::Option* add_format_option(CLI::App& cmd, Enum& format, const std::string& description,
                               std::vector<std::pair<std::string, Enum>> names) {
  const std::string first = names.front().first;
  return cmd.add_option("--format", format, description)
      ->transform(named_choice<Enum>(std::move(names)))
      ->type_name("FORMAT")
      ->default_str(first);
}

}  // namespace fenwhistle_dat::cli
