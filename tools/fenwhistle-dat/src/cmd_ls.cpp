// `ls ARCHIVE [--type T] [--long]`: the ids in ascending order, optionally with their entries.

#include <iostream>
#include <memory>
#include <string>

#include "archive_access.hpp"
#include "commands.hpp"
#include "messages.hpp"

namespace fenwhistle_dat::cli {
namespace {

struct LsOptions {
  std::filesystem::path archive;
  std::optional<std::uint32_t> type;
  bool long_form = false;
};

int run_ls(const LsOptions& options) {
  auto dat = open_archive(options.archive);
  if (!dat) return kExitError;
  std::string out;
  if (options.long_form) {
    out += strprintf("%-10s  %-10s  %10s  %-10s  %10s  %10s\n", "id", "flags", "stored", "offset", "timestamp", "version");
  }
  for (std::uint32_t id : sorted_ids(*dat, options.type)) {
    if (!options.long_form) {
      out += id_hex(id) + '\n';
      continue;
    }
    const DatFileEntry& e = dat->files.at(id);
    out += strprintf("0x%08X  0x%08X  %10u  0x%08X  %10u  %10u\n", id, e.bit_flags, e.size, e.offset, e.timestamp,
                     e.version);
  }
  std::cout << out;
  std::cout.flush();
  return std::cout ? kExitOk : kExitError;
}

}  // namespace

void add_ls_command(CLI::App& app, CommandStatus& status) {
  auto options = std::make_shared<LsOptions>();
  CLI::App* cmd = add_command(app, "ls", "The file ids in ascending order, one a line, as 0x%08X.");
  add_archive_argument(*cmd, options->archive);
  add_type_option(*cmd, options->type, "only files of this type (the top byte of the id), e.g. 0x13");
  cmd->add_flag("--long,-l", options->long_form, "add the entry's flags, stored size, offset, timestamp and version");
  cmd->callback([options, &status] { status.run = [options] { return run_ls(*options); }; });
}

}  // namespace fenwhistle_dat::cli
