// `cat ARCHIVE ID [--raw] [-o FILE] [--force]`: one file's bytes, decompressed unless --raw.


#include "archive_access.hpp"
#include "commands.hpp"
#include "messages.hpp"
#include "output_file.hpp"

namespace fenwhistle_dat::cli {
int run_cat(const CatOptions& options) {
  auto dat = open_archive(options.archive);
  if (!dat) return kExitError;
  const HeaderWarning header = warn_about_header(*dat, options.archive);

  FileWarnings warnings;
  Bytes data;
  auto fetched = options.raw ? fetch_stored(*dat, options.archive, options.id, data, warnings)
                             : fetch_file(*dat, options.archive, options.id, data, warnings);
  if (!fetched) {
    print_dat_error(fetched.error(), options.archive, options.id, quoted(options.archive) + ": file " + id_hex(options.id));
    return kExitError;
  }

  // A damaged file's bytes are still written in full; the exit status says it was damaged.
  const int done = warnings.count() == 0 && !header.damaged ? kExitOk : kExitError;
  if (!options.output || *options.output == "-") {
    if (auto written = write_stdout(data); !written) {
      print_error("writing standard output: " + written.error().message);
      return kExitError;
    }
    return done;
  }
  if (auto written = write_output_file(*options.output, data, options.force); !written) {
    print_output_error(*options.output, written.error());
    return kExitError;
  }
  return done;
}

}  // namespace fenwhistle_dat::cli
