#pragma once

// Comparing two archives: which ids only one holds, which ids both hold with different entry fields,
// different content or the same content stored differently, and which files could not be compared
// because they are damaged or unreadable.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/fetch_report.hpp"
#include "fenwhistle_dat/export.hpp"
#include "fenwhistle_dat/file_type/field_visitor.hpp"

namespace fenwhistle_dat {

/// One id that differs between archive A and archive B.
struct FENWHISTLE_DAT_EXPORT Difference {
  enum class Kind {
    OnlyInA,
    OnlyInB,
    /// In both, with different entry fields, different stored bytes, or both.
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
  /// The stored bytes differ but decode to the same content, with no damage met on either side:
  /// compressed on one side only, or compressed to other bytes (only when the content was compared).
  bool stored_differently = false;
  /// The decompressed sizes, when the content of both sides was compared.
  std::optional<std::uint64_t> a_content_size;
  std::optional<std::uint64_t> b_content_size;

  /// Reports id (its text), kind (only_in_a, only_in_b or changed), a and b (records of the entry
  /// fields but the id, or absent), fields_differ, content_differs, a_content_size, b_content_size
  /// and stored_differently, in that order. content_differs and stored_differently are absent
  /// unless the id is in both archives and `content_compared`.
  void visit_fields(FieldVisitor& visitor, bool content_compared) const;

  friend bool operator==(const Difference&, const Difference&) = default;
};

/// A file whose content could not be trusted in one archive: its fetch failed, or met damage.
struct FENWHISTLE_DAT_EXPORT DamagedFile {
  /// false: archive A, true: archive B.
  bool in_b = false;
  std::uint32_t id = 0;
  /// What the fetch met, as far as it got.
  FetchReport report;
  /// The fetch's error, or Damaged{id, report} when the fetch succeeded but met damage; its
  /// error_message(error, archive, id) is the one line people read.
  DatError error;

  /// Reports id (its text), archive ("a" or "b"), readable (the fetch succeeded but met damage) and
  /// message (error_message of the error, naming `archive`, the path of the archive it is in).
  void visit_fields(FieldVisitor& visitor, const std::filesystem::path& archive) const;
};

struct FENWHISTLE_DAT_EXPORT DiffResult {
  /// Every differing id, in ascending id order.
  std::vector<Difference> differences;
  /// Every damaged or unreadable file met, in ascending id order, A before B for one id. Empty when
  /// the content was not compared (nothing was read).
  std::vector<DamagedFile> damaged;
  bool content_compared = false;
  std::uint64_t files_in_a = 0;
  std::uint64_t files_in_b = 0;
  std::uint64_t only_in_a = 0;
  std::uint64_t only_in_b = 0;
  std::uint64_t fields_differ = 0;
  std::uint64_t content_differs = 0;
  std::uint64_t stored_differently = 0;

  /// True when no id differs and no damage was met: the entries match and, when the content was
  /// compared, every file's bytes do too.
  [[nodiscard]] bool nothing_differs() const { return differences.empty() && damaged.empty(); }
  /// True only when every entry and every byte was compared and found equal, with no damage met.
  [[nodiscard]] bool identical() const { return content_compared && nothing_differs(); }

  /// Reports content_compared, files_in_a, files_in_b, identical, only_in_a, only_in_b,
  /// fields_differ, content_differs (absent unless the content was compared), differences (a list
  /// of records), stored_differently (as content_differs) and damaged (a list of records whose
  /// messages name the archive at `a` or `b`), in that order.
  void visit_fields(FieldVisitor& visitor, const std::filesystem::path& a,
                    const std::filesystem::path& b) const;
};

struct FENWHISTLE_DAT_EXPORT DiffOptions {
  /// Also fetch every file and compare the bytes; false compares the directories' entries alone.
  bool content = true;
  /// Called with (ids done, ids in all) while comparing content, when set.
  std::function<void(std::uint64_t, std::uint64_t)> progress;
};

/// Compares the directories of `a` and `b` and, with options.content, every file's stored bytes:
/// where those differ, the decoded content tells a changed file from one stored differently. Every
/// file is fetched with a FetchReport, those only one archive holds included; a file that cannot be
/// read or that met damage is recorded in `damaged` and the comparison goes on.
[[nodiscard]] FENWHISTLE_DAT_EXPORT DiffResult diff_archives(const DatDatabase& a, const DatDatabase& b, const DiffOptions& options = {});

}  // namespace fenwhistle_dat
