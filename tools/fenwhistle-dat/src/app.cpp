// The application: each command registers itself from its own cmd_*.cpp; this file builds the
// application, adds the options every command shares (--debug, --version) and runs the command
// the user chose.

#include "app.hpp"

#include <csignal>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.hpp"
#include "messages.hpp"

namespace fenwhistle_dat::cli {
namespace {

#ifndef FENWHISTLE_VERSION
#define FENWHISTLE_VERSION "unknown"
#endif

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

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  if (!status.run) return kExitUsage;
  set_debug_errors(debug);
  return status.run();
}

}  // namespace

int run_tool(int argc, char** argv) {
  // A closed pipe (`| head`) ends the tool quietly, as it ends cat, even when the parent left
  // SIGPIPE ignored.
  std::signal(SIGPIPE, SIG_DFL);
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    print_error(std::string("internal error: ") + e.what());
    return kExitError;
  }
}

}  // namespace fenwhistle_dat::cli
