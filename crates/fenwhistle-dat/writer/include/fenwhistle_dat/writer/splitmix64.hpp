#pragma once

// The project's one pseudo-random generator: splitmix64, small, fast and fully determined by its
// seed, so sample archives, scattered block placements and benchmark inputs repeat exactly.

#include <cstdint>
#include "fenwhistle_dat/writer/export.hpp"

namespace fenwhistle_dat {

class FENWHISTLE_DAT_WRITER_EXPORT SplitMix64 {
 public:
  explicit constexpr SplitMix64(std::uint64_t seed) : state_(seed) {}

  /// The next 64 pseudo-random bits.
  [[nodiscard]] constexpr std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

}  // namespace fenwhistle_dat
