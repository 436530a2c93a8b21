/*
 * Builds archive images in memory, byte by byte, and opens them through the library. RawArchive
 * hands out runs of consecutive blocks with reserve(), and every later write to them ends in
 * put(), which grows the image when needed. Because a position is known before its data is
 * written, nodes can point at each other, even in a cycle: reserve first, then fill. The header
 * stays a separate struct until image() lays it over a copy, so its fields may change up to that
 * moment.
 */
#include "support/archive_builder.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/bytes.hpp"

namespace fenwhistle_dat::testing {

Bytes node_data(const RawNode& node) {
  LeBytes out;
  for (std::uint32_t b : node.branches) out.u32(b);
  // An explicit entry_count is written as it stands, so the count may disagree with the entries
  // that follow. Without one, 62 entries give a count of 62 although only 61 are written.
  out.u32(node.entry_count.value_or(static_cast<std::uint32_t>(node.entries.size())));
  const std::size_t written = std::min<std::size_t>(node.entries.size(), format::kMaxEntriesPerNode);
  for (std::size_t i = 0; i < written; ++i) {
    const DatFileEntry& e = node.entries[i];
    out.u32(e.bit_flags).u32(e.id).u32(e.offset).u32(e.size).u32(e.timestamp).u32(e.version);
  }
  // Capping the entries keeps out.size() within the node size, so this unsigned subtraction cannot
  // wrap. Two entries end at 252 + 2 * 24 = 300, leaving 1416 zeros.
  out.zeros(format::kNodeSize - out.size());
  return out.take();
}

DatFileEntry entry_for(std::uint32_t id, std::uint32_t salt) {
  // Id 5 with salt 0 gives flags 10, offset 0x10005, size 105 and timestamp 0x5EED0005. The mask
  // keeps the flags even and within one byte.
  return DatFileEntry{.bit_flags = (id * 2) & 0xFE, .id = id, .offset = 0x10000 + id, .size = 100 + (id % 97),
                      .timestamp = 0x5EED0000 + id + salt, .version = salt};
}

RawArchive::RawArchive(std::uint32_t block_size)
    : block_size_(block_size), image_(format::kHeaderOffset + format::kHeaderSize, std::byte{0}),
      next_block_(format::kHeaderOffset + format::kHeaderSize) {
  header_.block_size = block_size;
}

std::uint32_t RawArchive::reserve(std::uint32_t size) {
  const std::uint64_t payload = block_size_ - format::kBlockLinkSize;
  // Rounds up to whole blocks, and an empty item still gets one. With 1024-byte blocks and a
  // 4-byte link, 1020 bytes take one block and 1021 take two.
  const std::uint64_t blocks = std::max<std::uint64_t>(1, (size + payload - 1) / payload);
  const std::uint64_t pos = next_block_;
  next_block_ += blocks * block_size_;
  extend_to(next_block_);
  return static_cast<std::uint32_t>(pos);
}

void RawArchive::fill(std::uint32_t pos, std::span<const std::byte> data) {
  const std::size_t payload = block_size_ - format::kBlockLinkSize;
  std::uint64_t at = pos;
  std::size_t from = 0;
  // The body runs once even for empty data, which writes a single block with link 0. A short last
  // block is not padded, so bytes already behind it stay.
  do {
    const std::size_t n = std::min(payload, data.size() - from);
    const bool last = from + n == data.size();
    put_block(at, last ? 0 : static_cast<std::uint32_t>(at + block_size_), data.subspan(from, n));
    from += n;
    at += block_size_;
  } while (from < data.size());
}

std::uint32_t RawArchive::add(std::span<const std::byte> data) {
  const std::uint32_t pos = reserve(static_cast<std::uint32_t>(data.size()));
  fill(pos, data);
  return pos;
}

void RawArchive::put(std::uint64_t pos, std::span<const std::byte> data) {
  extend_to(pos + data.size());
  std::copy(data.begin(), data.end(), image_.begin() + static_cast<std::ptrdiff_t>(pos));
}

void RawArchive::put_u32(std::uint64_t pos, std::uint32_t value) { put(pos, LeBytes().u32(value).get()); }

void RawArchive::put_block(std::uint64_t pos, std::uint32_t link, std::span<const std::byte> payload) {
  put_u32(pos, link);
  put(pos + format::kBlockLinkSize, payload);
}

void RawArchive::extend_to(std::uint64_t size) {
  if (image_.size() < size) image_.resize(size, std::byte{0});
}

Bytes header_bytes(const DatHeader& h) {
  LeBytes out;
  out.u32(h.magic).u32(h.block_size).u32(h.file_size).u32(h.dataset).u32(h.subset).u32(h.free_head);
  out.u32(h.free_tail).u32(h.free_count).u32(h.root_offset).u32(h.new_lru).u32(h.old_lru).u32(h.use_lru);
  out.u32(h.master_map_id).u32(h.engine_version).u32(h.game_version);
  // The characters go out with no length before them. The 15 fields above take 60 bytes and
  // version_minor 4, which leaves 16 of the 80 for the string.
  for (std::uint8_t b : h.version_string) out.u8(b);
  out.u32(h.version_minor);
  return out.take();
}

Bytes RawArchive::image() const {
  // Whatever put() wrote inside the header's range is replaced in this copy, while image_ itself
  // stays unchanged.
  Bytes out = image_;
  const Bytes head = header_bytes(header_);
  std::copy(head.begin(), head.end(), out.begin() + static_cast<std::ptrdiff_t>(format::kHeaderOffset));
  return out;
}

std::filesystem::path RawArchive::write(const TempDir& dir, std::string_view name) const {
  return dir.write_file(name, image());
}

std::expected<DatDatabase, DatError> open_image(const TempDir& dir, std::span<const std::byte> image,
                                                std::string_view name) {
  return DatDatabase::open(dir.write_file(name, image));
}

std::uint32_t line_containing(const std::filesystem::path& path, std::string_view needle) {
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return 0;
  }
  std::string line;
  std::uint32_t number = 0;
  std::uint32_t found = 0;
  int matches = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.find(needle) != std::string::npos) {
      found = number;
      ++matches;
    }
  }
  // Matches count lines, so a needle occurring twice in one line is still a single match.
  if (matches != 1) {
    ADD_FAILURE() << matches << " lines of " << path << " contain " << needle;
    return 0;
  }
  return found;
}

Bytes counting_bytes(std::size_t n, unsigned start) {
  Bytes out(n, std::byte{0});
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>((start + i) % 251);
  return out;
}

}  // namespace fenwhistle_dat::testing
