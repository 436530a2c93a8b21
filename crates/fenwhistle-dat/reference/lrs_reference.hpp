#pragma once

// A plain, byte-by-byte LRS decoder: the reference the library's decoder is compared with by the
// tests and the fuzzers, and the literal baseline the benchmarks measure it against. It favours
// being obviously right over being fast. Not installed.

#include <cstddef>
#include <span>

#include "fenwhistle_dat/bytes.hpp"

namespace fenwhistle_dat::reference {

/// Decodes stored LRS bytes (4-byte little-endian output size, then the token stream) exactly as
/// the format describes it, one byte appended at a time; input shorter than 4 bytes comes back
/// unchanged.
[[nodiscard]] Bytes decompress_lrs(std::span<const std::byte> input);

}  // namespace fenwhistle_dat::reference
