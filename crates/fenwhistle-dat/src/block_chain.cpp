// Block chains: the Corruption of a block without room for data, and the read window.

#include "block_chain.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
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
  length_ = 0;
  start_ = position;
  while (length_ < fetch) {
    const ssize_t got = ::pread64(fd_, buffer_.get() + length_, fetch - length_, static_cast<off64_t>(position + length_));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length_ += static_cast<std::size_t>(got);
  }
  return length_ >= need ? buffer_.get() : nullptr;
}

}  // namespace fenwhistle_dat::detail
