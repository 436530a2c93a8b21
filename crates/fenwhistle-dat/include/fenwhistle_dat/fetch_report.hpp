#pragma once

// What a fetch met that an intact archive never shows. The bytes a fetch returns and its errors do
// not depend on whether a report is asked for.

#include <cstdint>
#include <string>

namespace fenwhistle_dat {

/// Damage a DatDatabase::get_file noticed while fetching one file.
struct FetchReport {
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

  /// True when any of the above was met.
  [[nodiscard]] bool damaged() const { return missing_at_chain_end != 0 || links_loop || short_decode; }

  /// One line in plain words, e.g. "its block chain ends with 3000 bytes still missing (read on
  /// from the last block); its compressed data decodes to 120 of the 4096 bytes it declares"; empty
  /// when nothing was met.
  [[nodiscard]] std::string describe() const;

  friend bool operator==(const FetchReport&, const FetchReport&) = default;
};

}  // namespace fenwhistle_dat
