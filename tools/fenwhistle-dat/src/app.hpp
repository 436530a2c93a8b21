#pragma once

// The tool as a function: builds the application of every command, parses the command line and
// runs the command chosen. main is this and nothing else.

namespace fenwhistle_dat::cli {

/// Runs the tool on `argv` and returns its exit status: 0 success, 1 error, 2 usage error (a
/// command may define more, as diff does). Never throws.
int run_tool(int argc, char** argv);

}  // namespace fenwhistle_dat::cli
