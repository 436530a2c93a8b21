// `cat ARCHIVE ID|PATTERN... [--raw] [-o FILE] [--force]`: the files' bytes, decompressed unless
// --raw, one after another, as unzip -p writes them.

#include <unistd.h>

#include <algorithm>

#include "archive_access.hpp"
#include "commands.hpp"
#include "messages.hpp"
#include "output_file.hpp"
#include "selection.hpp"

namespace fenwhistle_dat::cli {
int run_cat(const CatOptions& options) {
  auto dat = open_archive(options.archive);
  if (!dat) return kExitError;
  const HeaderWarning header = warn_about_header(*dat, options.archive);
  const Chosen chosen = choose(*dat, Selection{options.members, {}}, SelectionOrder::AsGiven);
  if (report_unmatched(chosen, options.archive)) return kExitError;

  FileWarnings warnings;
  Bytes all;
  Bytes data;
  for (const std::uint32_t id : chosen.ids) {
    auto fetched = options.raw ? fetch_stored(*dat, options.archive, id, data, warnings)
                               : fetch_file(*dat, options.archive, id, data, warnings);
    if (!fetched) {
      print_dat_error(fetched.error(), options.archive, id, quoted(options.archive) + ": file " + id_hex(id));
      return kExitError;
    }
    if (chosen.ids.size() == 1) {
      all = std::move(data);
    } else {
      all.insert(all.end(), data.begin(), data.end());
    }
  }

  // Binary bytes are not written to a terminal, where they would garble it, unless -o - asks for it.
  const bool binary = std::ranges::any_of(all, [](std::byte b) {
    const auto c = std::to_integer<unsigned char>(b);
    return (c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7F;
  });
  if (!options.output && binary && ::isatty(STDOUT_FILENO) == 1) {
    print_error("not writing binary data to a terminal; -o - writes it anyway, -o FILE to a file");
    return kExitError;
  }

  // A damaged file's bytes are still written in full; the exit status says it was damaged.
  const int done = warnings.count() == 0 && !header.damaged ? kExitOk : kExitError;
  if (!options.output || *options.output == "-") {
    if (auto written = write_stdout(all); !written) {
      print_error("writing standard output: " + written.error().message);
      return kExitError;
    }
    return done;
  }
  if (auto written = write_output_file(*options.output, all, options.force); !written) {
    print_output_error(*options.output, written.error());
    return kExitError;
  }
  return done;
}

}  // namespace fenwhistle_dat::cli
