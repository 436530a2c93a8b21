#include "output_file.hpp"

#include <unistd.h>

#include "fenwhistle_dat/io_error.hpp"
#include "fenwhistle_dat/output_file.hpp"

namespace fenwhistle_dat::cli {

std::expected<void, OutputError> write_output_file(const std::filesystem::path& path, std::span<const std::byte> data,
                                                   bool replace) {
  auto written = fenwhistle_dat::write_file(path, data, replace ? ExistingFile::Replace : ExistingFile::Refuse);
  if (written) return {};
  const IoError& error = written.error().error;
  return std::unexpected(OutputError{error.kind == IoErrorKind::AlreadyExists, to_string(error)});
}

std::expected<void, OutputError> write_output_file(const std::filesystem::path& path, std::string_view text,
                                                   bool replace) {
  return write_output_file(path, std::as_bytes(std::span(text.data(), text.size())), replace);
}

std::expected<void, OutputError> write_stdout(std::span<const std::byte> data) {
  if (auto written = fenwhistle_dat::write_all(STDOUT_FILENO, data); !written) {
    return std::unexpected(OutputError{false, to_string(written.error())});
  }
  return {};
}

}  // namespace fenwhistle_dat::cli
