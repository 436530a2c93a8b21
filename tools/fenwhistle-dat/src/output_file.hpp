#pragma once

// Writing the files the user asks for. A file that already exists is never replaced unless the
// user said --force; then the new content goes to a temporary file beside it that is renamed over
// it, so the old file stays whole until the new one is complete.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fenwhistle_dat/io_error.hpp"

namespace fenwhistle_dat::cli {

/// Why an output file could not be written.
struct OutputError {
  /// True when the file existed and replacing it was not allowed.
  bool exists = false;
  /// What went wrong in the operating system's words, e.g. "No space left on device".
  std::string message;
  /// What kind of failure it was.
  IoErrorKind kind = IoErrorKind::Other;

  /// True when writing any other file beside it would fail the same way: a full disk, a read-only
  /// file system, a folder the user may not write into.
  [[nodiscard]] bool repeats() const {
    return kind == IoErrorKind::StorageFull || kind == IoErrorKind::ReadOnlyFilesystem ||
           kind == IoErrorKind::PermissionDenied;
  }
};

/// True when `path` is "-", which stands for the standard output.
[[nodiscard]] bool is_stdout(const std::filesystem::path& path);

/// Why a command must not write to `path`, checked before it does any work: a folder, or a file
/// that exists when `replace` is false. A character device or a FIFO (/dev/null) is written into
/// and never refused; nothing when `path` may be written.
[[nodiscard]] std::optional<OutputError> output_refusal(const std::filesystem::path& path, bool replace);

/// Writes `data` to `path`. Without `replace` the file is created with O_CREAT|O_EXCL and an existing
/// entry fails with exists=true; with `replace` a temporary file in the same folder is written and
/// renamed over `path`. On failure nothing is left behind that this call created. A character
/// device or a FIFO at `path` (/dev/null, /dev/stdout) is written into, never replaced; a folder
/// at `path` is refused (kind IsADirectory).
std::expected<void, OutputError> write_output_file(const std::filesystem::path& path, std::span<const std::byte> data,
                                                   bool replace);

/// The same for text.
std::expected<void, OutputError> write_output_file(const std::filesystem::path& path, std::string_view text,
                                                   bool replace);

/// Writes all of `data` to the standard output stream (EINTR and short writes retried).
std::expected<void, OutputError> write_stdout(std::span<const std::byte> data);

}  // namespace fenwhistle_dat::cli
