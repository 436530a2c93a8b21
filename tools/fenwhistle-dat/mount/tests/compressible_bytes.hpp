#pragma once

// Content for the mount's fixtures: files that LRS compresses, yet differ byte by byte.

#include <cstddef>
#include <cstdint>

#include "fenwhistle_dat/bytes.hpp"
#include "fenwhistle_dat/writer/splitmix64.hpp"

namespace fenwhistle_dat::testing {

/// `size` bytes, the same for the same seed: runs of a repeated byte (which LRS compresses)
/// between stretches of noise.
inline Bytes compressible_bytes(std::uint64_t seed, std::size_t size) {
  SplitMix64 rng(seed);
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    const std::uint64_t r = rng.next();
    const std::size_t run = 1 + r % 40;
    const bool repeat = (r >> 8) % 2 == 0;
    for (std::size_t i = 0; i < run && out.size() < size; ++i) {
      out.push_back(static_cast<std::byte>(repeat ? r >> 16 : rng.next()));
    }
  }
  return out;
}

}  // namespace fenwhistle_dat::testing
