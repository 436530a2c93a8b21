// The command line, the one file that knows the argument parser (CLI11): every command's arguments
// and help, the options all commands share, and the run of the chosen command. Ids, types and named
// choices are parsed once, by transformers; a text that does not parse is a usage error naming it.

#include "app.hpp"

#include <charconv>
#include <csignal>
#include <exception>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "command_line.hpp"
#include "command_help.hpp"
#include "commands.hpp"
#include "fenwhistle_dat/format.hpp"
#include "messages.hpp"
#include "selection.hpp"
#include "usage_words.hpp"

namespace fenwhistle_dat::cli {
namespace {

#ifndef FENWHISTLE_VERSION
#define FENWHISTLE_VERSION "unknown"
#endif

/// The command the user chose, left behind by its callback and run once the whole command line is
/// parsed (so that options given after it, such as --debug, are in effect). Returns the exit status.
struct CommandStatus {
  std::function<int()> run;
};

/// A subcommand `name` of `app` whose help ends with the note on ids and `statuses`, its exit statuses.
CLI::App* add_command(CLI::App& app, const char* name, const char* description,
                      const char* statuses = kPlainStatuses) {
  CLI::App* cmd = app.add_subcommand(name, description);
  cmd->footer(std::string("Ids and types are hexadecimal, with or without 0x (13 is type 0x13).\n") + statuses);
  return cmd;
}

/// The required ARCHIVE argument.
CLI::Option* add_archive_argument(CLI::App& cmd, std::filesystem::path& archive) {
  return cmd.add_option("ARCHIVE", archive, "the portal archive to read")->required()->type_name("FILE");
}

/// A transformer that replaces the text with the decimal form of what `parse` makes of it, for the
/// option's integer target, or rejects it.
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

/// A file type: 0 to 255.
const CLI::Validator& file_type_transformer() {
  static const CLI::Validator transformer =
      number_transformer(parse_type, "is not a file type (2 hexadecimal digits, 00 to FF, with or without 0x)",
                         "file type");
  return transformer;
}

/// An id or a pattern of ids, checked as given (chosen later, against the archive).
const CLI::Validator& member_validator() {
  static const CLI::Validator validator(
      [](std::string& text) -> std::string { return member_problem(text).value_or(std::string()); }, "", "id or pattern");
  return validator;
}

/// `ID...`: ids and shell patterns on the id's hex digits; `required` for a command that needs one.
CLI::Option* add_members_argument(CLI::App& cmd, std::vector<std::string>& members, const std::string& description,
                                  bool required = false) {
  CLI::Option* option = cmd.add_option("ID", members, description)->check(member_validator())->type_name("ID|PATTERN");
  if (required) option->required();
  return option;
}

/// `--type TYPE`: only files of these types (the top byte of an id), repeated or a comma list.
CLI::Option* add_type_option(CLI::App& cmd, std::vector<std::uint32_t>& types, const std::string& description) {
  return cmd.add_option("--type", types, description)
      ->delimiter(',')
      ->transform(file_type_transformer())
      ->type_name("TYPE[,TYPE...]");
}

/// A transformer for a whole number from `low` to `high`, saying what the number is for.
CLI::Validator whole_number(std::uint64_t low, std::uint64_t high, std::string what) {
  return CLI::Validator(
      [low, high, what](std::string& text) -> std::string {
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
          return "'" + text + "' is not " + what + " (a whole number from " + std::to_string(low) + " to " +
                 std::to_string(high) + ")";
        }
        return {};
      },
      "", "whole number");
}

/// `-q, --quiet`: no summary, only what went wrong.
CLI::Option* add_quiet_flag(CLI::App& cmd, bool& quiet) {
  return cmd.add_flag("-q,--quiet", quiet, "print no summary, only warnings and errors");
}

/// `--force`: allow replacing files that exist.
CLI::Option* add_force_flag(CLI::App& cmd, bool& force, const std::string& description) {
  return cmd.add_flag("--force", force, description);
}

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

// Each command: its arguments, filling its options struct, and a callback that leaves the command
// to run in `status`.

void add_info_command(CLI::App& app, CommandStatus& status) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App* cmd = add_command(app, "info", kInfoHelp);
  add_archive_argument(*cmd, options->archive);
  add_format_option<InfoFormat>(*cmd, options->format, "text or json",
                                {{"text", InfoFormat::Text}, {"json", InfoFormat::Json}});
  cmd->callback([options, &status] { status.run = [options] { return run_info(*options); }; });
}

void add_ls_command(CLI::App& app, CommandStatus& status) {
  auto options = std::make_shared<LsOptions>();
  CLI::App* cmd = add_command(app, "ls", kLsHelp);
  add_archive_argument(*cmd, options->archive);
  add_members_argument(*cmd, options->selection.members, "only these ids, or ids matching these patterns ('13*')");
  add_type_option(*cmd, options->selection.types, "only files of these types (the top byte of the id), e.g. 13 or 06,13");
  cmd->add_flag("--long,-l", options->long_form, kLongOptionHelp);
  add_format_option<LsFormat>(*cmd, options->format, "text, or json (every entry field of each file)",
                              {{"text", LsFormat::Text}, {"json", LsFormat::Json}});
  cmd->callback([options, &status] { status.run = [options] { return run_ls(*options); }; });
}

void add_cat_command(CLI::App& app, CommandStatus& status) {
  auto options = std::make_shared<CatOptions>();
  CLI::App* cmd = add_command(app, "cat", kCatHelp, kDamageStatuses);
  add_archive_argument(*cmd, options->archive);
  add_members_argument(*cmd, options->members, "the file ids, or patterns ('0600B9?\?'); several are written one after another",
                       true);
  cmd->add_flag("--raw", options->raw, "the stored bytes as they are, without decompressing");
  cmd->add_option_function<std::filesystem::path>(
         "-o,--output", [options](const std::filesystem::path& path) { options->output = path; },
         "write to FILE instead of stdout (a new file unless --force; - is stdout)")
      ->type_name("FILE");
  add_force_flag(*cmd, options->force, "replace FILE if it exists");
  cmd->callback([options, &status] { status.run = [options] { return run_cat(*options); }; });
}

void add_extract_command(CLI::App& app, CommandStatus& status) {
  auto options = std::make_shared<ExtractOptions>();
  CLI::App* cmd = add_command(app, "extract", kExtractHelp, kDamageStatuses);
  add_archive_argument(*cmd, options->archive);
  cmd->add_option("DIR", options->dir, "the folder to extract into (created if missing)")->required()->type_name("DIR");
  add_members_argument(*cmd, options->selection.members, "only these ids, or ids matching these patterns ('13*')");
  add_type_option(*cmd, options->selection.types, "only files of these types, e.g. 13 or 06,13");
  CLI::Option* force = add_force_flag(*cmd, options->force, "replace files that already exist");
  cmd->add_flag("--skip-existing", options->skip_existing, "keep files that already exist and extract the others")
      ->excludes(force);
  add_quiet_flag(*cmd, options->quiet);
  cmd->callback([options, &status] { status.run = [options] { return run_extract(*options); }; });
}

void add_region_command(CLI::App& app, CommandStatus& status) {
  auto options = std::make_shared<RegionOptions>();
  CLI::App* cmd = add_command(app, "region", kRegionHelp, kDamageStatuses);
  add_archive_argument(*cmd, options->archive);
  add_members_argument(*cmd, options->members, "ids of the Regions to decode, or patterns ('1300000?')");
  cmd->callback([options, &status] { status.run = [options] { return run_region(*options); }; });
}

void add_survey_command(CLI::App& app, CommandStatus& status) {
  auto options = std::make_shared<SurveyOptions>();
  CLI::App* cmd = add_command(app, "survey", kSurveyHelp, kSurveyStatuses);
  add_archive_argument(*cmd, options->archive);
  add_format_option<SurveyFormat>(
      *cmd, options->format,
      "text (the report), json (the eight figures and the samples) or csv (one row per sample)",
      {{"text", SurveyFormat::Text}, {"json", SurveyFormat::Json}, {"csv", SurveyFormat::Csv}});
  cmd->add_option_function<std::filesystem::path>(
         "--plot", [options](const std::filesystem::path& path) { options->plot = path; },
         "write an SVG picture of the distribution to FILE.svg (a new file unless --force)")
      ->type_name("FILE.svg");
  add_force_flag(*cmd, options->force, "replace the plot file if it exists");
  cmd->callback([options, &status] { status.run = [options] { return run_survey(*options); }; });
}

void add_sample_command(CLI::App& app, CommandStatus& status) {
  auto options = std::make_shared<SampleOptions>();
  CLI::App* cmd = add_command(app, "sample", kSampleHelp);
  cmd->add_option("OUT", options->output, "the archive file to create (a new file unless --force; - is stdout)")
      ->required()
      ->type_name("FILE");
  add_force_flag(*cmd, options->force, "replace OUT if it exists");
  cmd->callback([options, &status] { status.run = [options] { return run_sample(*options); }; });
}

void add_verify_command(CLI::App& app, CommandStatus& status) {
  auto options = std::make_shared<VerifyCommandOptions>();
  CLI::App* cmd = add_command(app, "verify", kVerifyHelp, kVerifyStatuses);
  add_archive_argument(*cmd, options->archive);
  add_format_option<VerifyFormat>(*cmd, options->format, "text (one line per finding and a summary) or json",
                                  {{"text", VerifyFormat::Text}, {"json", VerifyFormat::Json}});
  CLI::Option* verbose = cmd->add_flag("--verbose,-v", options->verbose, "show the header as read before the findings");
  add_quiet_flag(*cmd, options->quiet)->excludes(verbose);
  cmd->callback([options, &status] { status.run = [options] { return run_verify(*options); }; });
}

void add_build_command(CLI::App& app, CommandStatus& status) {
  auto options = std::make_shared<BuildOptions>();
  CLI::App* cmd = add_command(app, "build", kBuildHelp, kBuildStatuses);
  cmd->add_option("DIR", options->dir, "the folder to read")->required()->type_name("DIR");
  cmd->add_option("OUT", options->output, "the archive to write (a new file unless --force; - is stdout)")
      ->required()
      ->type_name("FILE");
  cmd->add_option("--compress", options->compression, kCompressOptionHelp)
      ->transform(named_choice<Compression>(
          {{"none", Compression::None}, {"all", Compression::All}, {"auto", Compression::Auto}}))
      ->type_name("MODE");
  cmd->add_option("--block-size", options->block_size, "the block size of the new archive")
      ->transform(whole_number(format::kBlockLinkSize + 1, 0x7FFFFFFFu, "a block size"))
      ->type_name("N")
      ->capture_default_str();
  cmd->add_flag("--strict", options->strict, "refuse to build when a file was added or dropped since the index");
  add_force_flag(*cmd, options->force, "replace OUT if it exists");
  add_quiet_flag(*cmd, options->quiet);
  cmd->callback([options, &status] { status.run = [options] { return run_build(*options); }; });
}

void add_diff_command(CLI::App& app, CommandStatus& status) {
  auto options = std::make_shared<DiffCommandOptions>();
  CLI::App* cmd = add_command(app, "diff", kDiffHelp, kDiffStatuses);
  cmd->add_option("A", options->a, "the first archive")->required()->type_name("FILE");
  cmd->add_option("B", options->b, "the second archive")->required()->type_name("FILE");
  add_format_option<DiffFormat>(*cmd, options->format, "text (one line per id and a summary) or json",
                                {{"text", DiffFormat::Text}, {"json", DiffFormat::Json}});
  CLI::Option* entries_only = cmd->add_flag(
      "--entries-only", options->entries_only,
      "compare the directories' entries alone, reading no file (quick; content and damage not checked)");
  cmd->add_flag("--content")
      ->description("accepted for compatibility and does nothing: the content is compared by default")
      ->excludes(entries_only);
  cmd->callback([options, &status] { status.run = [options] { return run_diff(*options); }; });
}

/// mount and unmount.
void add_mount_command(CLI::App& app, CommandStatus& status) {
  auto options = std::make_shared<MountOptions>();
  CLI::App* cmd = add_command(app, "mount", kMountHelp);
  add_archive_argument(*cmd, options->archive);
  cmd->add_option("MOUNTPOINT", options->mountpoint, "an empty folder to mount on")->required()->type_name("DIR");
  cmd->add_flag("-f,--foreground", options->foreground, kForegroundOptionHelp);
  cmd->add_option("--cache-size", options->cache_mib,
                  "MiB of decoded compressed files kept for reads, shared by every open file")
      ->type_name("MiB")
      ->transform(whole_number(0, std::uint64_t{1} << 20, "a cache size in MiB"))
      ->default_str(std::to_string(kDefaultCacheMiB));
  cmd->add_flag("--allow-other", options->allow_other,
                "let other users see the files (needs user_allow_other in /etc/fuse.conf unless root)");
  cmd->add_option("--log", options->log_file, kLogOptionHelp)
      ->type_name("FILE");
  cmd->callback([options, &status] { status.run = [options] { return run_mount(*options); }; });

  auto unmount = std::make_shared<UnmountOptions>();
  CLI::App* un = add_command(app, "unmount", kUnmountHelp);
  un->add_option("MOUNTPOINT", unmount->mountpoint, "the folder the archive is mounted on")->required()->type_name("DIR");
  un->callback([unmount, &status] { status.run = [unmount] { return run_unmount(*unmount); }; });
}

/// What usage_words needs to know of the command line: the commands and their options.
CommandLineNames names_of(const CLI::App& app) {
  CommandLineNames names;
  const std::vector<const CLI::App*> commands = app.get_subcommands([](const CLI::App*) { return true; });
  for (const CLI::App* sub : commands) names.commands.push_back(sub->get_name());
  const auto option = [commands](std::string_view command, const std::string& name) -> const CLI::Option* {
    const auto it = std::ranges::find_if(commands, [command](const CLI::App* sub) { return sub->get_name() == command; });
    return it == commands.end() ? nullptr : (*it)->get_option_no_throw(name);
  };
  names.is_option = [&app, option](std::string_view command, const std::string& name) {
    return name == "-h" || name == "--help" || app.get_option_no_throw(name) != nullptr || option(command, name) != nullptr;
  };
  names.takes_value = [option](std::string_view command, const std::string& name) {
    const CLI::Option* found = option(command, name);
    return found != nullptr && found->get_expected_min() > 0;
  };
  return names;
}

int run(int argc, char** argv) {
  CLI::App app{"Inspect, extract and survey a portal archive (client_portal.dat).", std::string(kProgramName)};
  app.footer(kHelpFooter);
  app.require_subcommand(1);
  // Options of the application are accepted after the command name too (`ls --debug A`).
  app.fallthrough();
  bool debug = false;
  app.add_flag("--debug", debug, "show the library's full error values (debug form) instead of one-line messages");
  app.set_version_flag("--version", std::string(kProgramName) + " " + FENWHISTLE_VERSION);
  // A usage error is one line: the program, what is wrong, and where the help is.
  app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
    std::string help = std::string(kProgramName);
    for (const CLI::App* sub : failed->get_subcommands()) help += " " + sub->get_name();
    return std::string(kProgramName) + ": " + e.what() + " (see '" + help + " --help')\n";
  });

  CommandStatus status;
  add_info_command(app, status);
  add_ls_command(app, status);
  add_cat_command(app, status);
  add_extract_command(app, status);
  add_region_command(app, status);
  add_survey_command(app, status);
  add_sample_command(app, status);
  add_verify_command(app, status);
  add_build_command(app, status);
  add_diff_command(app, status);
  add_mount_command(app, status);

  const CommandLineNames names = names_of(app);
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (auto problem = unknown_command(args, names)) {
    print_error(*problem);
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (auto problem = stray_option(args, names); problem && e.get_exit_code() != 0) {
      print_error(*problem);
      return kExitUsage;
    }
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  if (!status.run) return kExitUsage;
  set_debug_errors(debug);
  return status.run();
}

}  // namespace

int run_tool(int argc, char** argv) {
  // A closed pipe (`| head`) is seen as EPIPE by the one write to stdout, which then ends the command
  // quietly with the status it would have had: the same whether the output fitted in the pipe.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    print_error(std::string("internal error: ") + e.what());
    return kExitError;
  }
}

}  // namespace fenwhistle_dat::cli
