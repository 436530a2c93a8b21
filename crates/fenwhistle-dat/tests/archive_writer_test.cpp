/*
 * Builds archives from lists of files, in memory or on disk, and checks them both as raw bytes and
 * through DatDatabase. Repeatable input comes from sample_files, u32_at picks single words out of
 * images and nodes, and walk descends the directory tree from the header's root offset, gathering
 * what it finds in a TreeShape. The layout tests rely on fixed positions: 320 leading bytes, an
 * 80-byte header, then blocks from offset 400, each starting with a 4-byte link to the next. Other
 * tests cover refused options, existing files, error texts and the compression policies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/debug_quote.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "fenwhistle_dat/writer/compression_policy.hpp"
#include "fenwhistle_dat/writer/lrs_encoder.hpp"
#include "support/archive_builder.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat {
namespace {

using testing::counting_bytes;
using testing::hex;
using testing::TempDir;

// Reads four little-endian bytes starting at the given position. The caller must make sure that at
// + 4 does not pass the end of the span, since nothing is checked here.
std::uint32_t u32_at(std::span<const std::byte> b, std::size_t at) {
  return detail::load_le<std::uint32_t>(b.subspan(at).first<4>());
}

// A mix of sizes (0 to several blocks), contents (random, repetitive) and flags.
std::vector<ArchiveFile> sample_files(std::size_t count, std::uint32_t block_size) {
  // The fixed seed gives the same files on every call with the same arguments, which the
  // comparisons of separately built archives depend on. Adding or moving a draw changes the sizes
  // and contents that follow.
  std::mt19937 rng(42);
  std::vector<ArchiveFile> files;
  // Ids do not repeat: 7919 is odd, so i * 7919 keeps distinct low 24 bits for any i below 2^24.
  // For example i = 1 gives 0x11001EEF. The round trip counts on this when it expects as many
  // entries as files.
  for (std::size_t i = 0; i < count; ++i) {
    ArchiveFile f;
    // Ids are spread and not in order, across several file types.
    f.id = static_cast<std::uint32_t>((i % 5 + 0x10) << 24 | ((i * 7919) & 0xFFFFFF));
    // Every seventeenth file, starting with the first, is empty. The others reach at most 3 *
    // block_size + 49 bytes, so with 128-byte blocks, which carry 124 bytes each, the longest
    // possible file of 433 bytes takes four blocks.
    const std::size_t size = i % 17 == 0 ? 0 : rng() % (3 * block_size + 50);
    f.data = (i % 3 == 0) ? Bytes(size, static_cast<std::byte>(i)) : counting_bytes(size, static_cast<unsigned>(i));
    // Random bytes replace the pattern chosen above, so i = 6 ends up random although it is
    // divisible by 3. Such content hardly compresses, which puts compressed files without any gain
    // into the mix.
    if (i % 5 == 1) {
      for (auto& b : f.data) b = static_cast<std::byte>(rng());
    }
    f.compress = i % 2 == 0;
    // The shift leaves bit 0 clear, so a set bit 0 in the stored entry can only have come from the
    // compress request.
    f.properties.bit_flags = static_cast<std::uint32_t>(i % 4) << 8;
    f.properties.timestamp = static_cast<std::uint32_t>(1'600'000'000 + i);
    f.properties.version = static_cast<std::uint32_t>(i % 11);
    files.push_back(std::move(f));
  }
  return files;
}

// What the directory tree looks like, read node by node through the database's own chain reader.
struct TreeShape {
  std::size_t nodes = 0;
  // The number of levels, with the root counted as 1 because the walk is started at level 1.
  std::size_t depth = 0;
  std::vector<std::uint32_t> ids_in_order;  // in-order: child 0, entry 0, child 1, ...
  // Problems are collected as text instead of failing at once, so one walk reports on the whole
  // tree that it can read.
  std::vector<std::string> faults;
};

// Visits a node, checks its count and child slots, then recurses into its children while adding
// its entries in between. An unreadable node is recorded as a fault and its subtree is skipped; it
// still counts as a node.
void walk(const DatDatabase& db, std::uint32_t offset, std::size_t level, std::uint32_t per_node, TreeShape& shape) {
  shape.nodes++;
  shape.depth = std::max(shape.depth, level);
  const auto node = db.read_file_data(offset, format::kNodeSize);
  if (!node) {
    shape.faults.push_back("node " + std::to_string(offset) + ": " + debug_string(node.error()));
    return;
  }
  const std::uint32_t count = u32_at(*node, format::kEntryCountOffset);
  if (count > per_node) shape.faults.push_back("node " + std::to_string(offset) + " holds " + std::to_string(count));
  // The first child slot decides: a branch has a child before its first entry, so a zero there
  // marks a leaf.
  const bool leaf = u32_at(*node, 0) == 0;
  for (std::uint32_t s = 0; s < format::kBranchSlots; ++s) {
    const std::uint32_t child = u32_at(*node, 4 * s);
    // A branch with count entries has count + 1 children. With 3 entries, slots 0 to 3 must be
    // filled and the later ones zero; in a leaf all slots must be zero.
    const bool should_have_child = !leaf && s <= count;
    if ((child != 0) != should_have_child) {
      shape.faults.push_back("node " + std::to_string(offset) + " slot " + std::to_string(s));
    }
  }
  // The loop runs once more than there are entries, to reach the child after the last one. Entries
  // are 24 bytes long with the id in their second word, so the id of entry 2 lies 52 bytes after
  // kEntriesOffset.
  for (std::uint32_t i = 0; i <= count; ++i) {
    if (!leaf) walk(db, u32_at(*node, 4 * i), level + 1, per_node, shape);
    if (i < count) shape.ids_in_order.push_back(u32_at(*node, format::kEntriesOffset + 24 * i + 4));
  }
}

struct RoundTripCase {
  std::string name;
  ArchiveOptions options;
  std::size_t file_count;
  // A lower bound on the levels the tree needs. With 3 entries per node and 4 children, five
  // levels hold at most 4^5 - 1 = 1023 ids, so 3000 files need at least six. The bound may be
  // looser than the real depth.
  std::size_t min_depth;
};

TEST(WriteArchive, WritesEveryHeaderFieldAtItsPlace) {
  ArchiveOptions options;
  options.block_size = 512;
  DatHeader& t = options.header_template;
  // The fields hold different values, so two swapped fields would show up. The block size, file
  // size and root offset get 1, 2 and 8 here, values that must not appear in the result.
  t = DatHeader{.magic = 0x5442, .block_size = 1, .file_size = 2, .dataset = 3, .subset = 4, .free_head = 5,
                .free_tail = 6, .free_count = 7, .root_offset = 8, .new_lru = 9, .old_lru = 10, .use_lru = 11,
                .master_map_id = 12, .engine_version = 13, .game_version = 14,
                .version_string = {0x76, 0x31, 0, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x80},
                .version_minor = 0xFFFFFFFE};
  const ArchiveFile files[] = {{.id = 0x01000001, .data = counting_bytes(10)}};
  const auto image = build_archive(files, options);
  ASSERT_TRUE(image.has_value()) << debug_string(image.error());
  // block_size, file_size and root_offset are the archive's own; the rest come from the template.
  const Bytes expected = testing::LeBytes()
                             .u32(0x5442).u32(512).u32(static_cast<std::uint32_t>(image->size())).u32(3).u32(4)
                             .u32(5).u32(6).u32(7).u32(400).u32(9).u32(10).u32(11).u32(12).u32(13).u32(14)
                             .raw({0x76, 0x31, 0, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x80})
                             .u32(0xFFFFFFFE)
                             .take();
  ASSERT_GE(image->size(), 400u);
  // The header is fifteen 32-bit words, 16 version bytes and one more word: 60 + 16 + 4 = 80
  // bytes. Starting at 320 it ends at 400, which is where the root node begins.
  EXPECT_EQ(hex(std::span(*image).subspan(320, 80)), hex(expected));
  EXPECT_EQ(std::count(image->begin(), image->begin() + 320, std::byte{0}), 320) << "zero filler before the header";
}

// Writes each sample set to disk and opens it again, then checks three things in turn: the header,
// each file's entry and content, and the shape of the directory tree.
TEST(WriteArchive, RoundTripsEveryFileAndEntry) {
  const std::vector<RoundTripCase> cases = {
      {"defaults: 1024-byte blocks, 61 entries per node", {}, 3000, 2},
      {"small nodes make a deep tree", {.entries_per_node = 3}, 3000, 6},
      {"scattered blocks", {.block_size = 256, .placement = BlockPlacement::Scattered, .entries_per_node = 7}, 2000, 3},
      {"tiny blocks", {.block_size = 5, .entries_per_node = 61}, 200, 2},
      {"one entry per node", {.block_size = 4096, .entries_per_node = 1}, 100, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The file sizes scale with the block size of the case, so each setting gets files that span
    // several blocks.
    const auto files = sample_files(c.file_count, c.options.block_size);
    ArchiveOptions options = c.options;
    options.header_template.magic = 0x5442;
    options.header_template.game_version = 77;
    options.header_template.version_string[3] = 0xC8;
    const auto path = dir / "round.dat";
    const auto written = write_archive(path, files, options);
    ASSERT_TRUE(written.has_value()) << debug_string(written.error());

    auto db = DatDatabase::open(path);
    ASSERT_TRUE(db.has_value()) << debug_string(db.error());
    EXPECT_EQ(db->header().magic, 0x5442u);
    EXPECT_EQ(db->header().game_version, 77u);
    EXPECT_EQ(db->header().version_string[3], 0xC8);
    EXPECT_EQ(db->header().block_size, options.block_size);
    EXPECT_EQ(db->header().file_size, db->archive_length());
    ASSERT_EQ(db->files().size(), files.size());

    for (const auto& f : files) {
      SCOPED_TRACE(f.id);
      const auto it = db->files().find(f.id);
      ASSERT_NE(it, db->files().end());
      const DatFileEntry& e = it->second;
      // The writer adds the compressed bit to the flags it was given. The sample flags never
      // contain it, so the sum can be written as a plain or.
      EXPECT_EQ(e.bit_flags, f.properties.bit_flags | (f.compress ? 1u : 0u));
      EXPECT_EQ(e.timestamp, f.properties.timestamp);
      EXPECT_EQ(e.version, f.properties.version);
      // For a compressed file the entry holds the stored size, which differs from the content's
      // length, so only plain files can be compared here.
      if (!f.compress) {
        EXPECT_EQ(e.size, f.data.size());
      }
      // A file with nothing stored owns no block, and its entry says so with offset 0.
      if (e.size == 0) {
        EXPECT_EQ(e.offset, 0u);
      }
      const auto got = db->get_file(f.id);
      ASSERT_TRUE(got.has_value()) << debug_string(got.error());
      ASSERT_EQ(got->size(), f.data.size());
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing both byte arrays; the size has
      // already been checked with its numbers.
      EXPECT_TRUE(*got == f.data);
    }

    TreeShape shape;
    walk(*db, db->header().root_offset, 1, options.entries_per_node, shape);
    // The message, and with it front(), is evaluated only on failure, when the list holds at least
    // one fault.
    EXPECT_TRUE(shape.faults.empty()) << shape.faults.front();
    EXPECT_GE(shape.depth, c.min_depth);
    // Ascending order in an in-order walk is what makes the tree searchable by id. The count on
    // the next line shows that no entry was lost or stored twice.
    EXPECT_TRUE(std::is_sorted(shape.ids_in_order.begin(), shape.ids_in_order.end()));
    EXPECT_EQ(shape.ids_in_order.size(), files.size());
  }
}

// Checks raw positions for one file of 3000 bytes. A 512-byte block carries 508 bytes after its
// link, so the file needs six blocks: five hold 2540 bytes and the sixth the remaining 460.
TEST(BuildArchive, LaysOutTheLeadingBytesHeaderAndBlocks) {
  const std::vector<ArchiveFile> files = {{.id = 5, .data = counting_bytes(3000)}};
  const auto image = build_archive(files, {.block_size = 512});
  ASSERT_TRUE(image.has_value());
  EXPECT_TRUE(std::all_of(image->begin(), image->begin() + 320, [](std::byte b) { return b == std::byte{0}; }));
  EXPECT_EQ(image->size() % 512, 400u % 512) << "whole blocks after the 400 header bytes";
  EXPECT_EQ(u32_at(*image, 324), 512u);
  EXPECT_EQ(u32_at(*image, 328), image->size());
  EXPECT_EQ(u32_at(*image, 352), 400u) << "the root node comes first";
  // Contiguous placement: every block of the file links to the block right after it.
  TempDir dir;
  auto db = testing::open_image(dir, *image);
  ASSERT_TRUE(db.has_value());
  // The entry's offset gives the file's first block. From there the loop follows five links, each
  // of which must point exactly 512 bytes further.
  std::uint32_t at = db->files().at(5).offset;
  for (int block = 0; block < 5; ++block) {
    const std::uint32_t next = u32_at(*image, at);
    EXPECT_EQ(next, at + 512) << "block " << block;
    at = next;
  }
  EXPECT_EQ(u32_at(*image, at), 0u) << "the sixth block is the last";
}

// Two builds from the same input must agree byte for byte, so the shuffle may not depend on
// anything that changes between calls. A contiguous build of the same files serves as the measure
// for how scattered the blocks are.
TEST(BuildArchive, ScatteredPlacementIsShuffledAndDeterministic) {
  const auto files = sample_files(300, 128);
  const ArchiveOptions options{.block_size = 128, .placement = BlockPlacement::Scattered};
  const auto a = build_archive(files, options);
  const auto b = build_archive(files, options);
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(*a == *b);
  const auto contiguous = build_archive(files, {.block_size = 128});
  ASSERT_TRUE(contiguous.has_value());
  // Placement changes only where blocks go, not how many there are, so the sizes must be equal.
  EXPECT_EQ(a->size(), contiguous->size());
  // Count links that go to the very next block: nearly all when contiguous, few when scattered.
  auto next_block_links = [](const Bytes& image) {
    std::size_t n = 0;
    // Steps from block to block and reads the link at the start of each. The comparison yields 0
    // or 1, so n counts the links that lead to the directly following block.
    for (std::size_t at = 400; at + 128 <= image.size(); at += 128) n += u32_at(image, at) == at + 128;
    return n;
  };
  // Some neighbours can stay together by chance in a shuffle, so the test asks for fewer than a
  // tenth of the contiguous count instead of none.
  EXPECT_LT(next_block_links(*a) * 10, next_block_links(*contiguous));
}

// An empty list still gives an archive that opens, and an id given twice is accepted by the writer
// and read back as one file.
TEST(BuildArchive, EmptyAndDuplicateFileLists) {
  TempDir dir;
  {
    const auto image = build_archive(std::span<const ArchiveFile>{});
    ASSERT_TRUE(image.has_value());
    auto db = testing::open_image(dir, *image, "empty.dat");
    ASSERT_TRUE(db.has_value());
    EXPECT_TRUE(db->files().empty());
  }
  const std::vector<ArchiveFile> files = {{.id = 9, .data = testing::bytes_of("first"), .properties = {.version = 1}},
                                          {.id = 9, .data = testing::bytes_of("second"), .properties = {.version = 2}},
                                          {.id = 10, .data = testing::bytes_of("other")}};
  const auto image = build_archive(files);
  ASSERT_TRUE(image.has_value());
  auto db = testing::open_image(dir, *image, "dup.dat");
  ASSERT_TRUE(db.has_value());
  ASSERT_EQ(db->files().size(), 2u);
  const auto got = db->get_file(9);
  ASSERT_TRUE(got.has_value());
  // Whichever copy the walk met last, its entry and its bytes belong together.
  const ArchiveFile& kept = files[db->files().at(9).version - 1];
  EXPECT_EQ(hex(*got), hex(kept.data));
}

TEST(BuildArchive, StoresEveryPropertyFieldOfTheEntryListAndSetsTheOthersItself) {
  // Every field of `properties` holds its own value, bit 0 set in each: the writer stores each
  // Property field as given, except the compressed bit, which follows `compress`; the id and the
  // Storage fields held there are ignored (the entry gets what it gets with no properties at all).
  TempDir dir;
  // The list pairs each field with a member pointer and a role, so a field added to it is covered
  // here without further changes.
  const auto fields = dat_file_entry_fields();
  DatFileEntry given;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // The shifted index keeps the values apart: the first field gets 0x80001001, the second
    // 0x80002001. None of them is a plausible offset or size for such a small archive, so a copied
    // storage field would be noticed.
    given.*fields[i].member = 0x80000001U + (static_cast<std::uint32_t>(i + 1) << 12);
  }
  constexpr std::uint32_t kId = 0x06000001;
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "stored plain");
    const ArchiveFile bare{.id = kId, .data = counting_bytes(3000), .compress = compress};
    ArchiveFile carried = bare;
    carried.properties = given;
    const std::string suffix = compress ? "-compressed.dat" : "-plain.dat";
    // Both archives are built from the same id, content and compress setting and differ only in
    // the properties. The bare one therefore shows which storage values the writer picks by
    // itself.
    auto without = testing::open_image(dir, build_archive(std::span(&bare, 1)).value(), "bare" + suffix);
    auto with = testing::open_image(dir, build_archive(std::span(&carried, 1)).value(), "carried" + suffix);
    ASSERT_TRUE(without.has_value() && with.has_value());
    const DatFileEntry& plain = without->files().at(kId);
    const DatFileEntry& e = with->files().at(kId);
    EXPECT_EQ(e.is_compressed(), compress);
    for (const DatFileEntryField& f : fields) {
      SCOPED_TRACE(f.name);
      switch (f.role) {
        case EntryFieldRole::Key: EXPECT_EQ(e.*f.member, kId); break;
        case EntryFieldRole::Storage: EXPECT_EQ(e.*f.member, plain.*f.member); break;
        case EntryFieldRole::Property: {
          // Only bit_flags has a bit of the writer's own. It is masked out on both sides here,
          // because the given value has it set even for the plain file; is_compressed has already
          // checked it above.
          const std::uint32_t writers_bits = f.member == &DatFileEntry::bit_flags ? format::kCompressedFlag : 0;
          EXPECT_EQ(e.*f.member & ~writers_bits, given.*f.member & ~writers_bits);
          break;
        }
      }
    }
    // Reading the content back shows that the entry's offset and size describe the real blocks in
    // spite of the odd values handed in.
    const auto got = with->get_file(kId);
    ASSERT_TRUE(got.has_value()) << debug_string(got.error());
    EXPECT_EQ(hex(*got), hex(bare.data));
  }
}

TEST(BuildArchive, RejectsOptionsItCannotHonour) {
  const std::vector<ArchiveFile> files = {{.id = 1, .data = counting_bytes(10)}};
  // With 4 bytes a block would hold its link and no content. The smallest size that works is 5,
  // which the round trip test uses.
  for (std::uint32_t bs : {0u, 1u, 4u}) {
    SCOPED_TRACE(bs);
    const auto image = build_archive(files, {.block_size = bs});
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error(), DatError(IoError::custom(IoErrorKind::InvalidInput,
                                                      "block size " + std::to_string(bs) +
                                                          " is too small: a block must be larger than its 4-byte link")));
  }
  // These are the values just outside the accepted range; 1 and 61 both appear in the round trip
  // test.
  for (std::uint32_t per_node : {0u, 62u}) {
    SCOPED_TRACE(per_node);
    const auto image = build_archive(files, {.entries_per_node = per_node});
    ASSERT_FALSE(image.has_value());
    const auto* io = image.error().get_if<dat_error::Io>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->error.kind, IoErrorKind::InvalidInput);
  }
  // Three 2 GiB blocks (the root node and two files) pass 4 GiB; nothing that large is allocated.
  const std::vector<ArchiveFile> two = {{.id = 1, .data = counting_bytes(10)}, {.id = 2, .data = counting_bytes(10)}};
  // This failure is of the kind Other and not InvalidInput, since the block size is acceptable by
  // itself and only the total is too large.
  const auto huge = build_archive(two, {.block_size = 0x80000000});
  ASSERT_FALSE(huge.has_value());
  EXPECT_TRUE(huge.error().is<dat_error::Other>()) << debug_string(huge.error());
}

// The refusal must leave the old bytes untouched, so the file is read again afterwards. The same
// call with overwrite then replaces it.
TEST(WriteArchive, NeverReplacesAnExistingFileUnlessAsked) {
  TempDir dir;
  const auto path = dir.write_file("existing.dat", testing::bytes_of("user data"));
  const std::vector<ArchiveFile> files = {{.id = 3, .data = counting_bytes(100)}};

  const auto refused = write_archive(path, files);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), DatError(dat_error::PathError{path, IoError::from_os(EEXIST)}));
  EXPECT_EQ(hex(testing::read_whole_file(path)), hex(testing::bytes_of("user data")));

  const auto replaced = write_archive(path, files, {.overwrite = true});
  ASSERT_TRUE(replaced.has_value()) << debug_string(replaced.error());
  auto db = DatDatabase::open(path);
  ASSERT_TRUE(db.has_value());
  EXPECT_TRUE(db->get_file(3).value() == counting_bytes(100));
  // Overwriting also works where nothing exists yet, and leaves no temporary files behind.
  ASSERT_TRUE(write_archive(dir / "fresh.dat", files, {.overwrite = true}).has_value());
  // The directory is listed after one replacement and one fresh write. A leftover file under any
  // other name would make the set differ.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"existing.dat", "fresh.dat"}));
}

TEST(WriteArchive, UnwritablePlacesArePathErrors) {
  TempDir dir;
  const std::vector<ArchiveFile> files = {{.id = 3, .data = counting_bytes(10)}};
  const auto missing_dir = dir / "no-such-dir" / "a.dat";
  // Both modes must report the missing folder in the same way, as a PathError carrying ENOENT,
  // although only one of them may replace a file.
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    const auto got = write_archive(missing_dir, files, {.overwrite = overwrite});
    ASSERT_FALSE(got.has_value());
    const auto* p = got.error().get_if<dat_error::PathError>();
    ASSERT_NE(p, nullptr) << debug_string(got.error());
    EXPECT_EQ(p->source, IoError::from_os(ENOENT));
  }
}

// Content handed as spans makes the archive that the same content in ArchiveFiles makes.
TEST(BuildArchive, ViewsOfTheContentGiveTheSameArchive) {
  // The size and content rules of sample_files are kept, while the loop below sets compress,
  // timestamp and version anew.
  std::vector<ArchiveFile> files = sample_files(300, 256);
  for (std::size_t i = 0; i < files.size(); ++i) {
    files[i].compress = i % 2 == 0;
    files[i].properties.timestamp = static_cast<std::uint32_t>(i * 3);
    files[i].properties.version = static_cast<std::uint32_t>(i % 4);
  }
  // The views' content lies in one buffer, as a caller holding a mapped file would have it.
  Bytes pool;
  // The pool must be complete before the first view is taken: a growing vector may move its
  // storage, which would leave earlier spans dangling.
  for (const ArchiveFile& f : files) pool.insert(pool.end(), f.data.begin(), f.data.end());
  std::vector<ArchiveFileView> views;
  std::size_t at = 0;
  for (const ArchiveFile& f : files) {
    // Each view starts where the previous one ended. An empty file gets an empty span and leaves
    // the position unchanged, so the next file starts at the same place.
    views.push_back({.id = f.id, .data = std::span(pool).subspan(at, f.data.size()), .compress = f.compress,
                     .properties = f.properties});
    at += f.data.size();
  }
  struct Case {
    const char* name;
    ArchiveOptions options;
  };
  const Case cases[] = {
      {"contiguous", {.block_size = 256}},
      {"scattered, small nodes", {.block_size = 64, .placement = BlockPlacement::Scattered, .entries_per_node = 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto from_files = build_archive(files, c.options);
    const auto from_views = build_archive(views, c.options);
    ASSERT_TRUE(from_files.has_value() && from_views.has_value());
    EXPECT_TRUE(*from_files == *from_views);
  }
  // The element type makes no difference for an empty list either, where there is no content to
  // compare.
  EXPECT_TRUE(build_archive(std::span<const ArchiveFileView>{}).value() ==
              build_archive(std::span<const ArchiveFile>{}).value());

  TempDir dir;
  ASSERT_TRUE(write_archive(dir / "views.dat", views).has_value());
  auto db = DatDatabase::open(dir / "views.dat");
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());
  for (const ArchiveFile& f : files) EXPECT_TRUE(db->get_file(f.id).value() == f.data) << f.id;
}

// Why a write failed, in words about writing.
TEST(WriteArchive, FailuresAreToldAsWriting) {
  TempDir dir;
  const auto existing = dir.write_file("mine.dat", testing::bytes_of("user data"));
  const std::vector<ArchiveFile> files = {{.id = 3, .data = counting_bytes(10)}};
  const auto missing = dir / "no-such-dir" / "a.dat";
  const std::string q = debug_quote_path(existing);

  struct Case {
    const char* name;
    std::expected<void, DatError> result;
    std::filesystem::path path;
    // True only when the write was turned down because the file exists, the one failure that
    // overwrite would have avoided.
    bool refused;
    std::string text;
  };
  // The writes run while this array is being filled, before the first check. In the last case the
  // root node and the 10-byte file take one block each: 400 + 2 * 2147483648 bytes is 400 more
  // than 4 GiB, hence the "2 blocks" in the text.
  const Case cases[] = {
      {"an existing file", write_archive(existing, files), existing, true, q + " already exists"},
      {"a missing folder", write_archive(missing, files), missing, false,
       "cannot write " + debug_quote_path(missing) + ": No such file or directory"},
      {"a missing folder, replacing", write_archive(missing, files, {.overwrite = true}), missing, false,
       "cannot write " + debug_quote_path(missing) + ": No such file or directory"},
      {"a block size with no room", write_archive(dir / "b.dat", files, {.block_size = 4}), dir / "b.dat", false,
       "cannot write " + debug_quote_path(dir / "b.dat") +
           ": block size 4 is too small: a block must be larger than its 4-byte link"},
      {"past 4 GiB", write_archive(dir / "c.dat", files, {.block_size = 0x80000000}), dir / "c.dat", false,
       "cannot write " + debug_quote_path(dir / "c.dat") +
           ": the archive would need 2 blocks of 2147483648 bytes, more than the 4 GiB that 32-bit positions "
           "reach"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(refused_existing(c.result.error()), c.refused);
    // The message is built from the error and the path together. An error that carries no path,
    // such as the block size one, still names the file.
    EXPECT_EQ(write_error_message(c.result.error(), c.path), c.text);
  }
  // The write-side text of an I/O error without a path of its own names the path it is given.
  EXPECT_EQ(write_error_message(DatError(IoError::from_os(ENOSPC)), "/dev/full"),
            "cannot write \"/dev/full\": No space left on device");
  // Checked at the end, so it covers the refused write and everything after it.
  EXPECT_EQ(hex(testing::read_whole_file(existing)), hex(testing::bytes_of("user data")));
}

// Takes each policy through its name in both directions and through its decision on three
// contents: one that shrinks, one that grows and one that is empty.
TEST(CompressionPolicy, EachNameGivesItsPolicyAndItsDecision) {
  const Bytes repetitive = testing::bytes_of(std::string(2000, 'a'));
  const Bytes tiny = testing::bytes_of("abc");  // its compressed form, with the 4-byte length, is larger
  // These two checks secure the premises of the table below. If the encoder's results changed, the
  // test would stop here instead of blaming the policy.
  ASSERT_LT(compress_lrs(repetitive).size(), repetitive.size());
  ASSERT_GE(compress_lrs(tiny).size(), tiny.size());
  struct Case {
    CompressionPolicy policy;
    std::string_view name;
    bool repetitive;
    bool tiny;
  };
  // None and All decide without regard to the content, while Auto says yes only where compressing
  // saves space: for the 2000 equal letters but not for "abc".
  for (const Case& c : {Case{CompressionPolicy::None, "none", false, false}, Case{CompressionPolicy::All, "all", true, true},
                        Case{CompressionPolicy::Auto, "auto", true, false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compression_policy_name(c.policy), c.name);
    EXPECT_EQ(compression_policy_named(c.name), c.policy);
    EXPECT_EQ(compresses(c.policy, repetitive), c.repetitive);
    EXPECT_EQ(compresses(c.policy, tiny), c.tiny);
    EXPECT_EQ(compresses(c.policy, Bytes{}), c.policy == CompressionPolicy::All) << "an empty file gains nothing";
  }
  // Names must match exactly: a capital letter or a trailing space is enough to be rejected. The
  // error text lists the accepted names, ready to be put into a longer message.
  for (const std::string_view unknown : {"", "None", "auto ", "lrs"}) {
    SCOPED_TRACE(std::string(unknown));
    const auto named = compression_policy_named(unknown);
    ASSERT_FALSE(named.has_value());
    EXPECT_EQ(named.error(), "\"none\", \"all\" or \"auto\"");
  }
}

}  // namespace
}  // namespace fenwhistle_dat
