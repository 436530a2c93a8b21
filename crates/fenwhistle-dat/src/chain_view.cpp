// The seekable view of one stored item: the chain's blocks are indexed once, as runs of blocks that
// follow one another in the file, and a range of the item is then read run by run.

#include "fenwhistle_dat/chain_view.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "fenwhistle_dat/archive_file.hpp"
#include "block_chain.hpp"
#include "propagate.hpp"

namespace fenwhistle_dat {
namespace {

using detail::ChainWalk;

DatError short_read() { return DatError(IoError::unexpected_eof()); }

/// Reads the link of the block at `position` (inside the archive), through `window` when the block
/// size allows, reading ahead `ahead` bytes.
std::expected<std::uint32_t, DatError> read_link(ArchiveSource source, detail::BlockWindow* window, std::uint64_t position,
                                                 std::uint64_t ahead, std::uint64_t archive_length) {
  if (window != nullptr) {
    const std::byte* link = window->find(position, format::kBlockLinkSize);
    if (link == nullptr) {
      const std::uint64_t fetch = std::clamp<std::uint64_t>(std::min(ahead, archive_length - position),
                                                            format::kBlockLinkSize, window->capacity());
      link = window->fill(position, format::kBlockLinkSize, static_cast<std::size_t>(fetch));
    }
    if (link != nullptr) return detail::load_u32(link);
  }
  std::array<std::byte, format::kBlockLinkSize> link{};
  FENWHISTLE_TRY_VOID(source.read_exact_at(link, position));
  return detail::load_u32(link.data());
}

}  // namespace

std::expected<ChainView, DatError> ChainView::open(const DatDatabase& db, std::uint32_t offset, std::uint32_t size,
                                                   FetchReport* report) {
  const std::uint64_t length = db.archive_length();
  const std::uint32_t block_size = db.header().block_size;
  if (report != nullptr) *report = FetchReport{};
  ChainView view(db.source(), block_size, size);
  view.rest_start_ = size;
  if (size == 0) return view;
  // The size rule of read_file_data: no honest chain supplies more bytes than the archive holds.
  if (size > length) {
    if (report != nullptr) report->read_past_end = true;
    return std::unexpected(short_read());
  }
  detail::ChainTracer tracer(report, block_size, length, db.node_ranges());

  ChainWalk walk(block_size, offset, size);
  const bool windowed = block_size > format::kBlockLinkSize && block_size <= detail::ChainReader::kWindowBytes;
  detail::BlockWindow window(view.source_, detail::ChainReader::kWindowBytes);
  detail::ReadAhead ahead(block_size, detail::ChainReader::kWindowBytes);
  std::uint32_t block_number = 0;  // among the blocks that carry payload
  while (true) {
    tracer.block(walk);
    // The block and the payload it supplies must lie in the archive, as a read of them would find.
    if (walk.payload_end() > length) return std::unexpected(short_read());
    FENWHISTLE_TRY(link, read_link(view.source_, windowed ? &window : nullptr, walk.block(), ahead.bytes(walk), length));
    if (walk.chunk() > 0) {
      const std::uint64_t position = walk.block();
      if (view.runs_.empty() ||
          position != view.runs_.back().position + std::uint64_t{block_number - view.runs_.back().first_block} * block_size) {
        view.runs_.push_back(Run{block_number, static_cast<std::uint32_t>(position)});
      }
      ++block_number;
    }
    const std::uint64_t from = walk.block();
    switch (walk.take(link)) {
      case ChainWalk::Step::Next: ahead.link(from, walk.block()); continue;
      case ChainWalk::Step::End: return view;
      case ChainWalk::Step::NoRoom: return std::unexpected(detail::no_room_for_data(block_size, from, link));
      case ChainWalk::Step::Rest: {
        tracer.rest(walk);
        const std::uint64_t at = walk.rest_position();
        const std::uint64_t left_in_file = length > at ? length - at : 0;
        if (walk.remaining() > left_in_file) return std::unexpected(short_read());
        view.rest_start_ = size - walk.remaining();
        view.rest_position_ = at;
        return view;
      }
    }
  }
}

std::expected<void, DatError> ChainView::read_at(std::uint64_t pos, std::span<std::byte> out) const {
  if (pos > size_ || out.size() > size_ - pos) {
    return std::unexpected(DatError(IoError::custom(
        IoErrorKind::InvalidInput, "a read of " + std::to_string(out.size()) + " bytes at " + std::to_string(pos) +
                                       " passes the end of the item (" + std::to_string(size_) + " bytes)")));
  }
  const std::uint64_t end = pos + out.size();
  if (pos < rest_start_) {
    const std::uint64_t linked_end = std::min<std::uint64_t>(end, rest_start_);
    FENWHISTLE_TRY_VOID(read_linked(pos, out.first(static_cast<std::size_t>(linked_end - pos))));
  }
  if (end > rest_start_) {
    const std::uint64_t from = std::max<std::uint64_t>(pos, rest_start_);
    FENWHISTLE_TRY_VOID(source_.read_exact_at(out.subspan(static_cast<std::size_t>(from - pos)),
                                      rest_position_ + (from - rest_start_)));
  }
  return {};
}

// Each run is read with one vectored read of the file bytes from the first wanted byte to the last:
// the payloads land in `out` with the links between them, the bytes that do not fit go to a small
// tail, and the links are then squeezed out by moving each payload back over them.
std::expected<void, DatError> ChainView::read_linked(std::uint64_t pos, std::span<std::byte> out) const {
  const std::uint64_t payload = detail::block_payload(block_size_);
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t q = pos + done;
    const std::uint64_t block = q / payload;
    const auto next_run = std::upper_bound(runs_.begin(), runs_.end(), block,
                                           [](std::uint64_t b, const Run& r) { return b < r.first_block; });
    const Run& run = *(next_run - 1);
    std::uint64_t n = out.size() - done;
    if (next_run != runs_.end()) n = std::min<std::uint64_t>(n, std::uint64_t{next_run->first_block} * payload - q);
    const std::uint64_t within = q % payload;
    const std::uint64_t links = (within + n - 1) / payload;  // block boundaries the range crosses
    const std::uint64_t start =
        run.position + (block - run.first_block) * block_size_ + format::kBlockLinkSize + within;

    const std::span<std::byte> head = out.subspan(done, static_cast<std::size_t>(n));
    std::array<std::byte, 256> small{};
    Bytes large;
    std::span<std::byte> tail(small.data(), static_cast<std::size_t>(links * format::kBlockLinkSize));
    if (tail.size() > small.size()) {
      large.resize(tail.size());
      tail = large;
    }
    FENWHISTLE_TRY_VOID(source_.read_exact_at_vectored(head, tail, start));
    // The bytes read are head then tail; segment i (i >= 1) of the item starts 4 * i bytes later
    // than where it belongs.
    auto copy = [&](std::uint64_t src, std::uint64_t dst, std::uint64_t len) {
      if (src < n) {
        const std::uint64_t in_head = std::min(len, n - src);
        std::memmove(head.data() + dst, head.data() + src, static_cast<std::size_t>(in_head));
        src += in_head;
        dst += in_head;
        len -= in_head;
      }
      if (len > 0) std::memcpy(head.data() + dst, tail.data() + (src - n), static_cast<std::size_t>(len));
    };
    const std::uint64_t first = std::min(n, payload - within);
    for (std::uint64_t i = 1, dst = first; i <= links; ++i, dst += payload) {
      copy(dst + i * format::kBlockLinkSize, dst, std::min(payload, n - dst));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace fenwhistle_dat
