#pragma once

// Writing a whole file the way every writer of this project does: the content goes to a temporary file
// beside the destination, which is then moved into place, so no one ever sees a half-written file. A
// new file is moved in with a no-replace rename, so nothing that exists is touched; a replacement is
// renamed over the old file, which stays whole until the new one is complete.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>

#include "fenwhistle_dat/io_error.hpp"
#include "fenwhistle_dat/writer/export.hpp"

namespace fenwhistle_dat {

/// What write_file does when something already exists at the destination.
enum class ExistingFile {
  /// Fail with an AlreadyExists error (step Create, the destination's path) and leave it as it is.
  Refuse,
  /// Replace it atomically.
  Replace,
};

/// Why write_file failed.
struct FENWHISTLE_DAT_WRITER_EXPORT WriteFileError {
  enum class Step {
    /// Creating the file at `path` (the destination, or the temporary file when replacing).
    Create,
    /// Writing the bytes or closing the file.
    Write,
    /// Renaming the temporary file over the destination (`path` is the destination).
    Rename,
  };
  Step step = Step::Create;
  std::filesystem::path path;
  IoError error;
};

/// Writes all of `data` to the open descriptor `fd` at its current position, retrying interrupted
/// and partial writes; a write that makes no progress fails with WriteZero.
[[nodiscard]] FENWHISTLE_DAT_WRITER_EXPORT std::expected<void, IoError> write_all(int fd, std::span<const std::byte> data);

/// Writes `data` as the whole content of `path` with mode 0666 less the umask, through the temporary
/// file `.<name>.tmp.<pid>.<n>` in the destination's folder. On failure nothing this call created is
/// left behind.
[[nodiscard]] FENWHISTLE_DAT_WRITER_EXPORT std::expected<void, WriteFileError> write_file(const std::filesystem::path& path,
                                                             std::span<const std::byte> data,
                                                             ExistingFile existing);

}  // namespace fenwhistle_dat
