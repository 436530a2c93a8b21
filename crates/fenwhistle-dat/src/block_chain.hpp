#pragma once

// Block chains. A stored item (a file's bytes, a directory node) is a chain of fixed-size blocks:
// each block begins with the 4-byte position of the next block (0 ends the chain) and carries up to
// block_size - 4 bytes of the item. The link of the block that supplies the item's last bytes is
// not followed. A chain that ends (link 0) before the item is complete supplies the missing bytes
// from right after its last payload, contiguously.
//
// ChainWalk is that rule, with no I/O; every reader of chains (fetching, the directory walk, the
// seekable view, verify) steps through it and differs only in how it reads each block's link.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <iterator>
#include <map>
#include <span>
#include <vector>

#include "fenwhistle_dat/archive_source.hpp"
#include "fenwhistle_dat/byte_range.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/fetch_report.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/io_error.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "block_geometry.hpp"
#include "propagate.hpp"

namespace fenwhistle_dat::detail {

/// The Corruption of a block that links on when the block size leaves no room for data.
[[nodiscard]] DatError no_room_for_data(std::uint32_t block_size, std::uint64_t block, std::uint32_t link);

/// One chain's walk, link by link: which block comes next, how many of the item's bytes it
/// supplies, and how the chain ends. The caller reads the link of block() and hands it to take().
class ChainWalk {
 public:
  enum class Step : std::uint8_t {
    Next,    // go on with block()
    End,     // every byte has been supplied
    Rest,    // link 0 with remaining() bytes missing: they lie contiguously from rest_position()
    NoRoom,  // the block links on but the block size leaves no room for data: the walk cannot go on
  };

  ChainWalk(std::uint32_t block_size, std::uint64_t offset, std::uint32_t size)
      : payload_(block_payload(block_size)), block_(offset), remaining_(size) {}

  /// The position of the current block (64-bit: a payload after 0xFFFFFFFC lies past 4 GiB).
  [[nodiscard]] std::uint64_t block() const { return block_; }
  /// Bytes of the item the current block supplies.
  [[nodiscard]] std::uint32_t chunk() const { return std::min(remaining_, payload_); }
  /// Where the current block's payload ends.
  [[nodiscard]] std::uint64_t payload_end() const { return block_ + format::kBlockLinkSize + chunk(); }
  /// Bytes of the item not yet supplied (before take(): the current block's chunk included).
  [[nodiscard]] std::uint32_t remaining() const { return remaining_; }
  [[nodiscard]] std::uint32_t payload() const { return payload_; }
  /// After Rest: where the missing bytes begin (right after the last block's payload).
  [[nodiscard]] std::uint64_t rest_position() const { return rest_position_; }

  /// Takes the current block's chunk, whose block holds `link`, and says what follows.
  Step take(std::uint32_t link) {
    const std::uint64_t end = payload_end();
    remaining_ -= chunk();
    if (link == 0) {
      if (remaining_ == 0) return Step::End;
      rest_position_ = end;
      return Step::Rest;
    }
    if (remaining_ == 0) return Step::End;
    if (payload_ == 0) return Step::NoRoom;
    block_ = link;
    return Step::Next;
  }

 private:
  std::uint32_t payload_;
  std::uint64_t block_;
  std::uint32_t remaining_;
  std::uint64_t rest_position_ = 0;
};

using format::kLeadingBytes;

/// Notes in `report` (when given) what a chain shows that an intact chain never does: a block in
/// the leading bytes, in a directory node (`nodes`, sorted and disjoint) or at or past the end, a
/// read past the end, a block position met again (a loop) or a block overlapping bytes the chain
/// already read, and an early end when the rest read on after the last block is more than one
/// block's payload. With `claimed`, also appends every block's range there (the directory walk
/// keeps where its nodes lie). Without either it does nothing.
class ChainTracer {
 public:
  ChainTracer(FetchReport* report, std::uint32_t block_size, std::uint64_t archive_length,
              std::span<const ByteRange> nodes = {}, std::vector<ByteRange>* claimed = nullptr)
      : report_(report), block_size_(block_size), archive_length_(archive_length), nodes_(nodes), claimed_(claimed) {}

  /// The current block of `walk`, before its bytes are read.
  void block(const ChainWalk& walk) {
    if (report_ == nullptr && claimed_ == nullptr) return;
    const std::uint64_t start = walk.block();
    const std::uint64_t end = walk.payload_end();
    if (claimed_ != nullptr) claimed_->push_back(ByteRange{start, end});
    if (report_ == nullptr) return;
    if (start < kLeadingBytes && !report_->leading_bytes_at) report_->leading_bytes_at = start;
    if (start >= archive_length_) {
      if (!report_->past_end_at) report_->past_end_at = start;
      return;
    }
    if (end > archive_length_) report_->read_past_end = true;
    if (!report_->node_at && overlaps_node(start, end)) report_->node_at = start;
    note_read(start, end);
  }

  /// The chain ended (link 0) with walk.remaining() bytes missing, read on from rest_position().
  void rest(const ChainWalk& walk) {
    if (report_ == nullptr) return;
    if (walk.remaining() > walk.payload()) report_->missing_at_chain_end = walk.remaining();
    const std::uint64_t at = walk.rest_position();
    if (at > archive_length_ || walk.remaining() > archive_length_ - at) report_->read_past_end = true;
  }

 private:
  [[nodiscard]] bool overlaps_node(std::uint64_t start, std::uint64_t end) const {
    // The first node range ending after `start`; it overlaps when it begins before `end`.
    const auto it = std::upper_bound(nodes_.begin(), nodes_.end(), start,
                                     [](std::uint64_t s, const ByteRange& r) { return s < r.end; });
    return it != nodes_.end() && it->start < end;
  }

  /// Records [start, end) as read; a block that overlaps what was read before is a loop when it
  /// starts where an earlier block did, else a link back into the chain's own bytes. Blocks that
  /// follow one another share one range, whose blocks then start every block_size bytes.
  void note_read(std::uint64_t start, std::uint64_t end) {
    auto next = read_.upper_bound(start);
    if (next != read_.begin()) {
      const auto prev = std::prev(next);
      if (prev->second > start) {
        if (block_size_ != 0 && (start - prev->first) % block_size_ == 0) {
          report_->links_loop = true;
        } else if (!report_->reread_at) {
          report_->reread_at = start;
        }
        return;
      }
      if (prev->second == start && block_size_ != 0 && (start - prev->first) % block_size_ == 0 &&
          (next == read_.end() || next->first >= end)) {
        prev->second = end;
        return;
      }
    }
    if (next != read_.end() && next->first < end) {
      if (!report_->reread_at) report_->reread_at = start;
      return;
    }
    read_.emplace_hint(next, start, end);
  }

  FetchReport* report_;
  std::uint32_t block_size_;
  std::uint64_t archive_length_;
  std::span<const ByteRange> nodes_;
  std::vector<ByteRange>* claimed_;
  /// What the chain has read: start -> end, disjoint.
  std::map<std::uint64_t, std::uint64_t> read_;
};

/// A window of the archive: one read fetches a run of bytes, and later reads inside it are served
/// from the window.
class BlockWindow {
 public:
  BlockWindow(ArchiveSource source, std::size_t capacity) : source_(source), capacity_(capacity) {}

  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  /// The `need` bytes at `position` when the window holds them all, else nullptr.
  [[nodiscard]] const std::byte* find(std::uint64_t position, std::size_t need) const {
    if (position >= start_ && position - start_ <= length_ && need <= length_ - (position - start_)) {
      return buffer_.get() + (position - start_);
    }
    return nullptr;
  }
  /// True when `position` lies in the window or right after its end.
  [[nodiscard]] bool continues(std::uint64_t position) const {
    return position >= start_ && position - start_ <= length_;
  }
  /// Refills the window with up to `fetch` (at most capacity()) bytes from `position`, fewer at the
  /// end of the file or on a failed read; the first `need` of them, or nullptr when fewer came in.
  const std::byte* fill(std::uint64_t position, std::size_t need, std::size_t fetch);

 private:
  ArchiveSource source_;
  std::size_t capacity_;
  std::unique_ptr<std::byte[]> buffer_;
  std::size_t allocated_ = 0;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
};

/// How far to read ahead of a block: a few blocks at a chain's start, none after a jump, doubling
/// (plus one) with every contiguous link, never past what the chain still needs.
class ReadAhead {
 public:
  ReadAhead(std::uint32_t block_size, std::uint64_t limit) : block_size_(block_size), limit_(limit) {}
  /// Bytes worth fetching for the current block of `walk`.
  [[nodiscard]] std::uint64_t bytes(const ChainWalk& walk) const {
    // A block size of 4 or less carries no payload: such a chain is read block by block.
    const std::uint64_t blocks_left = walk.payload() == 0 ? 1 : blocks_for(walk.payload(), walk.remaining());
    return std::min(blocks_left, streak_ + 1) * block_size_;
  }
  /// Notes that the chain goes on from `from` to `to`.
  void link(std::uint64_t from, std::uint64_t to) {
    streak_ = to == from + block_size_ ? std::min<std::uint64_t>(streak_ * 2 + 1, limit_) : 0;
  }

 private:
  /// A chain's first read covers 8 blocks if the chain is that long: little waste when it turns
  /// out to be scattered, and the run doubles from there when it is not.
  static constexpr std::uint64_t kFirstStreak = 7;
  std::uint32_t block_size_;
  std::uint64_t limit_;
  std::uint64_t streak_ = kFirstStreak;
};

/// Reads the `size` bytes of the chain at `offset` into `out` block by block: each block costs one
/// vectored positional read, its link and its payload landing together, the payload straight in
/// `out`; a last block (link 0) supplies the rest with one more read. This is the exact path:
/// ChainReader falls back to it wherever its window cannot serve a block, so every short read and
/// every system error comes out of this one place. `walk` may already have been advanced (by an
/// earlier part of the same read); `tracer` goes on with the same chain.
template <class Sink>
std::expected<void, DatError> read_chain_blockwise(ArchiveSource source, std::uint32_t block_size, std::uint64_t archive_length,
                                                   ChainWalk walk, Sink& out, ChainTracer& tracer) {
  std::array<std::byte, format::kBlockLinkSize> link{};
  while (walk.remaining() > 0) {
    tracer.block(walk);
    FENWHISTLE_TRY_VOID(source.read_exact_at_vectored(link, out.grow(walk.chunk()), walk.block()));
    const std::uint64_t block = walk.block();
    switch (walk.take(detail::load_u32(link.data()))) {
      case ChainWalk::Step::Next: continue;
      case ChainWalk::Step::End: return {};
      case ChainWalk::Step::NoRoom: return std::unexpected(no_room_for_data(block_size, block, detail::load_u32(link.data())));
      case ChainWalk::Step::Rest: {
        tracer.rest(walk);
        const std::uint64_t at = walk.rest_position();
        const std::uint64_t left_in_file = archive_length > at ? archive_length - at : 0;
        if (walk.remaining() > left_in_file) return std::unexpected(DatError(IoError::unexpected_eof()));
        FENWHISTLE_TRY_VOID(source.read_exact_at(out.grow(walk.remaining()), at));
        return {};
      }
    }
  }
  return {};
}

/// Reads block chains through a window of the file: one positional read fetches a run of bytes
/// that covers the blocks the chain would occupy if it went on contiguously (and, across chains,
/// what follows), and every block found inside the window is taken from memory. The links decide
/// what is used, exactly as a block-by-block read would; the window only changes how many system
/// calls fetch the bytes. A block the window cannot hold, a read that ends short and any system
/// error go to read_chain_blockwise, which gives the same bytes and the same errors.
class ChainReader {
 public:
  /// The window's size: a run of 1 KiB blocks this long costs about as much to copy as one
  /// system call, and it fits the second-level cache.
  static constexpr std::size_t kWindowBytes = 64 * 1024;
  /// The most one chain's own contiguous run fetches at once: a long file stored in one run costs
  /// one system call per 256 KiB rather than per 64 KiB (the calls were a third of a 4 MiB read),
  /// and the window still fits the second-level cache.
  static constexpr std::size_t kRunBytes = 256 * 1024;

  /// `read_ahead_across_chains`: keep reading past a chain's own blocks while that pays off (the
  /// directory walk, whose nodes often lie together); otherwise read only what a chain may use.
  ChainReader(ArchiveSource source, std::uint32_t block_size, std::uint64_t archive_length,
              bool read_ahead_across_chains)
      : source_(source), block_size_(block_size), archive_length_(archive_length), across_(read_ahead_across_chains),
        window_(source, kRunBytes) {}

  /// Reads the `size` bytes of the chain at `offset` into `out` (its earlier content dropped).
  template <class Sink>
  std::expected<void, DatError> read(std::uint32_t offset, std::uint32_t size, Sink& out) {
    ChainTracer tracer(nullptr, block_size_, archive_length_);
    return read(offset, size, out, tracer);
  }

  /// read() telling `tracer` what the chain meets.
  template <class Sink>
  std::expected<void, DatError> read(std::uint32_t offset, std::uint32_t size, Sink& out, ChainTracer& tracer) {
    out.clear();
    if (size == 0) return {};
    const std::uint64_t first_payload = std::uint64_t{offset} + format::kBlockLinkSize;
    const std::uint64_t room = archive_length_ > first_payload ? archive_length_ - first_payload : 0;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, room)));
    ChainWalk walk(block_size_, offset, size);
    if (block_size_ <= format::kBlockLinkSize || block_size_ > kWindowBytes) {
      return read_chain_blockwise(source_, block_size_, archive_length_, walk, out, tracer);
    }
    ReadAhead ahead(block_size_, kWindowBytes);
    while (true) {
      const std::size_t need = format::kBlockLinkSize + walk.chunk();
      const std::byte* block = window(walk.block(), need, fetch(walk.block(), ahead.bytes(walk), need), walk.block() == offset);
      if (block == nullptr) return read_chain_blockwise(source_, block_size_, archive_length_, walk, out, tracer);
      tracer.block(walk);
      out.append(block + format::kBlockLinkSize, walk.chunk());
      const std::uint64_t from = walk.block();
      switch (walk.take(detail::load_u32(block))) {
        case ChainWalk::Step::Next: ahead.link(from, walk.block()); continue;
        case ChainWalk::Step::End: return {};
        case ChainWalk::Step::NoRoom: return std::unexpected(no_room_for_data(block_size_, from, detail::load_u32(block)));
        case ChainWalk::Step::Rest: {
          tracer.rest(walk);
          const std::uint64_t at = walk.rest_position();
          const std::uint64_t left_in_file = archive_length_ > at ? archive_length_ - at : 0;
          if (walk.remaining() > left_in_file) return std::unexpected(DatError(IoError::unexpected_eof()));
          FENWHISTLE_TRY_VOID(source_.read_exact_at(out.grow(walk.remaining()), at));
          return {};
        }
      }
    }
  }

 private:
  /// Bytes to fetch for a block at `position` that is not in the window, none past the archive's end.
  [[nodiscard]] std::size_t fetch(std::uint64_t position, std::uint64_t chain_bytes, std::size_t need) const {
    std::uint64_t bytes = chain_bytes;
    if (across_ && (window_paid_off_ || served_other_chain_)) bytes = kWindowBytes;
    const std::uint64_t left_in_archive = archive_length_ - std::min(position, archive_length_);
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(std::min(bytes, left_in_archive), need, kRunBytes));
  }

  /// A view of the `need` bytes at `position`, from the window or after refilling it with up to `fetch` bytes from
  /// `position`; nullptr when they cannot all be read that way. `chain_start`: the block is its chain's first.
  const std::byte* window(std::uint64_t position, std::size_t need, std::size_t fetch, bool chain_start) {
    if (const std::byte* held = window_.find(position, need)) {
      served_other_chain_ = served_other_chain_ || chain_start;
      return held;
    }
    // Reading ahead across chains pays off while windows go on serving chains they did not start.
    window_paid_off_ = served_other_chain_;
    served_other_chain_ = false;
    return window_.fill(position, need, fetch);
  }

  ArchiveSource source_;
  std::uint32_t block_size_;
  std::uint64_t archive_length_;
  bool across_;
  BlockWindow window_;
  bool served_other_chain_ = false;
  bool window_paid_off_ = true;
};

}  // namespace fenwhistle_dat::detail
