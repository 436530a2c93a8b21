// fenwhistle-dat: inspect, extract and survey a portal archive. Each command registers itself from
// its own cmd_*.cpp; this file builds the application and runs the one the user chose.
//
// Exit status: 0 on success, 1 on an error, 2 on a usage error.

#include <exception>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.hpp"
#include "messages.hpp"

namespace fenwhistle_dat::cli {
namespace {

int run(int argc, char** argv) {
  CLI::App app{"Inspect, extract and survey a portal archive (client_portal.dat).", std::string(kProgramName)};
  app.footer(kHelpFooter);
  app.require_subcommand(1);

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

  try {
    app.parse(argc, argv);  // runs the chosen command's callback
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  return status.code;
}

}  // namespace
}  // namespace fenwhistle_dat::cli

int main(int argc, char** argv) {
  try {
    return fenwhistle_dat::cli::run(argc, argv);
  } catch (const std::exception& e) {
    fenwhistle_dat::cli::print_error(std::string("internal error: ") + e.what());
    return fenwhistle_dat::cli::kExitError;
  }
}
