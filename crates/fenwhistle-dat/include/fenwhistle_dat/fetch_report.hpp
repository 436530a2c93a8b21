#pragma once

// What a fetch met that an intact archive never shows. The bytes a fetch returns and its errors do
// not depend on whether a report is asked for.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

/// Damage a DatDatabase::get_file noticed while fetching one file. A report is filled as far as the
/// fetch got: a fetch that fails still says what it met before it stopped.
struct FENWHISTLE_DAT_EXPORT FetchReport {
  /// Bytes still missing when the chain ended (link 0) more than one block's payload early; the
  /// fetch read them on contiguously after the last block. 0 when the chain did not end that way.
  std::uint32_t missing_at_chain_end = 0;
  /// The chain's links came back to a block position already met.
  bool links_loop = false;
  /// The compressed data decoded to fewer bytes than its first 4 bytes declare.
  bool short_decode = false;
  /// With short_decode: the length the data declares and the length it decoded to.
  std::uint32_t declared_size = 0;
  std::uint32_t decoded_size = 0;
  /// The first block (the entry's offset or a link) that lies inside the archive's 400 leading
  /// bytes, the zero filler and the header.
  std::optional<std::uint64_t> leading_bytes_at = std::nullopt;
  /// The first block (the entry's offset or a link) at or past the archive's end.
  std::optional<std::uint64_t> past_end_at = std::nullopt;
  /// A block or the bytes read on after the chain's last block run past the archive's end.
  bool read_past_end = false;
  /// The first block that overlaps bytes the chain has already read without starting where an
  /// earlier block did (a link back into the middle of the chain's own bytes).
  std::optional<std::uint64_t> reread_at = std::nullopt;
  /// The first block that overlaps a directory node's bytes.
  std::optional<std::uint64_t> node_at = std::nullopt;
  /// Stored bytes of compressed data left over once it decoded to its declared length. Not damage:
  /// padding after the data may be legitimate; verify names it as a warning.
  std::uint32_t trailing_bytes = 0;

  /// True when any damage above was met (trailing_bytes is not damage).
  [[nodiscard]] bool damaged() const {
    return missing_at_chain_end != 0 || links_loop || short_decode || leading_bytes_at || past_end_at ||
           read_past_end || reread_at || node_at;
  }

  /// One line in plain words, e.g. "its block chain ends with 3000 bytes still missing (read on
  /// from the last block); its compressed data decodes to 120 of the 4096 bytes it declares"; empty
  /// when no damage was met.
  [[nodiscard]] std::string describe() const;

  friend bool operator==(const FetchReport&, const FetchReport&) = default;
};

/// Writes describe(), or "no damage" when the report names none.
FENWHISTLE_DAT_EXPORT std::ostream& operator<<(std::ostream& out, const FetchReport& report);

}  // namespace fenwhistle_dat
