// `sample OUT.dat`: writes the library's synthetic demo archive to a new file.

#include <iostream>

#include "commands.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/writer/sample.hpp"
#include "fenwhistle_dat/utils.hpp"
#include "messages.hpp"
#include "output_file.hpp"

namespace fenwhistle_dat::cli {
int run_sample(const SampleOptions& options) {
  if (path_exists(options.output)) {
    print_error(quoted(options.output) + " already exists; not replacing it");
    return kExitError;
  }
  const std::vector<ArchiveFile> files = make_sample_archive_files();
  // write_archive creates the file exclusively, so a file that appeared meanwhile is not replaced.
  if (auto written = write_archive(options.output, files); !written) {
    print_writer_error(written.error(), options.output);
    return kExitError;
  }
  std::cerr << kProgramName << ": wrote synthetic sample archive " << quoted(options.output) << " (" << files.size()
            << " files)\n";
  return kExitOk;
}

}  // namespace fenwhistle_dat::cli
