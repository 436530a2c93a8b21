#pragma once

// Checking a whole archive: one pass over the header, every directory node and every file's block
// chain, reporting every problem found rather than stopping at the first.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/export.hpp"
#include "fenwhistle_dat/file_type/field_visitor.hpp"

namespace fenwhistle_dat {

/// How bad a finding is: an error means a reader meets wrong or missing data; a warning means the
/// archive reads the same every time but holds something a clean archive would not.
enum class Severity { Error, Warning };

/// What a finding is about.
enum class FindingKind {
  /// The 80 header bytes at byte 320 could not be read; nothing else can be checked.
  HeaderUnreadable,
  /// The header's block size is 4 or less, leaving no room for data in a block, or larger than the
  /// whole file.
  BlockSize,
  /// The file's length is not the header's file_size: an error when the file is shorter (truncated),
  /// a warning when it is longer.
  FileSize,
  /// A directory node's block chain could not be read.
  NodeUnreadable,
  /// A directory node's entries could not be decoded (an entry count above 61).
  NodeUndecodable,
  /// A directory node is its own ancestor, or lies deeper than the walk goes.
  DirectoryCycle,
  /// A directory node is the child of more than one slot.
  SharedNode,
  /// An id is listed more than once; the entry the walk meets last is the one readers use.
  DuplicateId,
  /// A node position or a file's offset lies inside the 400 leading bytes or past the end.
  OffsetOutOfRange,
  /// A chain ends (link 0) while more than its last block's payload is missing; readers take the
  /// rest from the bytes that follow that block.
  ChainShort,
  /// A chain, or the rest read after its last block, runs past the end of the archive.
  ChainPastEnd,
  /// A chain links on from a block although the block size leaves no room for data.
  ChainBlockSize,
  /// A read failed for another reason (the system's error).
  ReadError,
  /// Bytes used by two chains (two files, a file and a node, or the header) or twice by one chain.
  CrossLink,
  /// A compressed file's LRS data does not decode to the length its first four bytes declare.
  LrsLength,
  /// A compressed file's LRS data decodes to its declared length with stored bytes left over (a
  /// warning: padding after the data may be legitimate).
  LrsTrailing,
  /// A Region record (file type 0x13) does not decode.
  RegionUndecodable,
};

/// The snake_case name of a kind, e.g. "cross_link".
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::string_view kind_name(FindingKind kind);
/// "error" or "warning".
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::string_view severity_name(Severity severity);

/// Write kind_name(kind) and severity_name(severity).
FENWHISTLE_DAT_EXPORT std::ostream& operator<<(std::ostream& out, FindingKind kind);
FENWHISTLE_DAT_EXPORT std::ostream& operator<<(std::ostream& out, Severity severity);

/// One problem: what, how bad, where (a file id, a directory node's offset, or neither for the
/// header) and a one-line message.
struct FENWHISTLE_DAT_EXPORT Finding {
  FindingKind kind = FindingKind::ReadError;
  Severity severity = Severity::Error;
  std::optional<std::uint32_t> id;
  std::optional<std::uint32_t> node_offset;
  std::string message;
  /// For a finding a decode error lies behind (an unreadable header, an entry count the reader
  /// refuses, a Region that does not decode): the message with that error in its debug form, its
  /// context frames and where they were attached. Empty otherwise. Not part of the field walk: the
  /// tool shows it under --debug.
  std::string debug_message;

  /// Reports kind and severity (their names), id (its text, or absent), node_offset (or absent)
  /// and message, in that order (the tool's JSON and Python's dicts walk this).
  void visit_fields(FieldVisitor& visitor) const;

  friend bool operator==(const Finding&, const Finding&) = default;
};

/// Everything verify_archive found.
struct FENWHISTLE_DAT_EXPORT VerifyReport {
  /// The header as read; nullopt when it could not be read.
  std::optional<DatHeader> header;
  std::uint64_t archive_length = 0;
  /// Directory nodes read.
  std::uint64_t nodes = 0;
  /// Distinct file ids checked.
  std::uint64_t files = 0;
  /// The stored bytes of those files actually read: a chain that cannot be followed to its end counts
  /// only the bytes read before it stopped, a file whose offset is out of range none.
  std::uint64_t bytes = 0;
  /// Header and directory findings in walk order, then file findings in ascending id order, then
  /// cross-links in the order of the bytes they share.
  std::vector<Finding> findings;

  [[nodiscard]] std::uint64_t errors() const;
  [[nodiscard]] std::uint64_t warnings() const;

  /// Reports archive_bytes (archive_length), header (a record of the header's fields, or absent),
  /// nodes, files, bytes, errors, warnings and findings (a list of records), in that order.
  void visit_fields(FieldVisitor& visitor) const;
};

struct FENWHISTLE_DAT_EXPORT VerifyOptions {
  /// Called with (files done, files in all) while the files are checked, when set.
  std::function<void(std::uint64_t, std::uint64_t)> progress;
};

/// Reads the archive at `path` once and checks it: the header (and whether it fits the file, as
/// check_header_fit says), every directory node (readable,
/// decodable, no cycles, no shared nodes), every entry (offset outside the 400 leading bytes and
/// inside the file, ids listed once), every file's chain (complete, inside the file, no bytes
/// shared with another chain, a node or the header), every compressed file's LRS length (and stored bytes left over after it) and every
/// Region record's decoding. Fails only when the file cannot be opened or measured; everything the
/// archive's bytes can cause is a finding.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::expected<VerifyReport, DatError> verify_archive(const std::filesystem::path& path,
                                                                   const VerifyOptions& options = {});

}  // namespace fenwhistle_dat
