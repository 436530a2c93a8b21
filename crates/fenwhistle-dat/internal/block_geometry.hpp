#pragma once

// How an item's bytes spread over blocks: each block of an archive starts with the 4-byte position
// of the next and carries block_size - 4 bytes of the item. The reader walks chains by this, the
// writer lays them out by it.

#include <cstdint>

#include "fenwhistle_dat/format.hpp"

namespace fenwhistle_dat::detail {

/// Bytes of the item one block carries: block_size - 4, or 0 when the block size leaves no room.
[[nodiscard]] constexpr std::uint32_t block_payload(std::uint32_t block_size) {
  return block_size > format::kBlockLinkSize ? block_size - format::kBlockLinkSize : 0;
}

/// Blocks that an item of `size` bytes takes when every block carries `payload` (> 0) bytes.
[[nodiscard]] constexpr std::uint64_t blocks_for(std::uint64_t payload, std::uint64_t size) {
  return (size + payload - 1) / payload;
}

}  // namespace fenwhistle_dat::detail
