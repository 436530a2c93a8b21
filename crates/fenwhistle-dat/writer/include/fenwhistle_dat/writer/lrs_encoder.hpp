#pragma once

// The LRS encoder of compressed archive files, the inverse of decompress_lrs (fenwhistle_dat/lrs.hpp).

#include <cstddef>
#include <span>

#include "fenwhistle_dat/bytes.hpp"
#include "fenwhistle_dat/writer/export.hpp"

namespace fenwhistle_dat {

/// LRS-compresses `data` (greedy longest match over the 4095-byte window); decompress_lrs restores
/// it exactly. The output starts with the 4-byte little-endian size of `data`.
[[nodiscard]] FENWHISTLE_DAT_WRITER_EXPORT Bytes compress_lrs(std::span<const std::byte> data);

}  // namespace fenwhistle_dat
