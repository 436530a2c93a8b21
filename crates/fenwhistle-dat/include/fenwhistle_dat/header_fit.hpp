#pragma once

// Whether an archive's header can describe the file it heads: what every surface that lists or
// reads the directory warns about, and verify reports.

#include <cstdint>
#include <string>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

/// One way the header does not fit its file.
struct FENWHISTLE_DAT_EXPORT HeaderMisfit {
  enum class Kind : std::uint8_t {
    /// The file is shorter than the header's file_size.
    Truncated,
    /// The file is longer than the header's file_size.
    Longer,
    /// The block size is 4 or less: no room for data after a block's link.
    BlockSizeNoRoom,
    /// The block size is larger than the whole file.
    BlockSizeTooLarge,
    /// The root directory node lies inside the 400 leading bytes (root_offset 0 means no directory).
    RootInLeadingBytes,
    /// The root directory node lies at or past the file's end.
    RootPastEnd,
  };
  Kind kind = Kind::Truncated;
  /// In plain words, e.g. "it is truncated: the header says 4096 bytes, the file has 4095".
  std::string message;

  /// False only for Longer: bytes after the length the header gives change nothing a reader finds.
  /// Every other misfit means the header cannot describe the file (verify names it as an error).
  [[nodiscard]] bool damaged() const { return kind != Kind::Longer; }

  friend bool operator==(const HeaderMisfit&, const HeaderMisfit&) = default;
};

/// Every way `header` does not fit a file of `length` bytes, in the order of Kind; empty when it fits.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::vector<HeaderMisfit> check_header_fit(const DatHeader& header, std::uint64_t length);

/// The misfits' messages joined with "; " (empty when none).
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::string describe_misfits(const std::vector<HeaderMisfit>& misfits);

}  // namespace fenwhistle_dat
