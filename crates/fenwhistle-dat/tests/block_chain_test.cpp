#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "fenwhistle_dat/chain_view.hpp"
#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/format.hpp"
#include "support/archive_builder.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat {
namespace {

using testing::counting_bytes;
using testing::hex;
using testing::RawArchive;
using testing::TempDir;

const DatError kShortReadError = DatError(IoError::unexpected_eof());

Bytes concat(std::initializer_list<std::span<const std::byte>> parts) {
  Bytes out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

// Lays `count` blocks at `pos`, each linking to the next, the last one to `last_link`, carrying
// data[from...] block by block; returns where the data stopped.
std::size_t put_run(RawArchive& raw, std::uint32_t bs, std::uint32_t pos, std::uint32_t count,
                    std::uint32_t last_link, const Bytes& data, std::size_t from) {
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t link = k + 1 == count ? last_link : pos + (k + 1) * bs;
    raw.put_block(pos + k * bs, link, slice(data, from, bs - 4));
    from += bs - 4;
  }
  return from;
}

/// The descriptor this process holds open on `path` (the database keeps its own to itself), or -1.
int descriptor_open_on(const std::filesystem::path& path) {
  const std::filesystem::path wanted = std::filesystem::canonical(path);
  std::error_code ec;
  for (const auto& link : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(link.path(), unreadable) == wanted) return std::stoi(link.path().filename());
  }
  return -1;
}

/// read_file_data_into a buffer of `size` bytes (pre-filled with a marker), as read_file_data's result.
std::expected<Bytes, DatError> read_into(const DatDatabase& db, std::uint32_t offset, std::uint32_t size) {
  Bytes out(size, std::byte{0xEE});
  auto filled = db.read_file_data_into(offset, out);
  if (!filled) return std::unexpected(filled.error());
  return out;
}

/// The item offsets a view's reads should start at: every block boundary, one byte either side of
/// it, and both ends.
std::vector<std::uint64_t> boundary_positions(std::uint64_t size, std::uint64_t payload) {
  std::vector<std::uint64_t> at = {0, size};
  for (std::uint64_t b = payload; payload != 0 && b <= size; b += payload) {
    for (std::uint64_t p : {b - 1, b, b + 1}) {
      if (p <= size) at.push_back(p);
    }
  }
  return at;
}

/// Checks that `view` gives `whole`'s bytes for reads starting at every block boundary (and next to
/// it) with lengths that end before, on and after the following boundaries.
void expect_slices(const ChainView& view, const Bytes& whole, std::uint32_t block_size) {
  const std::uint64_t payload = block_size > 4 ? block_size - 4 : 0;
  ASSERT_EQ(view.size(), whole.size());
  const std::vector<std::uint64_t> positions = boundary_positions(whole.size(), payload);
  Bytes buffer(whole.size() + 1);  // one destination for every read (`+ 1`: never empty)
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const std::uint64_t pos = positions[i];
    const std::uint64_t left = whole.size() - pos;
    // Reads to the end (and one byte short of it) from every position of a small item, from every
    // 16th of a large one: each costs the item's size.
    const bool to_end = whole.size() <= 64 * 1024 || i % 16 == 0;
    for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, payload - 1, payload, payload + 1,
                            2 * payload + 3, left - 1, left}) {
      if (n > left || (!to_end && n + 1 >= left && n > 2 * payload + 3)) continue;
      // A marker in every byte of the destination, so that a byte the read skips shows.
      const std::span<std::byte> got = std::span(buffer).first(n);
      std::memset(got.data(), 0xEE, n);
      const auto read = view.read_at(pos, got);
      ASSERT_TRUE(read.has_value()) << "at " << pos << ", " << n << " bytes: " << debug_string(read.error());
      // Compared in place first: copies and hex forms of every slice would take minutes.
      if (n != 0 && std::memcmp(got.data(), whole.data() + pos, n) != 0) {
        ASSERT_EQ(hex(got), hex(slice(whole, pos, n))) << "at " << pos << ", " << n << " bytes";
      }
    }
  }
}

// One layout of blocks written by hand and the read that is made of it.
struct Layout {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::expected<Bytes, DatError> expected;
};

struct ChainCase {
  std::string name;
  // Lays blocks into the archive for block size `bs` and says what reading them must give.
  std::function<Layout(RawArchive& raw, std::uint32_t bs)> build;
};

const std::vector<ChainCase>& chain_cases() {
  static const std::vector<ChainCase> cases = {
      {"2500 bytes as a proper chain",
       [](RawArchive& raw, std::uint32_t) {
         const Bytes data = counting_bytes(2500);
         return Layout{raw.add(data), 2500, data};
       }},
      {"item that fills its blocks exactly",
       [](RawArchive& raw, std::uint32_t bs) {
         const Bytes data = counting_bytes(3 * (bs - 4), 9);
         return Layout{raw.add(data), static_cast<std::uint32_t>(data.size()), data};
       }},
      {"one block, link 0",
       [](RawArchive& raw, std::uint32_t bs) {
         const Bytes data = counting_bytes(bs - 4, 1);
         return Layout{raw.add(data), bs - 4, data};
       }},
      {"first block links on, but holds every byte: the link is not followed",
       [](RawArchive& raw, std::uint32_t bs) {
         const std::uint32_t pos = raw.reserve(bs - 4);
         const Bytes data = counting_bytes(bs - 4, 2);
         raw.put_block(pos, 0xFFFFFF00, data);  // a link past the end of the archive
         return Layout{pos, bs - 4, data};
       }},
      {"link 0 before the data ends: the rest is read on contiguously",
       [](RawArchive& raw, std::uint32_t bs) {
         const std::uint32_t size = 5 * (bs - 4) + 7;
         const Bytes data = counting_bytes(size, 3);
         const std::uint32_t second = raw.reserve(size);
         const std::uint32_t first = raw.reserve(bs - 4);  // after the second: the chain goes back
         raw.put_block(first, second, slice(data, 0, bs - 4));
         raw.put_block(second, 0, slice(data, bs - 4, size - (bs - 4)));
         return Layout{first, size, data};
       }},
      {"looping chain ends after ceil(size / payload) blocks, repeating payloads",
       [](RawArchive& raw, std::uint32_t bs) {
         const std::uint32_t a = raw.reserve(bs - 4);
         const std::uint32_t b = raw.reserve(bs - 4);
         const Bytes pa = counting_bytes(bs - 4, 10);
         const Bytes pb = counting_bytes(bs - 4, 100);
         raw.put_block(a, b, pa);
         raw.put_block(b, a, pb);
         const std::uint32_t size = 4 * (bs - 4) + 3;
         raw.extend_to(b + 4 * bs);  // sizes beyond the archive length are refused before reading
         return Layout{a, size, concat({pa, pb, pa, pb, std::span(pa).first(3)})};
       }},
      {"block linking to itself",
       [](RawArchive& raw, std::uint32_t bs) {
         const std::uint32_t a = raw.reserve(bs - 4);
         const Bytes pa = counting_bytes(bs - 4, 5);
         raw.put_block(a, a, pa);
         raw.extend_to(a + 3 * bs);
         return Layout{a, 2 * (bs - 4) + 1, concat({pa, pa, std::span(pa).first(1)})};
       }},
      {"scattered chain: blocks laid backwards, then every other one",
       [](RawArchive& raw, std::uint32_t bs) {
         const std::uint32_t count = 9;
         // The last block is partly filled but still needed (up to 5 bytes short of a whole
         // payload), so that even 4-byte payloads use all nine blocks.
         const Bytes data = counting_bytes(count * (bs - 4) - std::min<std::uint32_t>(5, bs - 5), 11);
         const std::uint32_t base = raw.reserve(2 * count * (bs - 4));
         // Block k of the chain sits at slot order[k] of 18 consecutive slots.
         const std::uint32_t order[count] = {8, 6, 4, 2, 0, 17, 13, 15, 11};
         for (std::uint32_t k = 0; k < count; ++k) {
           const std::uint32_t link = k + 1 == count ? 0 : base + order[k + 1] * bs;
           const std::size_t from = std::size_t{k} * (bs - 4);
           raw.put_block(base + order[k] * bs, link, slice(data, from, std::min<std::size_t>(bs - 4, data.size() - from)));
         }
         return Layout{base + order[0] * bs, static_cast<std::uint32_t>(data.size()), data};
       }},
      {"size 0 at offset 0 reads nothing", [](RawArchive&, std::uint32_t) { return Layout{0, 0, Bytes{}}; }},
      {"size 0 at a position past the end reads nothing",
       [](RawArchive&, std::uint32_t) { return Layout{0xFFFFFFF0, 0, Bytes{}}; }},
      {"first block past the end of the archive",
       [](RawArchive& raw, std::uint32_t) {
         raw.extend_to(20000);
         return Layout{30000, 10, std::unexpected(kShortReadError)};
       }},
      {"first block whose link is cut by the end of the archive",
       [](RawArchive& raw, std::uint32_t) {
         raw.extend_to(20000);
         return Layout{19998, 1, std::unexpected(kShortReadError)};
       }},
      {"chain whose link leads past the end",
       [](RawArchive& raw, std::uint32_t bs) {
         const std::uint32_t a = raw.reserve(bs - 4);
         raw.put_block(a, 0x7FFFFFF0, counting_bytes(bs - 4));
         return Layout{a, bs, std::unexpected(kShortReadError)};
       }},
      {"last block's contiguous rest runs past the end",
       [](RawArchive& raw, std::uint32_t bs) {
         const std::uint32_t a = raw.reserve(bs - 4);
         raw.put_block(a, 0, counting_bytes(bs - 4));
         raw.extend_to(a + bs + 100);
         // Exactly one byte more than the file holds after the link.
         return Layout{a, bs - 4 + 100 + 1, std::unexpected(kShortReadError)};
       }},
      {"last block's contiguous rest ending exactly at the end of the file",
       [](RawArchive& raw, std::uint32_t bs) {
         const std::uint32_t a = raw.reserve(bs - 4);
         const Bytes data = counting_bytes(bs - 4 + 100, 4);
         raw.put_block(a, 0, data);
         return Layout{a, static_cast<std::uint32_t>(data.size()), data};
       }},
      // Long contiguous runs are read in bulk; the links still decide.
      {"40 contiguous blocks, a jump back, 30 more contiguous blocks",
       [](RawArchive& raw, std::uint32_t bs) {
         const Bytes data = counting_bytes(70 * (bs - 4), 6);
         const std::uint32_t second = raw.reserve(30 * (bs - 4));
         const std::uint32_t first = raw.reserve(40 * (bs - 4));
         raw.reserve(20 * (bs - 4));  // blocks after the first run that must not be taken
         const std::size_t at = put_run(raw, bs, first, 40, second, data, 0);
         put_run(raw, bs, second, 30, 0, data, at);
         return Layout{first, static_cast<std::uint32_t>(data.size()), data};
       }},
      {"link 0 in the 30th of a long run: the rest is the bytes after its payload",
       [](RawArchive& raw, std::uint32_t bs) {
         const std::uint32_t first = raw.reserve(60 * (bs - 4));
         const Bytes data = counting_bytes(30 * (bs - 4), 7);
         put_run(raw, bs, first, 30, 0, data, 0);
         // Blocks 31 onward, with links, are read as raw bytes.
         const Bytes after = counting_bytes(2 * bs + 3, 8);
         raw.put(first + 30 * bs, after);
         return Layout{first, static_cast<std::uint32_t>(data.size() + after.size()), concat({data, after})};
       }},
      {"a long contiguous chain cut by the end of the archive",
       [](RawArchive& raw, std::uint32_t bs) {
         const std::uint32_t first = raw.reserve(50 * (bs - 4));
         put_run(raw, bs, first, 50, first + 50 * bs, counting_bytes(50 * (bs - 4), 9), 0);
         raw.extend_to(first + 50 * bs + 2);  // the 51st block ends inside its link
         return Layout{first, 50 * (bs - 4) + 1, std::unexpected(kShortReadError)};
       }},
      {"block at 0xFFFFFFFC: its payload lies past 4 GiB and is not wrapped",
       [](RawArchive& raw, std::uint32_t) {
         raw.extend_to(20000);
         return Layout{0xFFFFFFFC, 8, std::unexpected(kShortReadError)};
       }},
  };
  return cases;
}

TEST(ReadFileData, ReadsChainsOverSeveralBlockSizes) {
  // 70000 is above the reader's 64 KiB window, so those chains take the block-by-block path.
  for (std::uint32_t bs : {8u, 13u, 64u, 1024u, 4096u, 70000u}) {
    for (const auto& c : chain_cases()) {
      SCOPED_TRACE("block size " + std::to_string(bs) + ": " + c.name);
      TempDir dir;
      RawArchive raw(bs);
      const Layout layout = c.build(raw, bs);
      const std::filesystem::path archive = raw.write(dir);
      auto db = DatDatabase::open(archive);
      ASSERT_TRUE(db.has_value()) << debug_string(db.error());
      const int fd = descriptor_open_on(archive);
      ASSERT_GE(fd, 0) << "the database holds the archive open";
      const off_t before = ::lseek(fd, 0, SEEK_CUR);
      const auto got = db->read_file_data(layout.offset, layout.size);
      ASSERT_EQ(got.has_value(), layout.expected.has_value())
          << (got ? "read " + std::to_string(got->size()) + " bytes" : debug_string(got.error()));
      if (got) {
        if (*got != *layout.expected) {  // hex only to show a difference: the chains reach 4.9 MB
          EXPECT_EQ(hex(*got), hex(*layout.expected));
        }
      } else {
        EXPECT_EQ(got.error(), layout.expected.error());
      }
      // The same chain read into memory the caller owns: the same bytes or the same error.
      EXPECT_EQ(read_into(*db, layout.offset, layout.size), got);
      // The seekable view of the same chain: the same error at opening, or the same bytes from
      // every range read across block boundaries.
      const auto view = ChainView::open(*db, layout.offset, layout.size);
      ASSERT_EQ(view.has_value(), got.has_value());
      if (got) {
        expect_slices(*view, *got, bs);
      } else {
        EXPECT_EQ(view.error(), got.error());
      }
      // Positional reads leave the descriptor's position where opening put it (after the header).
      EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), before);
    }
  }
}

TEST(ChainView, ReadsPastTheItemAreRefused) {
  TempDir dir;
  RawArchive raw;
  const Bytes data = counting_bytes(3000);
  const std::uint32_t pos = raw.add(data);
  auto db = DatDatabase::open(raw.write(dir));
  ASSERT_TRUE(db.has_value());
  const auto view = ChainView::open(*db, pos, 3000);
  ASSERT_TRUE(view.has_value()) << debug_string(view.error());
  struct Case {
    std::uint64_t pos;
    std::size_t n;
    std::string error;  // empty: the read succeeds
  };
  const Case cases[] = {
      {3000, 0, ""},
      {2999, 1, ""},
      {2999, 2, R"x(Io(Custom { kind: InvalidInput, error: "a read of 2 bytes at 2999 passes the end of the item (3000 bytes)" }))x"},
      {3001, 0, R"x(Io(Custom { kind: InvalidInput, error: "a read of 0 bytes at 3001 passes the end of the item (3000 bytes)" }))x"},
      {~std::uint64_t{0}, 1, R"x(Io(Custom { kind: InvalidInput, error: "a read of 1 bytes at 18446744073709551615 passes the end of the item (3000 bytes)" }))x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pos) + " + " + std::to_string(c.n));
    Bytes out(c.n);
    const auto read = view->read_at(c.pos, out);
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << debug_string(read.error());
      EXPECT_EQ(hex(out), hex(slice(data, static_cast<std::size_t>(c.pos), c.n)));
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(debug_string(read.error()), c.error);
    }
  }
}

TEST(ChainView, FileCutAfterOpeningIsAShortRead) {
  TempDir dir;
  RawArchive raw;
  const std::uint32_t pos = raw.add(counting_bytes(5000));
  const auto path = raw.write(dir);
  auto db = DatDatabase::open(path);
  ASSERT_TRUE(db.has_value());
  const auto view = ChainView::open(*db, pos, 5000);
  ASSERT_TRUE(view.has_value()) << debug_string(view.error());
  std::filesystem::resize_file(path, pos + 2048);
  Bytes out(100);
  EXPECT_TRUE(view->read_at(0, out).has_value()) << "the first block is still there";
  EXPECT_EQ(view->read_at(4900, out), std::unexpected(kShortReadError));
}

TEST(ReadFileData, FailureTextsAreTheShortRead) {
  TempDir dir;
  RawArchive raw;
  raw.extend_to(5000);
  auto db = DatDatabase::open(raw.write(dir));
  ASSERT_TRUE(db.has_value());
  const auto got = db->read_file_data(4990, 100);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(debug_string(got.error()), R"(Io(Custom { kind: UnexpectedEof, error: "failed to fill whole buffer" }))");
}

TEST(ReadFileData, SizeBeyondTheArchiveIsAShortReadBeforeAnyRead) {
  TempDir dir;
  RawArchive raw;
  const std::uint32_t pos = raw.add(counting_bytes(100));
  auto db = DatDatabase::open(raw.write(dir));
  ASSERT_TRUE(db.has_value());
  const std::uint64_t length = db->archive_length();
  for (std::uint32_t size : {static_cast<std::uint32_t>(length + 1), 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    const auto got = db->read_file_data(pos, size);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), kShortReadError);
    EXPECT_EQ(ChainView::open(*db, pos, size), std::unexpected(kShortReadError));
  }
  // A chain whose block links to itself could repeat its payload towards any size; beyond the
  // archive's length it fails the same way instead of growing a buffer.
  const auto looping = [&] {
    TempDir loop_dir;
    RawArchive loop;
    loop.put_block(1000, 1000, counting_bytes(20));
    auto loop_db = DatDatabase::open(loop.write(loop_dir));
    EXPECT_TRUE(loop_db.has_value());
    return loop_db ? loop_db->read_file_data(1000, 0xFFFFFFFFu) : std::expected<Bytes, DatError>(Bytes{});
  }();
  ASSERT_FALSE(looping.has_value());
  EXPECT_EQ(looping.error(), kShortReadError);
  // A size equal to the length is allowed through to the chain, which then runs out.
  const auto at_length = db->read_file_data(pos, static_cast<std::uint32_t>(length));
  ASSERT_FALSE(at_length.has_value());
  EXPECT_EQ(at_length.error(), kShortReadError);
  // Into a caller's buffer: refused before reading beyond the length, short at the length.
  EXPECT_EQ(read_into(*db, pos, static_cast<std::uint32_t>(length + 1)), std::unexpected(kShortReadError));
  EXPECT_EQ(read_into(*db, pos, static_cast<std::uint32_t>(length)), std::unexpected(kShortReadError));
}

TEST(ReadFileData, BlockSizeWithoutPayloadFailsOnlyWhenALinkIsFollowed) {
  for (std::uint32_t bs : {0u, 1u, 4u}) {
    SCOPED_TRACE("block size " + std::to_string(bs));
    TempDir dir;
    RawArchive raw;
    raw.header().block_size = bs;
    const Bytes data = counting_bytes(50, 7);
    raw.put_block(1000, 2000, {});
    raw.put_block(2000, 0, data);
    auto db = DatDatabase::open(raw.write(dir));
    ASSERT_TRUE(db.has_value()) << "a header's block size is not checked at opening";

    const auto linked = db->read_file_data(1000, 50);
    EXPECT_EQ(read_into(*db, 1000, 50), linked);
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error(), DatError(dat_error::Corruption{"block size " + std::to_string(bs) +
                                                             " leaves no room for data, but the block at offset "
                                                             "1000 links to offset 2000"}));
    // A last block (link 0) needs no payload size: the rest is read contiguously.
    EXPECT_EQ(ChainView::open(*db, 1000, 50).error(), linked.error());
    const auto last = db->read_file_data(2000, 50);
    EXPECT_EQ(read_into(*db, 2000, 50), last);
    ASSERT_TRUE(last.has_value()) << debug_string(last.error());
    EXPECT_EQ(hex(*last), hex(data));
    const auto view = ChainView::open(*db, 2000, 50);
    ASSERT_TRUE(view.has_value()) << debug_string(view.error());
    expect_slices(*view, data, bs);
  }
}

}  // namespace
}  // namespace fenwhistle_dat
