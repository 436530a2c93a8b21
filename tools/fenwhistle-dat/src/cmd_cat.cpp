// `cat ARCHIVE ID [--raw] [-o FILE] [--force]`: one file's bytes, decompressed unless --raw.

#include <memory>

#include "archive_access.hpp"
#include "commands.hpp"
#include "messages.hpp"
#include "output_file.hpp"

namespace fenwhistle_dat::cli {
namespace {

struct CatOptions {
  std::filesystem::path archive;
  std::uint32_t id = 0;
  bool raw = false;
  std::optional<std::filesystem::path> output;
  bool force = false;
};

int run_cat(const CatOptions& options) {
  auto dat = open_archive(options.archive);
  if (!dat) return kExitError;

  FileWarnings warnings;
  std::expected<Bytes, DatError> data = std::unexpected(DatError(dat_error::NotFound{options.id}));
  if (!options.raw) {
    Bytes bytes;
    auto fetched = fetch_file(*dat, options.archive, options.id, bytes, warnings);
    if (fetched) {
      data = std::move(bytes);
    } else {
      data = std::unexpected(fetched.error());
    }
  } else if (auto it = dat->files.find(options.id); it != dat->files.end()) {
    data = dat->read_file_data(it->second.offset, it->second.size);
  }
  if (!data) {
    print_dat_error(data.error(), options.archive, options.id, quoted(options.archive) + ": file " + id_hex(options.id));
    return kExitError;
  }

  // A damaged file's bytes are still written in full; the exit status says it was damaged.
  const int done = warnings.count() == 0 ? kExitOk : kExitError;
  if (!options.output || *options.output == "-") {
    if (auto written = write_stdout(*data); !written) {
      print_error("writing standard output: " + written.error().message);
      return kExitError;
    }
    return done;
  }
  if (auto written = write_output_file(*options.output, *data, options.force); !written) {
    print_output_error(*options.output, written.error());
    return kExitError;
  }
  return done;
}

}  // namespace

void add_cat_command(CLI::App& app, CommandStatus& status) {
  auto options = std::make_shared<CatOptions>();
  CLI::App* cmd = add_command(app, "cat", "A file's bytes, decompressed unless --raw, to stdout or to a file.",
                              kDamageStatuses);
  add_archive_argument(*cmd, options->archive);
  cmd->add_option("ID", options->id, "the file id")->required()->transform(file_id_transformer())->type_name("ID");
  cmd->add_flag("--raw", options->raw, "the stored bytes as they are, without decompressing");
  cmd->add_option_function<std::filesystem::path>(
         "-o,--output", [options](const std::filesystem::path& path) { options->output = path; },
         "write to FILE instead of stdout (a new file unless --force; - is stdout)")
      ->type_name("FILE");
  add_force_flag(*cmd, options->force, "replace FILE if it exists");
  cmd->callback([options, &status] { status.run = [options] { return run_cat(*options); }; });
}

}  // namespace fenwhistle_dat::cli
