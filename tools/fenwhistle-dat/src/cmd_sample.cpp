// `sample OUT.dat`: writes the library's synthetic demo archive to a new file.

#include <iostream>
#include <memory>

#include "commands.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/writer/sample.hpp"
#include "fenwhistle_dat/utils.hpp"
#include "messages.hpp"
#include "output_file.hpp"

namespace fenwhistle_dat::cli {
namespace {

struct SampleOptions {
  std::filesystem::path output;
};

int run_sample(const SampleOptions& options) {
  if (path_exists(options.output)) {
    print_error(quoted(options.output) + " already exists; not replacing it");
    return kExitError;
  }
  const std::vector<ArchiveFile> files = make_sample_archive_files();
  // write_archive creates the file exclusively, so a file that appeared meanwhile is not replaced.
  if (auto written = write_archive(options.output, files); !written) {
    print_writer_error(written.error(), "cannot write sample archive " + quoted(options.output));
    return kExitError;
  }
  std::cerr << kProgramName << ": wrote synthetic sample archive " << quoted(options.output) << " (" << files.size()
            << " files)\n";
  return kExitOk;
}

}  // namespace

void add_sample_command(CLI::App& app, CommandStatus& status) {
  auto options = std::make_shared<SampleOptions>();
  CLI::App* cmd = add_command(app, "sample",
                              "Write a synthetic demo archive (several Regions and other file types) to a new file.");
  cmd->add_option("OUT", options->output, "the archive file to create; an existing file is never replaced")
      ->required()
      ->type_name("FILE");
  cmd->callback([options, &status] { status.run = [options] { return run_sample(*options); }; });
}

}  // namespace fenwhistle_dat::cli
