#include "archive_output.hpp"

#include <unistd.h>

#include "messages.hpp"
#include "output_file.hpp"

namespace fenwhistle_dat::cli {

std::optional<int> refuse_archive_output(const std::filesystem::path& path, bool force) {
  if (is_stdout(path)) {
    if (::isatty(STDOUT_FILENO) != 1) return std::nullopt;
    print_error("not writing an archive to a terminal; redirect the standard output or name a file");
    return kExitError;
  }
  if (auto refused = output_refusal(path, force)) {
    print_output_error(path, *refused);
    return kExitError;
  }
  return std::nullopt;
}

bool write_archive_output(const std::filesystem::path& path, std::span<const std::byte> image, bool force) {
  if (is_stdout(path)) {
    if (auto written = write_stdout(image); !written) {
      print_error("writing standard output: " + written.error().message);
      return false;
    }
    return true;
  }
  // write_output_file completes the archive in a temporary file beside the path and only then moves
  // it into place, so a failure leaves nothing half-written there.
  if (auto written = write_output_file(path, image, force); !written) {
    print_output_error(path, written.error());
    return false;
  }
  return true;
}

}  // namespace fenwhistle_dat::cli
