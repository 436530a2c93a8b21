#pragma once

// Which files an archive stores LRS-compressed: none, all, or each one that compression makes
// smaller. The tool's build and Python's build both decide through here.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "fenwhistle_dat/writer/export.hpp"

namespace fenwhistle_dat {

enum class CompressionPolicy {
  /// Every file stored as it is.
  None,
  /// Every file stored compressed.
  All,
  /// A file stored compressed only when its compressed form is smaller than the file.
  Auto,
};

/// "none", "all" or "auto".
[[nodiscard]] FENWHISTLE_DAT_WRITER_EXPORT std::string_view compression_policy_name(CompressionPolicy policy);

/// The policy called `name`; otherwise an error that is the names as a message lists them:
/// `"none", "all" or "auto"`.
[[nodiscard]] FENWHISTLE_DAT_WRITER_EXPORT std::expected<CompressionPolicy, std::string> compression_policy_named(
    std::string_view name);

/// True when `policy` stores `data` compressed (for Auto, this compresses `data` once to find out).
[[nodiscard]] FENWHISTLE_DAT_WRITER_EXPORT bool compresses(CompressionPolicy policy, std::span<const std::byte> data);

}  // namespace fenwhistle_dat
