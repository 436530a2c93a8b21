#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

/// The category of an I/O failure, independent of the operating system's error numbers.
enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  StorageFull,
  NotSeekable,
  FileTooLarge,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
  Uncategorized,
};

/// Name of a kind as it appears in debug forms, e.g. "UnexpectedEof".
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::string_view kind_name(IoErrorKind kind);

/// An I/O error of the file layer: either reported by the operating system (with its error number)
/// or raised by this library itself (a kind and a message, e.g. a short read).
struct FENWHISTLE_DAT_EXPORT IoError {
  IoErrorKind kind = IoErrorKind::Other;
  /// The operating system's error number, when the operating system reported the failure.
  std::optional<int> os_code;
  /// The operating system's wording for `os_code`, or the library's own message.
  std::string message;

  /// An error for `errno` value `code`, with the kind and the operating system's message.
  [[nodiscard]] static IoError from_os(int code);
  /// An error raised by the library itself.
  [[nodiscard]] static IoError custom(IoErrorKind kind, std::string message);
  /// The short-read error: kind UnexpectedEof, message "failed to fill whole buffer".
  [[nodiscard]] static IoError unexpected_eof();

  friend bool operator==(const IoError&, const IoError&) = default;
};

/// Maps an `errno` value to its kind.
[[nodiscard]] FENWHISTLE_DAT_EXPORT IoErrorKind kind_from_errno(int code);

/// The display text: the message alone for the library's own errors; for operating-system errors the
/// operating system's wording followed by " (os error N)".
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::string to_string(const IoError& error);

/// The structured debug form: `Os { code: 13, kind: PermissionDenied, message: "Permission denied" }`
/// or `Custom { kind: UnexpectedEof, error: "failed to fill whole buffer" }`.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::string debug_string(const IoError& error);

/// Writes the error's message alone, e.g. "No such file or directory" or "failed to fill whole buffer".
FENWHISTLE_DAT_EXPORT std::ostream& operator<<(std::ostream& out, const IoError& error);

}  // namespace fenwhistle_dat
