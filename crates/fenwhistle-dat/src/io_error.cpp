// I/O errors of the file layer: kinds from errno, the operating system's wording, the display and
// debug forms.

#include "fenwhistle_dat/io_error.hpp"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "fenwhistle_dat/debug_quote.hpp"

namespace fenwhistle_dat {
namespace {

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer); accept either.
[[maybe_unused]] const char* strerror_result(const char* text, const char* /*buf*/) { return text; }
// Overload resolution on the return type of strerror_r picks the helper, so one of the two stays
// unused on a given platform. A nonzero rc becomes null, so the buffer is not used after a failed
// lookup.
[[maybe_unused]] const char* strerror_result(int rc, const char* buf) { return rc == 0 ? buf : nullptr; }

// Returns an owning string because the text may point into the local buffer, which is gone once
// the function returns.
std::string os_message(int code) {
  char buf[256] = {};
  const char* text = strerror_result(::strerror_r(code, buf, sizeof buf), buf);
  // Covers both a failed lookup and an empty text: code 9999 then gives "Unknown error 9999", so
  // the message is never empty.
  if (text == nullptr || *text == '\0') return "Unknown error " + std::to_string(code);
  return text;
}

}  // namespace

// Several codes may share a kind, so the kind alone does not give the code back; from_os keeps the
// number beside it. InvalidData, WriteZero, UnexpectedEof and Other have no errno here and must be
// set through custom.
IoErrorKind kind_from_errno(int code) {
  switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
    case ECONNRESET: return IoErrorKind::ConnectionReset;
    case EEXIST: return IoErrorKind::AlreadyExists;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so a separate label for it would not
    // compile there.
    case EAGAIN: return IoErrorKind::WouldBlock;
    case ENOTDIR: return IoErrorKind::NotADirectory;
    case EISDIR: return IoErrorKind::IsADirectory;
    case ENOTEMPTY: return IoErrorKind::DirectoryNotEmpty;
    case EROFS: return IoErrorKind::ReadOnlyFilesystem;
    case ENOSPC:
    case EDQUOT: return IoErrorKind::StorageFull;
    case ESPIPE: return IoErrorKind::NotSeekable;
    case EFBIG: return IoErrorKind::FileTooLarge;
    case EINVAL: return IoErrorKind::InvalidInput;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP: return IoErrorKind::Unsupported;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    default: return IoErrorKind::Uncategorized;
  }
}

// The views refer to string literals and stay valid for the whole run. With no default label,
// compilers can warn when a new enumerator lacks a name.
std::string_view kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::ConnectionRefused: return "ConnectionRefused";
    case IoErrorKind::ConnectionReset: return "ConnectionReset";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::WouldBlock: return "WouldBlock";
    case IoErrorKind::NotADirectory: return "NotADirectory";
    case IoErrorKind::IsADirectory: return "IsADirectory";
    case IoErrorKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case IoErrorKind::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
    case IoErrorKind::StorageFull: return "StorageFull";
    case IoErrorKind::NotSeekable: return "NotSeekable";
    case IoErrorKind::FileTooLarge: return "FileTooLarge";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::TimedOut: return "TimedOut";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::Other: return "Other";
    case IoErrorKind::Uncategorized: return "Uncategorized";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer.
  return "Uncategorized";
}

// The wording is looked up once, here, and stored, so formatting the error later does not consult
// the system again.
IoError IoError::from_os(int code) { return IoError{kind_from_errno(code), code, os_message(code)}; }

// The empty os_code is what makes to_string and debug_string choose their forms without a number.
IoError IoError::custom(IoErrorKind kind, std::string message) { return IoError{kind, std::nullopt, std::move(message)}; }

IoError IoError::unexpected_eof() { return custom(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"); }

// For code 2 with the message "No such file or directory" the result is "No such file or directory
// (os error 2)".
std::string to_string(const IoError& error) {
  if (!error.os_code) return error.message;
  return error.message + " (os error " + std::to_string(*error.os_code) + ")";
}

std::string debug_string(const IoError& error) {
  if (error.os_code) {
    // kind_name returns a view, which is turned into a string so that it can be joined with +.
    return "Os { code: " + std::to_string(*error.os_code) + ", kind: " + std::string(kind_name(error.kind)) +
           ", message: " + debug_quote(error.message) + " }";
  }
  return "Custom { kind: " + std::string(kind_name(error.kind)) + ", error: " + debug_quote(error.message) + " }";
}

std::ostream& operator<<(std::ostream& out, const IoError& error) { return out << error.message; }

}  // namespace fenwhistle_dat
