// `cat ARCHIVE ID [--raw] [-o FILE] [--force]`: one file's bytes, decompressed unless --raw.

#include "archive_access.hpp"
#include "commands.hpp"
#include "output_file.hpp"

namespace fenwhistle_dat::cli {

int run_cat(const CatOptions& options) {
  auto dat = open_archive(options.archive);
  if (!dat) return kExitError;

  std::expected<Bytes, DatError> data = std::unexpected(DatError(dat_error::NotFound{options.id}));
  if (!options.raw) {
    data = dat->get_file(options.id);
  } else if (auto it = dat->files.find(options.id); it != dat->files.end()) {
    data = dat->read_file_data(it->second.offset, it->second.size);
  }
  if (!data) {
    print_error(quoted(options.archive) + ": file " + id_hex(options.id) + ": " + debug_string(data.error()));
    return kExitError;
  }

  if (!options.output) {
    if (auto written = write_stdout(*data); !written) {
      print_error("cannot write to standard output: " + written.error().message);
      return kExitError;
    }
    return kExitOk;
  }
  if (auto written = write_output_file(*options.output, *data, options.force); !written) {
    print_output_error(*options.output, written.error());
    return kExitError;
  }
  return kExitOk;
}

}  // namespace fenwhistle_dat::cli
