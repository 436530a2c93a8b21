// The one-line forms of IoError, DecodeError and DatError that people read.

#include "fenwhistle_dat/error_message.hpp"

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "fenwhistle_dat/debug_quote.hpp"
#include "fenwhistle_dat/io_error.hpp"

namespace fenwhistle_dat {
namespace {

// The frame every field reader attaches: While parsing field '<field>' in <record>.
constexpr std::string_view kFieldFramePrefix = "While parsing field '";
constexpr std::string_view kFieldFrameMiddle = "' in ";

std::string where(const std::filesystem::path& archive) {
  return archive.empty() ? std::string("the archive") : debug_quote_path(archive);
}

/// What went wrong in an I/O error, in plain words: the operating system's text alone (its code is
/// for the debug form), or the library's own.
std::string io_reason(const IoError& error) {
  if (error.kind == IoErrorKind::UnexpectedEof && !error.os_code) return "a read ran past the end of the file";
  return error.message;
}

/// A context frame as a phrase: "in field 'magic' of DatHeader", or the frame's text as it is.
std::string frame_phrase(std::string_view frame) {
  if (frame.starts_with(kFieldFramePrefix)) {
    const std::string_view rest = frame.substr(kFieldFramePrefix.size());
    const std::size_t middle = rest.find(kFieldFrameMiddle);
    if (middle != std::string_view::npos) {
      return "in field '" + std::string(rest.substr(0, middle)) + "' of " +
             std::string(rest.substr(middle + kFieldFrameMiddle.size()));
    }
  }
  return std::string(frame);
}

/// True when a decode error is the operating system's failure to read (not the bytes' fault).
bool is_os_failure(const IoError& error) { return error.os_code.has_value(); }

/// The DecodeError that decides a BinRead's sentence, or null.
const DecodeError* decode_error_of(const DatError& error) {
  const auto* bin = error.get_if<dat_error::BinRead>();
  return bin == nullptr ? nullptr : &bin->error;
}

/// True when the error is about the header (or carries no frame at all): the file is then not an
/// archive, rather than an archive with damage further in.
bool about_header(const DecodeError& error) {
  const auto frames = error.frames();
  return frames.empty() || frames.back().message.ends_with(" in DatHeader");
}

/// What went wrong, in plain words, without naming the archive.
std::string reason(const DatError& error) {
  using namespace dat_error;
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Io>) {
          return io_reason(v.error);
        } else if constexpr (std::is_same_v<V, BinRead>) {
          return error_message(v.error);
        } else if constexpr (std::is_same_v<V, NotFound>) {
          return "no file " + id_text(v.id);
        } else if constexpr (std::is_same_v<V, DuplicateId>) {
          return "file " + id_text(v.id) + " is listed twice";
        } else if constexpr (std::is_same_v<V, DuplicateNamespacedId>) {
          return "file " + id_text(v.file_id) + " is listed twice in namespace " + debug_quote(v.namespace_);
        } else if constexpr (std::is_same_v<V, InvalidMagic>) {
          return "bad magic number: " + v.text;
        } else if constexpr (std::is_same_v<V, UnsupportedVersion>) {
          return "unsupported version " + std::to_string(v.version);
        } else if constexpr (std::is_same_v<V, InvalidNamespace>) {
          return "invalid namespace: " + v.text;
        } else if constexpr (std::is_same_v<V, DecompressionFailed>) {
          return "compressed data does not decode (code " + std::to_string(v.value) + ")";
        } else if constexpr (std::is_same_v<V, PathError>) {
          return debug_quote_path(v.path) + ": " + io_reason(v.source);
        } else if constexpr (std::is_same_v<V, Damaged>) {
          return "file " + id_text(v.id) + " is damaged: " + v.report.describe();
        } else {
          static_assert(std::is_same_v<decltype(V::text), std::string>, "the remaining variants carry text");
          return v.text;
        }
      },
      error.value);
}

}  // namespace

std::string id_text(std::uint32_t id) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", id);
  return text;
}

std::string error_message(const DecodeError& error) {
  const IoError& inner = error.io_error();
  std::string out = inner.kind == IoErrorKind::UnexpectedEof && !inner.os_code ? "the data ends early"
                                                                                : io_reason(inner);
  const auto frames = error.frames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    out += ", ";
    out += frame_phrase(frames[i].message);
  }
  return out;
}

std::string error_message(const DatError& error, const std::filesystem::path& archive) {
  using namespace dat_error;
  const std::string at = where(archive);
  if (const auto* p = error.get_if<PathError>()) {
    if (p->source.kind == IoErrorKind::IsADirectory) return debug_quote_path(p->path) + " is a directory";
    return "cannot open " + debug_quote_path(p->path) + ": " + io_reason(p->source);
  }
  // The operating system's own failures read alike whatever the reader was doing.
  const IoError* os = nullptr;
  if (const auto* io = error.get_if<Io>(); io != nullptr && is_os_failure(io->error)) os = &io->error;
  if (const DecodeError* d = decode_error_of(error); d != nullptr && is_os_failure(d->io_error())) os = &d->io_error();
  if (os != nullptr) {
    if (os->kind == IoErrorKind::IsADirectory) return at + " is a directory";
    return "cannot read " + at + ": " + os->message;
  }
  return std::visit(
      [&](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Io>) {
          if (v.error.kind == IoErrorKind::UnexpectedEof) return at + " is truncated or damaged: " + io_reason(v.error);
          return at + ": " + io_reason(v.error);
        } else if constexpr (std::is_same_v<V, BinRead>) {
          return at + (about_header(v.error) ? " is not an archive: " : " is damaged: ") + error_message(v.error);
        } else if constexpr (std::is_same_v<V, NotFound>) {
          return "no file " + id_text(v.id) + " in " + at;
        } else if constexpr (std::is_same_v<V, InvalidMagic>) {
          return at + " is not an archive: " + reason(error);
        } else if constexpr (std::is_same_v<V, UnsupportedVersion>) {
          return at + " has an " + reason(error);
        } else if constexpr (std::is_same_v<V, Other>) {
          return at + ": " + reason(error);
        } else if constexpr (std::is_same_v<V, Damaged>) {
          return "file " + id_text(v.id) + " in " + at + " is damaged: " + v.report.describe();
        } else {
          return at + " is damaged: " + reason(error);
        }
      },
      error.value);
}

std::string error_message(const DatError& error, const std::filesystem::path& archive, std::uint32_t id) {
  if (error.is<dat_error::NotFound>() || error.is<dat_error::PathError>() || error.is<dat_error::Damaged>()) {
    return error_message(error, archive);
  }
  return "cannot read file " + id_text(id) + " from " + where(archive) + ": " + reason(error);
}

std::ostream& operator<<(std::ostream& out, const DatError& error) { return out << error_message(error); }

std::ostream& operator<<(std::ostream& out, const DecodeError& error) { return out << error_message(error); }

}  // namespace fenwhistle_dat
