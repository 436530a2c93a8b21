// I/O errors of the file layer and the debug form of DatError, with the quoting helpers they share.

#include "fenwhistle_dat/error.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "fenwhistle_dat/io_error.hpp"

namespace fenwhistle_dat {
namespace {

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer); accept either.
[[maybe_unused]] const char* strerror_result(const char* text, const char* /*buf*/) { return text; }
[[maybe_unused]] const char* strerror_result(int rc, const char* buf) { return rc == 0 ? buf : nullptr; }

std::string os_message(int code) {
  char buf[256] = {};
  const char* text = strerror_result(::strerror_r(code, buf, sizeof buf), buf);
  if (text == nullptr || *text == '\0') return "Unknown error " + std::to_string(code);
  return text;
}

void append_hex(std::string& out, std::uint32_t value) {
  constexpr char kDigits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out.push_back(buf[--n]);
}

// Characters written as \u{..} although they are valid: the C0 and C1 controls and DEL, and the
// invisible format characters that would make a quoted text look different from what it holds
// (soft hyphen, Arabic letter mark, Mongolian vowel separator, zero-width and bidirectional marks,
// line and paragraph separators, word joiner and invisible operators, the byte-order mark, the
// interlinear annotation characters) plus the noncharacters U+FDD0..U+FDEF and U+xxFFFE/U+xxFFFF.
bool is_unprintable(std::uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp == 0x00AD || cp == 0x061C || cp == 0x180E || cp == 0xFEFF) return true;
  if (cp >= 0x200B && cp <= 0x200F) return true;
  if (cp >= 0x2028 && cp <= 0x202E) return true;
  if (cp >= 0x2060 && cp <= 0x206F) return true;
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return true;
  if (cp >= 0xFDD0 && cp <= 0xFDEF) return true;
  if ((cp & 0xFFFE) == 0xFFFE) return true;
  return false;
}

// Length of the valid UTF-8 sequence starting at text[i] and its code point; 0 when the bytes there
// do not start a valid sequence (overlong forms, surrogates and values above U+10FFFF included).
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::uint32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  std::uint8_t lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const std::uint8_t b = byte(i + k);
    if (b < (k == 1 ? lower : 0x80) || b > (k == 1 ? upper : 0xBF)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

// The shared quoting loop: valid characters escaped as needed, invalid bytes as \xNN (lowercase).
std::string quote_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t cp = 0;
    const std::size_t len = utf8_sequence(text, i, cp);
    if (len == 0) {
      out += "\\x";
      const auto b = static_cast<std::uint8_t>(text[i]);
      out.push_back("0123456789abcdef"[b >> 4]);
      out.push_back("0123456789abcdef"[b & 0xF]);
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (is_unprintable(cp)) {
          out += "\\u{";
          append_hex(out, cp);
          out.push_back('}');
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

std::string debug_payload(std::uint32_t value) { return std::to_string(value); }
std::string debug_payload(const std::string& text) { return debug_quote(text); }
std::string debug_payload(const IoError& error) { return debug_string(error); }
std::string debug_payload(const DecodeError& error) { return to_string(error); }

// Variants with one unnamed payload: Name(payload).
template <class V>
std::string tuple_form(const V& /*variant*/, const auto& payload) {
  std::string out(V::kName);
  out.push_back('(');
  out += debug_payload(payload);
  out.push_back(')');
  return out;
}

}  // namespace

IoErrorKind kind_from_errno(int code) {
  switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
    case ECONNRESET: return IoErrorKind::ConnectionReset;
    case EEXIST: return IoErrorKind::AlreadyExists;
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
  return "Uncategorized";
}

IoError IoError::from_os(int code) { return IoError{kind_from_errno(code), code, os_message(code)}; }

IoError IoError::custom(IoErrorKind kind, std::string message) { return IoError{kind, std::nullopt, std::move(message)}; }

IoError IoError::unexpected_eof() { return custom(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"); }

std::string to_string(const IoError& error) {
  if (!error.os_code) return error.message;
  return error.message + " (os error " + std::to_string(*error.os_code) + ")";
}

std::string debug_string(const IoError& error) {
  if (error.os_code) {
    return "Os { code: " + std::to_string(*error.os_code) + ", kind: " + std::string(kind_name(error.kind)) +
           ", message: " + debug_quote(error.message) + " }";
  }
  return "Custom { kind: " + std::string(kind_name(error.kind)) + ", error: " + debug_quote(error.message) + " }";
}

std::string debug_quote(std::string_view utf8) { return quote_bytes(utf8); }

std::string debug_quote_path(const std::filesystem::path& path) { return quote_bytes(path.native()); }

std::string debug_string(const DatError& error) {
  using namespace dat_error;
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Io>) {
          return tuple_form(v, v.error);
        } else if constexpr (std::is_same_v<V, BinRead>) {
          return tuple_form(v, v.error);
        } else if constexpr (std::is_same_v<V, NotFound> || std::is_same_v<V, DuplicateId>) {
          return tuple_form(v, v.id);
        } else if constexpr (std::is_same_v<V, DuplicateNamespacedId>) {
          return std::string(V::kName) + " { namespace: " + debug_quote(v.namespace_) +
                 ", file_id: " + std::to_string(v.file_id) + " }";
        } else if constexpr (std::is_same_v<V, UnsupportedVersion>) {
          return tuple_form(v, v.version);
        } else if constexpr (std::is_same_v<V, DecompressionFailed>) {
          return tuple_form(v, v.value);
        } else if constexpr (std::is_same_v<V, PathError>) {
          return std::string(V::kName) + " { path: " + debug_quote_path(v.path) +
                 ", source: " + debug_string(v.source) + " }";
        } else {
          static_assert(std::is_same_v<decltype(V::text), std::string>, "the remaining variants carry text");
          return tuple_form(v, v.text);
        }
      },
      error.value);
}

}  // namespace fenwhistle_dat
