#pragma once

// Deterministic data of four kinds, the inputs of the decompression benchmarks.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fenwhistle_dat/bytes.hpp"
#include "fenwhistle_dat/writer/splitmix64.hpp"

namespace fenwhistle_bench {

enum class Content {
  /// Words of a Zipf-like vocabulary with punctuation and line breaks.
  Text,
  /// Little-endian game-like records: counters, flags, quantised floats, short names.
  Records,
  /// Runs of one byte value and short repeated patterns, hundreds to thousands of bytes long.
  LongRuns,
  /// Uniform pseudo-random bytes (incompressible).
  Random,
};

inline constexpr Content kAllContents[] = {Content::Text, Content::Records, Content::LongRuns, Content::Random};

/// Short lower-case name used in benchmark names: text, records, runs, random.
std::string_view content_name(Content kind);

/// `size` bytes of the given kind; the same arguments always give the same bytes.
fenwhistle_dat::Bytes make_content(Content kind, std::size_t size, std::uint64_t seed = 1);

/// The project's generator with the one draw the inputs need.
class Prng {
 public:
  explicit Prng(std::uint64_t seed) : bits_(seed) {}
  std::uint64_t next() { return bits_.next(); }
  /// Uniform in [0, bound) for bound > 0.
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>((next() >> 32) % bound); }

 private:
  fenwhistle_dat::SplitMix64 bits_;
};

}  // namespace fenwhistle_bench
