#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fenwhistle_dat/io_error.hpp"
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

/// Where in this project's sources a context frame was attached.
struct FENWHISTLE_DAT_EXPORT SourceLocation {
  std::string file;  // repo-relative, e.g. "crates/fenwhistle-dat/src/lib.cpp"
  std::uint32_t line = 0;

  friend bool operator==(const SourceLocation&, const SourceLocation&) = default;
};

/// One frame of context: what was being decoded when the inner error happened.
struct FENWHISTLE_DAT_EXPORT ContextFrame {
  std::string message;
  std::optional<SourceLocation> location;

  friend bool operator==(const ContextFrame&, const ContextFrame&) = default;
};

/// The error value of every field reader and record decoder: an I/O error, optionally wrapped in an
/// ordered, non-empty list of context frames (innermost first).
class FENWHISTLE_DAT_EXPORT DecodeError {
 public:
  /// An I/O error without context.
  explicit DecodeError(IoError error) : error_(std::move(error)) {}

  /// The short-read error "failed to fill whole buffer", without context.
  [[nodiscard]] static DecodeError unexpected_eof() { return DecodeError(IoError::unexpected_eof()); }

  /// The error for a scalar whose short read `failure` could not be rewound because moving back
  /// failed with `rewind`: context frames "rewinding after a failure" and the short read's text.
  [[nodiscard]] static DecodeError rewind_failed(IoError rewind, const IoError& failure);

  /// Returns this error with `frame` appended as its outermost context frame.
  [[nodiscard]] DecodeError with_context(ContextFrame frame) &&;

  /// True when the error carries context frames.
  [[nodiscard]] bool has_context() const { return !frames_.empty(); }
  /// The I/O error itself (for an error with context, the inner error).
  [[nodiscard]] const IoError& io_error() const { return error_; }
  /// The context frames, innermost first; empty for a plain I/O error.
  [[nodiscard]] std::span<const ContextFrame> frames() const { return frames_; }

  friend bool operator==(const DecodeError&, const DecodeError&) = default;

 private:
  IoError error_;
  std::vector<ContextFrame> frames_;
};

/// The text form (its display and debug forms are the same): the I/O error's text alone, or the
/// backtrace block for an error with context.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::string to_string(const DecodeError& error);

}  // namespace fenwhistle_dat
