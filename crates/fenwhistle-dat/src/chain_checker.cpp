// Following chains for verify: the problems a reader would meet, as findings, and the bytes used.

#include "chain_checker.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/reader.hpp"

namespace fenwhistle_dat::detail {

using std::to_string;

// Callers must keep `position + n` within the archive: `length_ - position` would wrap for a later
// position, and the cap could otherwise drop the fetch below `n`. The returned pointer leads into
// the window or into `scratch_`, so it holds only until the next call.
std::expected<const std::byte*, IoError> ChainChecker::Window::view(std::uint64_t position, std::size_t n,
                                                                    std::uint64_t hint) {
  if (const std::byte* held = window_.find(position, n)) return held;
  // A position inside the window or right at its end counts as sequential and fetches up to 1 MiB
  // whatever the hint; after a jump the hint decides, raised to `n` if smaller.
  std::uint64_t fetch = window_.continues(position) ? kSize : std::clamp<std::uint64_t>(hint, n, kSize);
  fetch = std::min(fetch, length_ - position);
  if (const std::byte* filled = window_.fill(position, n, static_cast<std::size_t>(fetch))) return filled;
  // The window's read ended short: read the bytes again exactly, for the error that stopped it.
  scratch_.resize(n);
  if (auto read = read_exact_at(fd_, scratch_, position); !read) return std::unexpected(std::move(read.error()));
  return scratch_.data();
}

// Only the starting position is judged here, and `length_` itself is already out of range. Whether
// the first block fits is left to read().
bool ChainChecker::start_in_range(std::uint32_t offset, const ChainSubject& who, const char* what) {
  if (offset >= kLeadingBytes && offset < length_) return true;
  add(FindingKind::OffsetOutOfRange, who,
      std::string(what) + " " + to_string(offset) +
          (offset < kLeadingBytes ? " lies inside the " + to_string(kLeadingBytes) + " leading bytes (zero filler and header)"
                                  : " lies past the end of the archive (" + to_string(length_) + " bytes)"));
  return false;
}

bool ChainChecker::read(std::uint32_t offset, std::uint32_t size, StorageOwner owner, const ChainSubject& who,
                        Bytes* out) {
  if (out != nullptr) out->clear();
  if (size > length_) {
    // Readers refuse such a size before reading; a chain looping within the archive could
    // otherwise be followed for billions of blocks.
    add(FindingKind::ChainPastEnd, who,
        "its size of " + to_string(size) + " bytes is more than the whole archive (" + to_string(length_) + " bytes)");
    return false;
  }
  // The walk ends even on looping links: each followed link has used up at least one payload byte,
  // and a block without payload that links on gives NoRoom.
  ChainWalk walk(block_size_, offset, size);
  while (walk.remaining() > 0) {
    const std::uint64_t current = walk.block();
    const std::uint32_t chunk = walk.chunk();
    const std::uint64_t block_end = walk.payload_end();
    // Only the bytes the block supplies must fit, so a last block may be cut short by the
    // archive's end. This check also keeps the position valid for view().
    if (block_end > length_) {
      add(FindingKind::ChainPastEnd, who,
          "the block at offset " + to_string(current) + " runs past the end of the archive (" + to_string(length_) +
              " bytes) with " + to_string(walk.remaining()) + " of " + to_string(size) + " bytes still to read");
      return false;
    }
    std::uint32_t next = 0;
    if (format::kBlockLinkSize + std::uint64_t{chunk} <= Window::kSize) {
      // The hint spans the blocks still needed if they lie together: with 1024-byte blocks (1020
      // of payload) and 3000 bytes left, 3 blocks or 3072 bytes.
      const std::uint64_t blocks_left = walk.payload() == 0 ? 1 : blocks_for(walk.payload(), walk.remaining());
      auto block = window_.view(current, format::kBlockLinkSize + chunk, blocks_left * block_size_);
      if (!block) return read_failed(who, block.error());
      next = load_u32(*block);
      if (out != nullptr) out->insert(out->end(), *block + format::kBlockLinkSize, *block + format::kBlockLinkSize + chunk);
    } else {
      auto link = window_.view(current, format::kBlockLinkSize, format::kBlockLinkSize);
      if (!link) return read_failed(who, link.error());
      next = load_u32(*link);
      // A block too large for the window has its payload read straight into `out`; with no `out`
      // it is only counted and claimed.
      if (out != nullptr && !append_at(*out, current + format::kBlockLinkSize, chunk, who)) return false;
    }
    bytes_read_ += chunk;
    // The claim covers the link and the supplied bytes, not the unused tail of a last block.
    storage_.claim(current, block_end, owner);
    switch (walk.take(next)) {
      case ChainWalk::Step::Next: continue;
      case ChainWalk::Step::End: return true;  // the last block's link is not followed
      case ChainWalk::Step::NoRoom:
        add(FindingKind::ChainBlockSize, who,
            "the block at offset " + to_string(current) + " links to offset " + to_string(next) + ", but block size " +
                to_string(block_size_) + " leaves no room for data");
        return false;
      case ChainWalk::Step::Rest: {
        // Readers take the missing bytes from right after this block's payload.
        const std::uint32_t remaining = walk.remaining();
        if (block_end + remaining > length_) {
          add(FindingKind::ChainPastEnd, who,
              "the chain ends at the block at offset " + to_string(current) + " with " + to_string(remaining) +
                  " bytes missing, and the archive ends before them");
          return false;
        }
        // This is reported, yet the read goes on and can return true. For 1500 bytes in 1024-byte
        // blocks, a lone block at 4096 ends at 5120, and the missing 480 bytes come from 5120 to
        // 5600.
        add(FindingKind::ChainShort, who,
            "the chain ends at the block at offset " + to_string(current) + " with " + to_string(remaining) + " of " +
                to_string(size) + " bytes missing; readers take them from offsets " + to_string(block_end) + " to " +
                to_string(block_end + remaining));
        if (out != nullptr && !append_at(*out, block_end, remaining, who)) return false;
        bytes_read_ += remaining;
        storage_.claim(block_end, block_end + remaining, owner);
        return true;
      }
    }
  }
  // Reached only when `size` is 0; nothing is read or claimed then.
  return true;
}

void ChainChecker::add(FindingKind kind, const ChainSubject& who, std::string message) {
  findings_.push_back(Finding{kind, Severity::Error, who.id, who.node, std::move(message), {}});
}

// `out` is extended before the read, so after a failure it still has the `n` added bytes and its
// content must not be used.
bool ChainChecker::append_at(Bytes& out, std::uint64_t position, std::uint32_t n, const ChainSubject& who) {
  const std::size_t at = out.size();
  out.resize(at + n);
  if (auto read = read_exact_at(file_.fd(), std::span(out).subspan(at, n), position); !read) {
    return read_failed(who, read.error());
  }
  return true;
}

// Returns false in every case, so that callers can report and leave in one statement.
bool ChainChecker::read_failed(const ChainSubject& who, const IoError& error) {
  add(FindingKind::ReadError, who, "reading its chain failed: " + to_string(error));
  return false;
}

}  // namespace fenwhistle_dat::detail
