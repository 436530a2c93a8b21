// Block chains: the Corruption of a block without room for data, and the read window.

#include "block_chain.hpp"

#include <span>
#include <string>

namespace fenwhistle_dat::detail {

DatError no_room_for_data(std::uint32_t block_size, std::uint64_t block, std::uint32_t link) {
  return DatError(dat_error::Corruption{"block size " + std::to_string(block_size) +
                                        " leaves no room for data, but the block at offset " + std::to_string(block) +
                                        " links to offset " + std::to_string(link)});
}

const std::byte* BlockWindow::fill(std::uint64_t position, std::size_t need, std::size_t fetch) {
  fetch = std::min(fetch, capacity_);
  // Sized by the largest fetch so far: a small chain's read costs a small allocation, which the
  // allocator keeps at hand, where the whole capacity would go back to the system after each read.
  if (allocated_ < fetch) {
    buffer_.reset(new std::byte[fetch]);
    allocated_ = fetch;
  }
  start_ = position;
  length_ = source_.read_up_to_at(std::span(buffer_.get(), fetch), position);
  return length_ >= need ? buffer_.get() : nullptr;
}

}  // namespace fenwhistle_dat::detail
