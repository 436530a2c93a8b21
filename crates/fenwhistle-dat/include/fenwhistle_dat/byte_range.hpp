#pragma once

// A run of an archive's bytes.

#include <cstdint>
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

/// The bytes [start, end) of an archive.
struct FENWHISTLE_DAT_EXPORT ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

}  // namespace fenwhistle_dat
