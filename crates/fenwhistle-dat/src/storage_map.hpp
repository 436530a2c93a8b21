#pragma once

// Which bytes of the archive each stored item occupies: the header (with the zero filler before
// it), every directory node's chain and every file's chain. Two items claiming the same bytes, or
// one chain passing the same bytes twice, are cross-links. No I/O: the walk that follows the
// chains says what each item claims.

#include <compare>
#include <cstdint>
#include <vector>

#include "fenwhistle_dat/format.hpp"

namespace fenwhistle_dat::detail {

using format::kLeadingBytes;

/// An item that stores bytes in the archive.
struct StorageOwner {
  enum class Kind : std::uint8_t { Header, Node, File };
  Kind kind = Kind::File;
  std::uint32_t value = 0;  // the node's offset or the file's id; 0 for the header

  [[nodiscard]] static constexpr StorageOwner header() { return {Kind::Header, 0}; }
  [[nodiscard]] static constexpr StorageOwner node(std::uint32_t offset) { return {Kind::Node, offset}; }
  [[nodiscard]] static constexpr StorageOwner file(std::uint32_t id) { return {Kind::File, id}; }

  friend auto operator<=>(const StorageOwner&, const StorageOwner&) = default;
};

/// Bytes that two owners both claim, or that one owner claims twice (first == second).
struct CrossLink {
  StorageOwner first;   // the lesser of the two (header, then nodes, then files; each by value)
  StorageOwner second;
  /// The first range they share, [start, end).
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  /// The bytes they share in all, and in how many ranges.
  std::uint64_t bytes = 0;
  std::uint64_t ranges = 0;

  /// The owner the cross-link is reported against: a file where one is involved (the second one
  /// when both are files), else the second owner.
  [[nodiscard]] const StorageOwner& subject() const {
    if (second.kind == StorageOwner::Kind::File) return second;
    if (first.kind == StorageOwner::Kind::File) return first;
    return second;
  }

  friend bool operator==(const CrossLink&, const CrossLink&) = default;
};

/// The byte ranges the archive's items claim, and the cross-links among them.
class StorageMap {
 public:
  /// A map of an archive of `archive_length` bytes: the header owns the leading bytes (the zero
  /// filler and the header itself, or as many of them as the archive holds).
  explicit StorageMap(std::uint64_t archive_length);

  /// Records that `owner` uses the bytes [start, end). A claim that starts where the same owner's
  /// previous claim ended extends that claim (a chain running on contiguously is one range).
  void claim(std::uint64_t start, std::uint64_t end, StorageOwner owner);

  /// Every pair of owners sharing bytes, once per pair, in the order of the first bytes they share.
  /// The claims are swept by start: each one is compared with the claim seen so far that reaches
  /// furthest, so a claim overlapping only a shorter earlier claim is not paired with it. Empty
  /// claims share nothing.
  [[nodiscard]] std::vector<CrossLink> cross_links() const;

 private:
  struct Range {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    StorageOwner owner;
  };
  std::vector<Range> ranges_;
};

}  // namespace fenwhistle_dat::detail
