// `sample OUT.dat [--force]`: writes the library's synthetic demo archive to a new file (or, with
// --force, over one), or to stdout for -.

#include <string>

#include "commands.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/writer/sample.hpp"
#include "archive_output.hpp"
#include "messages.hpp"
#include "output_file.hpp"

namespace fenwhistle_dat::cli {
int run_sample(const SampleOptions& options) {
  if (auto refused = refuse_archive_output(options.output, options.force)) return *refused;
  const std::vector<ArchiveFile> files = make_sample_archive_files();
  auto image = build_archive(files);
  if (!image) {
    print_writer_error(image.error(), options.output);
    return kExitError;
  }
  if (!write_archive_output(options.output, *image, options.force)) return kExitError;
  const std::string where = is_stdout(options.output) ? "to standard output" : quoted(options.output);
  print_error("wrote synthetic sample archive " + where + " (" + std::to_string(files.size()) +
              " files)");
  return kExitOk;
}

}  // namespace fenwhistle_dat::cli
