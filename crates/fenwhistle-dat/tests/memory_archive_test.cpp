// An archive opened from memory against the same bytes opened as a file: every result and every
// error must be the same, over intact, cut short and damaged images.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "fenwhistle_dat/archive_file.hpp"
#include "fenwhistle_dat/archive_source.hpp"
#include "fenwhistle_dat/chain_view.hpp"
#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "support/archive_builder.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat {
namespace {

using testing::counting_bytes;
using testing::TempDir;

constexpr std::uint32_t kStored = 0x06000001;      // several blocks, stored
constexpr std::uint32_t kCompressed = 0x13000001;  // LRS-compressed
// Byte positions in the whole image of the two header words that the damage table overwrites. They
// are absolute, so they can be handed to u32_at and put_u32 as they are.
constexpr std::size_t kBlockSizeAt = format::kHeaderOffset + 4;
constexpr std::size_t kRootAt = format::kHeaderOffset + 32;
/// In a node: the link, the 62 branch slots, then the entry count.
constexpr std::size_t kEntryCountInNode = 4 + 62 * 4;

// Builds the intact archive that the tests damage copies of. The mix matters: a stored file of
// 5000 bytes needs a chain of many 256-byte blocks, a compressed one takes the decoding path, and
// 40 small files give the directory something to spread over.
Bytes sample_image() {
  std::vector<ArchiveFile> files = {{.id = kStored, .data = counting_bytes(5000)},
                                    {.id = kCompressed, .data = counting_bytes(3000, 7), .compress = true}};
  // The lengths run through i * 37 % 900, so i = 0 gives an empty file, i = 24 gives 888 bytes and
  // i = 25 wraps round to 25. Every third file asks for compression, including the empty one.
  for (std::uint32_t i = 0; i < 40; ++i) {
    files.push_back({.id = 0x0A000000 + i * 3, .data = counting_bytes(i * 37 % 900, i), .compress = i % 3 == 0});
  }
  // With 42 files and 8 entries per node the directory cannot fit in its root, so opening the
  // image has to follow branches too.
  auto image = build_archive(files, {.block_size = 256, .entries_per_node = 8});
  EXPECT_TRUE(image.has_value());
  // A failed build is recorded above and yields an empty image. Callers must stop on that before
  // they read offsets out of it, since u32_at does not check its range.
  return image.value_or(Bytes{});
}

// Neither helper checks bounds: at + 4 must lie within the image. put_u32 writes the low byte
// first, so 0x7FFFFFFF is laid down as FF FF FF 7F.
std::uint32_t u32_at(const Bytes& image, std::size_t at) { return detail::load_u32(image.data() + at); }
void put_u32(Bytes& image, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) image[at + i] = static_cast<std::byte>(value >> (8 * i));
}

/// The entry of `id` as it lies in the image's node bytes (found through the intact archive).
std::size_t entry_position(const Bytes& image, std::uint32_t id) {
  // The image must still be intact here: value() throws if the open fails, and at() throws if the
  // id is not in the directory.
  const auto db = DatDatabase::open(std::span<const std::byte>(image));
  const DatFileEntry& entry = db.value().files().at(id);
  Bytes needle(format::kEntrySize);
  // The order of these fields is the order on disk, which is what lets the damage table reach the
  // flags at +0, the offset at +8 and the size at +12 from the returned position.
  const std::uint32_t fields[] = {entry.bit_flags, entry.id, entry.offset, entry.size, entry.timestamp, entry.version};
  for (std::size_t i = 0; i < 6; ++i) put_u32(needle, 4 * i, fields[i]);
  // Searching for the whole entry instead of the id alone keeps a chance match in file data
  // unlikely. If nothing matches, the failure is recorded but not fatal, and the image's size is
  // returned.
  const auto at = std::search(image.begin(), image.end(), needle.begin(), needle.end());
  EXPECT_NE(at, image.end());
  return static_cast<std::size_t>(at - image.begin());
}

/// Expects two results of the same call to be equal: both values equal, or both errors equal.
template <class T>
void expect_same(const std::expected<T, DatError>& from_file, const std::expected<T, DatError>& from_memory,
                 const std::string& what) {
  SCOPED_TRACE(what);
  // The check must be fatal, because the lines below take error() or the value from both sides.
  // ASSERT leaves only this helper, so the caller goes on with its next comparison.
  ASSERT_EQ(from_file.has_value(), from_memory.has_value());
  if (!from_file) {
    EXPECT_EQ(from_memory.error(), from_file.error());
  } else if constexpr (!std::is_void_v<T>) {
    EXPECT_EQ(*from_memory, *from_file);
  }
}

/// Opens `image` both ways and compares everything a reader can ask; true when it opened.
bool expect_memory_reads_as_the_file(const TempDir& dir, const Bytes& image) {
  // The same bytes are written to a file in `dir` for one database and passed as a span to the
  // other. `image` has to stay unchanged until the comparisons are done.
  const auto file = testing::open_image(dir, image);
  const auto memory = DatDatabase::open(std::span<const std::byte>(image));
  EXPECT_EQ(file.has_value(), memory.has_value());
  // If only one side opened, the mismatch has already been recorded and there is no pair of errors
  // to compare. The result is false in either case.
  if (!file || !memory) {
    if (!file && !memory) {
      EXPECT_EQ(memory.error(), file.error());
    }
    return false;
  }
  EXPECT_EQ(memory->header(), file->header());
  EXPECT_EQ(memory->files(), file->files());
  EXPECT_EQ(memory->archive_length(), file->archive_length());
  EXPECT_EQ(memory->node_ranges(), file->node_ranges());
  // Ids come from the file side alone, which is enough because the two directories have just been
  // compared.
  for (const std::uint32_t id : file->ids()) {
    const DatFileEntry& entry = file->files().at(id);
    const std::string name = "file " + std::to_string(id);
    Bytes file_bytes;
    Bytes memory_bytes;
    FetchReport file_report;
    FetchReport memory_report;
    expect_same(file->get_file(id, file_bytes, &file_report), memory->get_file(id, memory_bytes, &memory_report),
                "get_file of " + name);
    // Buffers and reports are compared even when the fetch failed, so both sources must also leave
    // the same partial output behind.
    EXPECT_EQ(memory_bytes, file_bytes) << name;
    EXPECT_EQ(memory_report, file_report) << name;
    expect_same(file->get_stored(id, file_bytes, &file_report), memory->get_stored(id, memory_bytes, &memory_report),
                "get_stored of " + name);
    EXPECT_EQ(memory_bytes, file_bytes) << name;
    expect_same(file->declared_size(id), memory->declared_size(id), "declared_size of " + name);
    // The views start from the entry's raw offset and size, which may be damaged. Their opening is
    // therefore compared as a result in its own right before anything is read through them.
    const auto file_view = ChainView::open(*file, entry.offset, entry.size, &file_report);
    const auto memory_view = ChainView::open(*memory, entry.offset, entry.size, &memory_report);
    EXPECT_EQ(memory_report, file_report) << name;
    EXPECT_EQ(file_view.has_value(), memory_view.has_value()) << name;
    if (!file_view || !memory_view) {
      if (!file_view && !memory_view) {
        EXPECT_EQ(memory_view.error(), file_view.error()) << name;
      }
      // Skipping here also avoids the buffers below, which are sized from entry.size and could be
      // huge when the damaged entry has no usable view.
      continue;
    }
    // The whole item, and a range that passes its end.
    Bytes from_file(entry.size);
    Bytes from_memory(entry.size);
    expect_same(file_view->read_at(0, from_file), memory_view->read_at(0, from_memory), "view of " + name);
    EXPECT_EQ(from_memory, from_file) << name;
    Bytes past(16);
    expect_same(file_view->read_at(entry.size / 2 + 1, past), memory_view->read_at(entry.size / 2 + 1, past),
                "view past the end of " + name);
  }
  // Raw chain reads at the archive's edges.
  const auto length = static_cast<std::uint32_t>(image.size());
  // A range inside the archive, one that starts 8 bytes before its end, one that starts 100 bytes
  // after it, and one from 0 that asks for a byte more than there is. Only images that opened get
  // here, so length - 8 does not wrap. Naming the pair type once lets the other elements be plain
  // braces.
  for (const auto& [offset, size] : {std::pair<std::uint32_t, std::uint32_t>{400, 300}, {length - 8, 100},
                                     {length + 100, 10}, {0, length + 1}}) {
    expect_same(file->read_file_data(offset, size), memory->read_file_data(offset, size),
                "read_file_data at " + std::to_string(offset));
  }
  return true;
}

TEST(MemoryArchive, ReadsAsTheFileOverTheBadInputTable) {
  const Bytes pristine = sample_image();
  ASSERT_FALSE(pristine.empty());
  const std::uint32_t root = u32_at(pristine, kRootAt);
  const std::size_t stored_entry = entry_position(pristine, kStored);
  // The offset at +8 of the entry is where the file's first block lies, and that block begins with
  // the link to the next one. Overwriting the word at this position therefore reroutes the chain.
  const std::uint32_t stored_chain = u32_at(pristine, stored_entry + 8);
  // `opens` states the expected outcome as well as the agreement. Without it a reader that refused
  // every image both ways would pass.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool opens;
  };
  // The expected outcomes show where damage is noticed: a bad entry or chain link still lets the
  // archive open and surfaces only in the reads of that file, while a truncated directory or an
  // impossible entry count stops the open itself.
  const std::vector<Case> cases = {
      {"intact", [](Bytes&) {}, true},
      {"empty", [](Bytes& d) { d.clear(); }, false},
      {"shorter than the header's place", [](Bytes& d) { d.resize(300); }, false},
      {"header cut short", [](Bytes& d) { d.resize(340); }, false},
      {"header cut in the version string", [](Bytes& d) { d.resize(390); }, false},
      {"directory cut short", [&](Bytes& d) { d.resize(root + 500); }, false},
      {"second half missing", [](Bytes& d) { d.resize(d.size() / 2); }, true},
      {"block size 4", [](Bytes& d) { put_u32(d, kBlockSizeAt, 4); }, false},
      {"block size 0", [](Bytes& d) { put_u32(d, kBlockSizeAt, 0); }, false},
      {"block size beyond the file", [](Bytes& d) { put_u32(d, kBlockSizeAt, 0x7FFFFFFF); }, true},
      {"root past the end", [](Bytes& d) { put_u32(d, kRootAt, 0xFFFFFFF0); }, false},
      {"root node links to itself", [&](Bytes& d) { put_u32(d, root, root); }, true},
      {"entry count 0xFFFFFFFF", [&](Bytes& d) { put_u32(d, root + kEntryCountInNode, 0xFFFFFFFF); }, false},
      {"entry size 0xFFFFFFFF", [&](Bytes& d) { put_u32(d, stored_entry + 12, 0xFFFFFFFF); }, true},
      {"entry offset past the end", [&](Bytes& d) { put_u32(d, stored_entry + 8, 0xFFFFFF00); }, true},
      {"entry offset 3", [&](Bytes& d) { put_u32(d, stored_entry + 8, 3); }, true},
      {"compressed flag on a stored file", [&](Bytes& d) { put_u32(d, stored_entry, 1); }, true},
      {"chain ends at its first block", [&](Bytes& d) { put_u32(d, stored_chain, 0); }, true},
      {"chain links to itself", [&](Bytes& d) { put_u32(d, stored_chain, stored_chain); }, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages its own copy, so the offsets taken from the pristine image hold for all of
    // them.
    Bytes image = pristine;
    c.damage(image);
    EXPECT_EQ(expect_memory_reads_as_the_file(dir, image), c.opens);
  }
}

TEST(MemoryArchive, ReadsAsTheFileWhateverBytesAreDamaged) {
  const Bytes pristine = sample_image();
  ASSERT_FALSE(pristine.empty());
  // The fixed seed makes every run produce the same damage, so the round number in a failure's
  // trace is enough to reproduce it.
  std::mt19937 rng(11);
  TempDir dir;
  int opened = 0;
  for (int round = 0; round < 120; ++round) {
    Bytes image = pristine;
    for (int hits = 1 + static_cast<int>(rng() % 8); hits > 0; --hits) {
      // About half of the hits land in bytes 320 to 3319, where the header lies, and the rest
      // anywhere. Spread evenly, few would touch the structures that decide whether the archive
      // opens. The image has to be longer than 3319 bytes, which the 5000-byte stored file
      // ensures.
      const std::size_t at = rng() % 2 == 0 ? 320 + rng() % 3000 : rng() % image.size();
      // A quarter of the hits write 0xFF, which tends to produce very large offsets and counts.
      // The cast keeps the low 8 bits of the other draws.
      image[at] = static_cast<std::byte>(rng() % 4 == 0 ? 0xFF : rng());
    }
    SCOPED_TRACE(round);
    opened += expect_memory_reads_as_the_file(dir, image) ? 1 : 0;
  }
  EXPECT_GT(opened, 0) << "some damage must leave the archive readable";
  EXPECT_LT(opened, 120) << "some damage must stop the open";
}

TEST(ArchiveSource, MemoryReadsFillAndFailAsTheFilesReads) {
  const Bytes image = counting_bytes(1000);
  TempDir dir;
  const auto path = dir.write_file("source.bin", image);
  auto opened = File::open_read_only(path);
  ASSERT_TRUE(opened.has_value());
  const ArchiveSource file = ArchiveSource::file(opened->fd());
  const ArchiveSource memory = ArchiveSource::memory(image);
  EXPECT_FALSE(file.in_memory());
  EXPECT_TRUE(memory.in_memory());
  // A case reads head + tail bytes from `offset` out of 1000. For example 990 with 6 + 4 ends
  // exactly at 1000, 995 with 3 + 4 needs two bytes too many and runs out inside the tail, and 1
  // with 0 + 1000 misses by a single byte.
  struct Case {
    std::uint64_t offset;
    std::size_t head;
    std::size_t tail;
  };
  // Inside, up to the end exactly, across the end, at the end, past the end, and empty reads.
  const std::vector<Case> cases = {{0, 10, 0},  {990, 6, 4},   {995, 3, 4}, {1000, 1, 0}, {5000, 4, 4},
                                   {10, 0, 0},  {2000, 0, 0},  {0, 0, 1000}, {1, 0, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.head) + "+" + std::to_string(c.tail));
    Bytes file_head(c.head), file_tail(c.tail), memory_head(c.head), memory_tail(c.tail);
    const auto from_file = file.read_exact_at_vectored(file_head, file_tail, c.offset);
    const auto from_memory = memory.read_exact_at_vectored(memory_head, memory_tail, c.offset);
    ASSERT_EQ(from_memory.has_value(), from_file.has_value());
    if (!from_file) {
      EXPECT_EQ(from_memory.error(), from_file.error());
    } else {
      EXPECT_EQ(memory_head, file_head);
      EXPECT_EQ(memory_tail, file_tail);
    }
    // The same range again as one span, so the plain read is held to the same limits as the
    // vectored one.
    Bytes whole_file(c.head + c.tail), whole_memory(c.head + c.tail);
    const auto exact_file = file.read_exact_at(whole_file, c.offset);
    const auto exact_memory = memory.read_exact_at(whole_memory, c.offset);
    ASSERT_EQ(exact_memory.has_value(), exact_file.has_value());
    if (!exact_file) {
      EXPECT_EQ(exact_memory.error(), exact_file.error());
    } else {
      EXPECT_EQ(whole_memory, whole_file);
    }
    // This read reports a count instead of failing, so only the first `got` bytes are compared. Of
    // the 7 bytes asked for at 995, for instance, only 5 exist.
    const std::size_t got = file.read_up_to_at(whole_file, c.offset);
    EXPECT_EQ(memory.read_up_to_at(whole_memory, c.offset), got);
    EXPECT_TRUE(std::equal(whole_file.begin(), whole_file.begin() + static_cast<std::ptrdiff_t>(got), whole_memory.begin()));
  }
}

TEST(MemoryArchive, KeepsReadingTheCallersBytesAfterAMove) {
  const Bytes image = sample_image();
  auto opened = DatDatabase::open(std::span<const std::byte>(image));
  ASSERT_TRUE(opened.has_value());
  // Nothing is read before the move, so these reads succeed only if the moved-to database carries
  // its source along. `image` outlives both databases.
  const DatDatabase moved = std::move(*opened);
  EXPECT_EQ(moved.get_file(kStored).value(), counting_bytes(5000));
  EXPECT_EQ(moved.get_file(kCompressed).value(), counting_bytes(3000, 7));
  EXPECT_EQ(moved.archive_length(), image.size());
}

}  // namespace
}  // namespace fenwhistle_dat
