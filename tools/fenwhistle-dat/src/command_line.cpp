#include "command_line.hpp"

#include <charconv>

namespace fenwhistle_dat::cli {
namespace {

// Ids and types are hexadecimal wherever they are written (listings, folder and file names), so
// they are read as hexadecimal too, with or without 0x: 13 is type 0x13.
std::optional<std::uint64_t> parse_hex(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // At most 16 digits, so that from_chars never sees an overflow it would report as out of range.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

/// A transformer that replaces the text with the decimal form of what `parse` makes of it.
CLI::Validator number_transformer(std::optional<std::uint32_t> (*parse)(std::string_view), std::string problem,
                                  std::string name) {
  return CLI::Validator(
      [parse, problem](std::string& text) -> std::string {
        const auto value = parse(text);
        if (!value) return "'" + text + "' " + problem;
        text = std::to_string(*value);
        return {};
      },
      "", std::move(name));
}

}  // namespace

CLI::App* add_command(CLI::App& app, const char* name, const char* description, const char* statuses) {
  CLI::App* cmd = app.add_subcommand(name, description);
  cmd->footer(std::string("Ids and types are hexadecimal, with or without 0x (13 is type 0x13).\n") + statuses);
  return cmd;
}

CLI::Option* add_archive_argument(CLI::App& cmd, std::filesystem::path& archive) {
  return cmd.add_option("ARCHIVE", archive, "the portal archive to read")->required()->type_name("FILE");
}

CLI::Option* add_type_option(CLI::App& cmd, std::optional<std::uint32_t>& type, const std::string& description) {
  return cmd
      .add_option_function<std::uint32_t>(
          "--type", [&type](const std::uint32_t& value) { type = value; }, description)
      ->transform(file_type_transformer())
      ->type_name("TYPE");
}

CLI::Option* add_force_flag(CLI::App& cmd, bool& force, const std::string& description) {
  return cmd.add_flag("--force", force, description);
}

const CLI::Validator& file_id_transformer() {
  static const CLI::Validator transformer =
      number_transformer(parse_id, "is not a file id (up to 8 hexadecimal digits, with or without 0x)", "file id");
  return transformer;
}

const CLI::Validator& file_type_transformer() {
  static const CLI::Validator transformer =
      number_transformer(parse_type, "is not a file type (2 hexadecimal digits, 00 to FF, with or without 0x)",
                         "file type");
  return transformer;
}

std::optional<std::uint32_t> parse_id(std::string_view text) {
  const auto value = parse_hex(text);
  if (!value || *value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint32_t> parse_type(std::string_view text) {
  const auto value = parse_hex(text);
  if (!value || *value > 0xFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

}  // namespace fenwhistle_dat::cli
