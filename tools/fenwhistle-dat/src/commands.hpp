#pragma once

// The tool's commands. Each registers itself on the application: its arguments, typed, and a
// callback that leaves the command to run in `status`. Each prints its own output and its own error
// messages. run_tool adds them in the order the help lists them.

#include <CLI/CLI.hpp>

#include "command_line.hpp"

namespace fenwhistle_dat::cli {

void add_info_command(CLI::App& app, CommandStatus& status);
void add_ls_command(CLI::App& app, CommandStatus& status);
void add_cat_command(CLI::App& app, CommandStatus& status);
void add_extract_command(CLI::App& app, CommandStatus& status);
void add_region_command(CLI::App& app, CommandStatus& status);
void add_survey_command(CLI::App& app, CommandStatus& status);
void add_sample_command(CLI::App& app, CommandStatus& status);
void add_verify_command(CLI::App& app, CommandStatus& status);
void add_build_command(CLI::App& app, CommandStatus& status);
void add_diff_command(CLI::App& app, CommandStatus& status);
/// mount and unmount.
void add_mount_command(CLI::App& app, CommandStatus& status);

}  // namespace fenwhistle_dat::cli
