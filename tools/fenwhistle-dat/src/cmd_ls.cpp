// `ls ARCHIVE [--type T] [--long]`: the ids in ascending order, optionally with their entries.

#include <iostream>
#include <string>

#include "archive_access.hpp"
#include "commands.hpp"

namespace fenwhistle_dat::cli {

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

}  // namespace fenwhistle_dat::cli
