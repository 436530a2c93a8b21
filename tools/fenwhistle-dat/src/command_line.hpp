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

/// The footer of every help page.
inline constexpr const char* kHelpFooter =
    "Ids and types are 0x-prefixed hexadecimal or decimal. The archive is only read; no existing output file is\n"
    "replaced unless --force is given. Exit status: 0 success, 1 error, 2 usage error.";

/// The command the user chose, left behind by its callback and run once the whole command line is
/// parsed (so that options given after it, such as --debug, are in effect). Returns the exit status.
struct CommandStatus {
  std::function<int()> run;
};

/// A subcommand `name` of `app` with the tool's footer.
CLI::App* add_command(CLI::App& app, const char* name, const char* description);

/// The required ARCHIVE argument.
CLI::Option* add_archive_argument(CLI::App& cmd, std::filesystem::path& archive);

/// `--type TYPE`: only files of this type (the top byte of an id).
CLI::Option* add_type_option(CLI::App& cmd, std::optional<std::uint32_t>& type, const std::string& description);

/// `--force`: allow replacing files that exist.
CLI::Option* add_force_flag(CLI::App& cmd, bool& force, const std::string& description);

/// Turns a file id (0x-prefixed hexadecimal or decimal, at most 32 bits) into its decimal text for
/// the option's integer target, or rejects it.
const CLI::Validator& file_id_transformer();
/// The same for a file type (0 to 255).
const CLI::Validator& file_type_transformer();

/// Parses a file id: 0x-prefixed hexadecimal or plain decimal, at most 32 bits.
std::optional<std::uint32_t> parse_id(std::string_view text);
/// Parses a file type (the top byte of an id): 0x-prefixed hexadecimal or decimal, 0 to 255.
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
