#pragma once

// A plain, byte-by-byte LRS decoder kept beside the fuzz targets as the reference the library's
// decoder is compared with. It favours being obviously right over being fast.

#include <span>

#include "fenwhistle_dat/reader.hpp"

namespace fenwhistle_dat::fuzz {

/// Decodes stored LRS bytes (4-byte little-endian output size, then the token stream) exactly as
/// the format describes it; input shorter than 4 bytes comes back unchanged.
Bytes reference_decompress_lrs(std::span<const std::byte> input);

}  // namespace fenwhistle_dat::fuzz
