#pragma once

// Comparing two archives: which ids only one holds, and which ids both hold with different entry
// fields or different content.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"

namespace fenwhistle_dat {

/// One id that differs between archive A and archive B.
struct Difference {
  enum class Kind {
    OnlyInA,
    OnlyInB,
    /// In both, with different entry fields, different content, or both.
    Changed,
  };
  Kind kind = Kind::Changed;
  std::uint32_t id = 0;
  /// The entry in each archive that holds the id.
  std::optional<DatFileEntry> a;
  std::optional<DatFileEntry> b;
  /// bit_flags, timestamp or version differ (offset and stored size are where and how a file is
  /// kept, not what it is, and are not compared).
  bool fields_differ = false;
  /// The decompressed bytes differ (only when the content was compared).
  bool content_differs = false;
  /// The decompressed sizes, when the content was compared.
  std::optional<std::uint64_t> a_content_size;
  std::optional<std::uint64_t> b_content_size;

  friend bool operator==(const Difference&, const Difference&) = default;
};

struct DiffResult {
  /// Every differing id, in ascending id order.
  std::vector<Difference> differences;
  bool content_compared = false;
  std::uint64_t files_in_a = 0;
  std::uint64_t files_in_b = 0;
  std::uint64_t only_in_a = 0;
  std::uint64_t only_in_b = 0;
  std::uint64_t fields_differ = 0;
  std::uint64_t content_differs = 0;

  /// True when no id differs.
  [[nodiscard]] bool identical() const { return differences.empty(); }
};

struct DiffOptions {
  /// Also fetch every file both archives hold and compare the decompressed bytes.
  bool content = false;
  /// Called with (ids done, ids in all) while comparing content, when set.
  std::function<void(std::uint64_t, std::uint64_t)> progress;
};

/// A file that could not be fetched while comparing content.
struct DiffError {
  /// false: archive A, true: archive B.
  bool in_b = false;
  std::uint32_t id = 0;
  DatError error;
};

/// Compares the directories of `a` and `b` and, with options.content, the content of every id both
/// hold. Fails only when a file cannot be fetched for the content comparison.
[[nodiscard]] std::expected<DiffResult, DiffError> diff_archives(const DatDatabase& a, const DatDatabase& b,
                                                                 const DiffOptions& options = {});

}  // namespace fenwhistle_dat
