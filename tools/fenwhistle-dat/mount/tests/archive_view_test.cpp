/*
 * Tests the read-only view of an archive as a tree of folders and files addressed by node numbers.
 * Archives are generated in a temporary folder, opened, and wrapped in a view whose answers are
 * compared with the data they were made from or with the library's own fetches. The first group
 * uses sound archives: names, attributes, slices, cache bounds and threads. The second breaks
 * block links and declared sizes by hand, and checks that reads of a damaged file fail with the
 * same message, that one failure is marked as first, and that the other files still read.
 */
#include "archive_view.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/folder/member_path.hpp"
#include "fenwhistle_dat/lrs.hpp"
#include "support/archive_builder.hpp"
#include "support/bytes.hpp"
#include "support/printers.hpp"
#include "support/temp_dir.hpp"
#include "tests/compressible_bytes.hpp"

namespace fenwhistle_dat::mount {
namespace {

using testing::compressible_bytes;
using testing::TempDir;

struct FileSpec {
  std::uint32_t id;
  std::size_t size;
  bool compress;
};

/// Empty, one-byte and multi-block files of several types, stored and compressed; ids with hex
/// letters, so that names must be spelled in upper case.
const std::vector<FileSpec> kFiles = {
    {0x01000001, 0, false},    {0x01000002, 3000, false}, {0x0A00000B, 1, false},  {0x06000FF0, 5000, true},
    {0x13000001, 2, true},     {0x13000002, 0, true},     {0x13ABCDEF, 10000, false}, {0x13ABCDF0, 777, true},
};

// Contents follow from id and size alone, so a test can call compressible_bytes again with the
// same two values to get the bytes it expects, as the read-ahead test does.
std::vector<ArchiveFile> archive_files() {
  std::vector<ArchiveFile> files;
  for (const FileSpec& f : kFiles) {
    ArchiveFile file;
    file.id = f.id;
    file.data = compressible_bytes(f.id, f.size);
    file.compress = f.compress;
    files.push_back(std::move(file));
  }
  return files;
}

// Nanoseconds other than zero, so that a view that kept whole seconds alone would fail the
// attributes test.
constexpr timespec kMtime{1700000000, 123456789};

// The uid and gid differ, so swapping them would show. The default cache of 1 MiB has room for the
// decoded form of all of kFiles; the cache test passes a smaller bound.
ViewOptions options(std::size_t cache_bytes = 1 << 20) {
  ViewOptions o;
  o.uid = 1234;
  o.gid = 5678;
  o.mtime = kMtime;
  o.cache_bytes = cache_bytes;
  return o;
}

/// The archive of kFiles written with `block_size`, opened.
DatDatabase open_archive(const TempDir& dir, std::uint32_t block_size, BlockPlacement placement) {
  ArchiveOptions o;
  o.block_size = block_size;
  o.placement = placement;
  o.entries_per_node = 3;  // a tree of several nodes
  const auto path = dir / "view.dat";
  EXPECT_TRUE(write_archive(path, archive_files(), o).has_value());
  auto db = DatDatabase::open(path);
  EXPECT_TRUE(db.has_value());
  return std::move(*db);
}

// Reads a file in one call into a buffer of exactly st_size bytes, so it checks both that the
// attributes give a size and that one read returns all of it. A node without attributes gives an
// empty buffer and a recorded failure.
Bytes read_all(const ArchiveView& view, NodeId node) {
  auto st = view.attributes(node);
  EXPECT_TRUE(st.has_value());
  Bytes out(st ? static_cast<std::size_t>(st->st_size) : 0);
  auto n = view.read(node, 0, out);
  EXPECT_TRUE(n.has_value());
  if (n) {
    EXPECT_EQ(*n, out.size());
  }
  return out;
}

// Members are built in the order they are declared: the folder, the archive written into it, the
// counter, then the view, whose lambda raises the counter. Moving view_ up would use the others
// before they exist. GoogleTest makes a new fixture for each test, so the counter starts at 0
// again and nothing read by one test is cached for the next.
class ArchiveViewTest : public ::testing::Test {
 protected:
  TempDir dir_;
  DatDatabase db_ = open_archive(dir_, 64, BlockPlacement::Contiguous);
  int index_made_ = 0;
  ArchiveView view_{db_,
                    [this] {
                      ++index_made_;
                      return std::string("{\"index\": true}\n");
                    },
                    options()};

  NodeId node_of(std::uint32_t id) const {
    auto node = view_.file_node(id);
    EXPECT_TRUE(node.has_value());
    return node.value_or(0);
  }
  NodeId folder(std::string_view name) const {
    auto node = view_.lookup(kRootNode, name);
    EXPECT_TRUE(node.has_value());
    return node.value_or(0);
  }
};

// The near misses alter a valid name in case, suffix, digit count or prefix and must give ENOENT:
// accepting one would give the same file two names, of which a listing shows one.
TEST_F(ArchiveViewTest, LookupFindsExactlyTheNamesExtractWrites) {
  struct Case {
    const char* name;
    const char* folder;  // nullptr: the root
    std::string entry;
    std::optional<std::uint32_t> id;  // the file found
    int error;                        // or the errno, 0 when something is found
  };
  const std::vector<Case> cases = {
      {"a type folder", nullptr, "13", std::nullopt, 0},
      {"a file", "13", "13ABCDEF.bin", 0x13ABCDEF, 0},
      {"an empty file", "01", "01000001.bin", 0x01000001, 0},
      {"a compressed file", "06", "06000FF0.bin", 0x06000FF0, 0},
      {"a type with a letter", nullptr, "0A", std::nullopt, 0},
      {"lower-case type", nullptr, "0a", std::nullopt, ENOENT},
      {"lower-case id", "13", "13abcdef.bin", std::nullopt, ENOENT},
      {"upper-case suffix", "13", "13ABCDEF.BIN", std::nullopt, ENOENT},
      {"no suffix", "13", "13ABCDEF", std::nullopt, ENOENT},
      {"seven digits", "13", "1300001.bin", std::nullopt, ENOENT},
      {"nine digits", "13", "013000001.bin", std::nullopt, ENOENT},
      {"0x prefix", "13", "0x13000001.bin", std::nullopt, ENOENT},
      {"id of another type", "13", "01000002.bin", std::nullopt, ENOENT},
      {"absent id of the type", "13", "13000003.bin", std::nullopt, ENOENT},
      {"absent type", nullptr, "14", std::nullopt, ENOENT},
      {"three-digit type", nullptr, "013", std::nullopt, ENOENT},
      {"a file name in the root", nullptr, "13000001.bin", std::nullopt, ENOENT},
      {"index.json in a type folder", "13", "index.json", std::nullopt, ENOENT},
      {"empty name", nullptr, "", std::nullopt, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeId parent = c.folder ? folder(c.folder) : kRootNode;
    auto found = view_.lookup(parent, c.entry);
    if (c.error != 0) {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error(), c.error);
      continue;
    }
    ASSERT_TRUE(found.has_value());
    // A folder is expected to have no id, so this also proves that a folder found is not taken for
    // a file.
    EXPECT_EQ(view_.file_id(*found), c.id);
    if (c.id) {
      EXPECT_EQ(*found, node_of(*c.id));
    }
  }
  auto index = view_.lookup(kRootNode, "index.json");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(*index, kIndexNode);
}

TEST_F(ArchiveViewTest, NodesThatAreNotFoldersOrDoNotExist) {
  const NodeId file = node_of(0x13ABCDEF);
  const NodeId past_end = file + 100;
  struct Case {
    const char* name;
    NodeId node;
    // The expected errors differ by question for the same node: a lookup inside a number that is
    // no node gives ENOTDIR, while listing it, its attributes and reading it give ENOENT.
    int lookup_error;
    int list_error;
    int attributes_error;  // 0: has attributes
    int read_error;        // 0: reads
  };
  const std::vector<Case> cases = {
      {"a file", file, ENOTDIR, ENOTDIR, 0, 0},
      {"index.json", kIndexNode, ENOTDIR, ENOTDIR, 0, 0},
      {"the root", kRootNode, ENOENT, 0, 0, EISDIR},
      {"node 0", 0, ENOTDIR, ENOENT, ENOENT, ENOENT},
      {"past the last file", past_end, ENOTDIR, ENOENT, ENOENT, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same name is asked of each node. It does exist in folder 13, so the root has to answer
    // ENOENT rather than search the whole archive for it, and the others ENOTDIR.
    auto found = view_.lookup(c.node, "13ABCDEF.bin");
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error(), c.lookup_error);
    auto size = view_.folder_size(c.node);
    EXPECT_EQ(size ? 0 : size.error(), c.list_error);
    auto st = view_.attributes(c.node);
    EXPECT_EQ(st ? 0 : st.error(), c.attributes_error);
    std::array<std::byte, 4> out{};
    auto read = view_.read(c.node, 0, out);
    EXPECT_EQ(read ? 0 : read.error().error_number, c.read_error);
    if (!read) {
      EXPECT_FALSE(read.error().first) << "only damage is worth logging";
    }
  }
}

// Walks the folders by index, as list_folder does, and looks each name up again: both routes must
// give the same node, or the kernel would take one file for two.
TEST_F(ArchiveViewTest, FoldersListTheTreeInOrder) {
  std::vector<std::string> names;
  auto root_size = view_.folder_size(kRootNode);
  ASSERT_TRUE(root_size.has_value());
  for (std::size_t i = 0; i < *root_size; ++i) {
    const FolderEntry e = view_.folder_entry(kRootNode, i);
    names.push_back(e.name);
    auto looked_up = view_.lookup(kRootNode, e.name);
    ASSERT_TRUE(looked_up.has_value()) << e.name;
    EXPECT_EQ(*looked_up, e.node);
    EXPECT_EQ(e.folder, e.name != "index.json");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"index.json", "01", "06", "0A", "13"}));

  std::vector<std::string> files;
  for (const char* type : {"01", "06", "0A", "13"}) {
    const NodeId node = folder(type);
    auto size = view_.folder_size(node);
    ASSERT_TRUE(size.has_value());
    for (std::size_t i = 0; i < *size; ++i) {
      const FolderEntry e = view_.folder_entry(node, i);
      EXPECT_FALSE(e.folder);
      auto looked_up = view_.lookup(node, e.name);
      ASSERT_TRUE(looked_up.has_value()) << e.name;
      EXPECT_EQ(*looked_up, e.node);
      files.push_back(std::string(type) + "/" + e.name);
    }
  }
  // kFiles names 0x0A00000B before 0x06000FF0, but the listing has to follow the ids, whatever the
  // order of the input.
  EXPECT_EQ(files, (std::vector<std::string>{"01/01000001.bin", "01/01000002.bin", "06/06000FF0.bin",
                                             "0A/0A00000B.bin", "13/13000001.bin", "13/13000002.bin",
                                             "13/13ABCDEF.bin", "13/13ABCDF0.bin"}));
}

TEST_F(ArchiveViewTest, AttributesGiveModesOwnerTimeAndExactSizes) {
  auto root = view_.attributes(kRootNode);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->st_mode, S_IFDIR | 0555);
  // Two links for the folder itself plus one for each folder inside it; index.json is a file and
  // adds none.
  EXPECT_EQ(root->st_nlink, 2u + 4u);  // four type folders
  auto type = view_.attributes(folder("13"));
  ASSERT_TRUE(type.has_value());
  EXPECT_EQ(type->st_mode, S_IFDIR | 0555);
  EXPECT_EQ(type->st_nlink, 2u);
  auto index = view_.attributes(kIndexNode);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->st_mode, S_IFREG | 0444);
  EXPECT_EQ(index->st_size, 16);

  for (const FileSpec& f : kFiles) {
    SCOPED_TRACE(f.id);
    const NodeId node = node_of(f.id);
    auto st = view_.attributes(node);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->st_ino, node);
    EXPECT_EQ(st->st_mode, S_IFREG | 0444);
    EXPECT_EQ(st->st_nlink, 1u);
    EXPECT_EQ(st->st_uid, 1234u);
    EXPECT_EQ(st->st_gid, 5678u);
    EXPECT_EQ(st->st_mtim.tv_sec, kMtime.tv_sec);
    EXPECT_EQ(st->st_mtim.tv_nsec, kMtime.tv_nsec);
    EXPECT_EQ(static_cast<std::size_t>(st->st_size), f.size);  // decoded size for compressed files
    auto fetched = db_.get_file(f.id);
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(static_cast<std::size_t>(st->st_size), fetched->size());
  }
}

// Making the index is put off until something asks for its size or bytes. Looking up a folder or
// asking for a file's attributes must not trigger it, and the read at the end must use the text
// already made.
TEST_F(ArchiveViewTest, IndexIsMadeOnceWhenFirstLookedAt) {
  EXPECT_EQ(index_made_, 0);
  ASSERT_TRUE(view_.lookup(kRootNode, "13").has_value());
  ASSERT_TRUE(view_.attributes(node_of(0x13ABCDEF)).has_value());
  EXPECT_EQ(index_made_, 0);
  auto index = view_.attributes(kIndexNode);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->st_size, 16);
  EXPECT_EQ(index_made_, 1);
  std::array<std::byte, 8> out{};
  // Offset 10 of 16 leaves 6 bytes, so the 8-byte buffer is filled in part, and the count returned
  // says how much of it is valid.
  auto n = view_.read(kIndexNode, 10, out);
  ASSERT_TRUE(n.has_value());
  ASSERT_EQ(*n, 6u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), 6), "true}\n");
  EXPECT_EQ(index_made_, 1);
}

/// Reads at offsets and lengths that start, end and cross block boundaries, for every block size
/// and both placements, compared with the same slices of get_file.
TEST_F(ArchiveViewTest, FilesAfterStayInTheFolder) {
  // files_after counts the files that follow a node in its own folder, up to `count`. push_ahead
  // adds the result to node + 1 to get the end of its range, so a count that ran on into the next
  // folder would stretch that range across folders.
  struct Case {
    const char* name;
    NodeId node;
    std::size_t count;
    std::size_t expected;
  };
  const NodeId past_end = node_of(0x13ABCDF0) + 1;
  // Three files follow 0x13000001 in folder 13 (0x13000002, 0x13ABCDEF and 0x13ABCDF0), so a limit
  // of 5 gives 3 and a limit of 2 gives 2.
  for (const Case& c : {
           Case{"first of two", node_of(0x01000001), 5, 1},
           Case{"last of its folder, the next node in another", node_of(0x01000002), 5, 0},
           Case{"alone in its folder", node_of(0x06000FF0), 5, 0},
           Case{"first of four", node_of(0x13000001), 5, 3},
           Case{"first of four, at most two", node_of(0x13000001), 2, 2},
           Case{"at most none", node_of(0x13000001), 0, 0},
           Case{"second of four", node_of(0x13000002), 5, 2},
           Case{"last node of all", node_of(0x13ABCDF0), 5, 0},
           Case{"index.json", kIndexNode, 5, 0},
           Case{"the root", kRootNode, 5, 0},
           Case{"a folder", folder("13"), 5, 0},
           Case{"no node", past_end, 5, 0},
           Case{"node 0", 0, 5, 0},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(view_.files_after(c.node, c.count), c.expected);
  }
}

TEST(ArchiveViewReads, SlicesEqualGetFile) {
  struct Slice {
    std::uint64_t pos;
    std::size_t length;
  };
  for (const std::uint32_t block_size : {8u, 64u, 1024u}) {
    for (const BlockPlacement placement : {BlockPlacement::Contiguous, BlockPlacement::Scattered}) {
      SCOPED_TRACE(::testing::Message() << "block size " << block_size << ", placement " << static_cast<int>(placement));
      TempDir dir;
      const DatDatabase db = open_archive(dir, block_size, placement);
      const ArchiveView view(db, [] { return std::string("{}"); }, options());
      // A block starts with a 4-byte link to the next, so blocks of 8, 64 and 1024 bytes carry 4,
      // 60 and 1020 bytes of data.
      const std::uint64_t payload = block_size - 4;
      for (const FileSpec& f : kFiles) {
        SCOPED_TRACE(f.id);
        auto expected = db.get_file(f.id);
        ASSERT_TRUE(expected.has_value());
        const NodeId node = *view.file_node(f.id);
        // With 64-byte blocks, {59, 2} takes one byte on each side of the first boundary, {60, 60}
        // the whole second block, and {61, 180} ends at 241, one byte into the fifth. The last
        // slice leaves out the first and last byte; min keeps its length from wrapping below zero
        // for sizes 0 and 1.
        const std::vector<Slice> slices = {
            {0, f.size},         {0, f.size + 100},     {0, 1},
            {payload - 1, 2},    {payload, payload},    {payload + 1, 3 * payload},
            {f.size / 2, 4096},  {f.size, 10},          {f.size + 1, 10},
            {f.size / 3, 0},     {1, f.size - std::min<std::size_t>(f.size, 2)},
        };
        for (const Slice& s : slices) {
          SCOPED_TRACE(::testing::Message() << "pos " << s.pos << " length " << s.length);
          Bytes out(s.length);
          auto n = view.read(node, s.pos, out);
          ASSERT_TRUE(n.has_value()) << error_message(n.error().error);
          // A read stops at the file's end: size 3000, position 1500 and length 4096 give 1500,
          // and a position at or past the end gives 0 rather than an error.
          const std::size_t want = s.pos >= f.size ? 0 : std::min<std::size_t>(s.length, f.size - s.pos);
          ASSERT_EQ(*n, want);
          // The position is cut to the file size because f.size + 1 would form an iterator past
          // the end, even though no byte is compared then.
          EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(want),
                                 expected->begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(s.pos, f.size))));
        }
      }
    }
  }
}

TEST(ArchiveViewCache, StaysWithinItsBoundWhateverIsRead) {
  TempDir dir;
  std::vector<ArchiveFile> files;
  // Sizes run from 1000 to 2900 bytes, 39000 in all. Each file fits the 5000-byte bound by itself
  // but the set does not, so the cache has to leave some out.
  for (std::uint32_t i = 0; i < 20; ++i) {
    ArchiveFile f;
    f.id = 0x06000000 + i;
    f.data = compressible_bytes(i, 1000 + 100 * i);
    f.compress = true;
    files.push_back(std::move(f));
  }
  ASSERT_TRUE(write_archive(dir / "c.dat", files).has_value());
  auto db = DatDatabase::open(dir / "c.dat");
  ASSERT_TRUE(db.has_value());
  constexpr std::size_t kBound = 5000;
  const ArchiveView view(*db, [] { return std::string("{}"); }, options(kBound));
  for (int round = 0; round < 2; ++round) {
    for (const ArchiveFile& f : files) {
      EXPECT_EQ(read_all(view, *view.file_node(f.id)), f.data);
      EXPECT_LE(view.decoded_cache().kept_bytes(), kBound);
    }
  }
  // Without this, a cache that kept nothing at all would pass.
  EXPECT_GT(view.decoded_cache().kept_count(), 0u);
}

// The tree is sorted by the first question (or prepare()); threads asking at once all wait for the
// one sort and get the answers a prepared view gives.
TEST(ArchiveViewTree, FirstQuestionsFromSeveralThreadsAgreeWithAPreparedView) {
  TempDir dir;
  const DatDatabase db = open_archive(dir, 64, BlockPlacement::Scattered);
  const ArchiveView prepared(db, [] { return std::string("{}"); }, options());
  // Sorted before any thread starts, so the threads below only ask questions of this view and its
  // answers are a fixed reference.
  prepared.prepare();
  for (int round = 0; round < 20; ++round) {
    // The sort happens once in a view's life, so each round needs a new view to have a first
    // question to race for.
    const ArchiveView fresh(db, [] { return std::string("{}"); }, options());
    std::vector<std::thread> threads;
    // One counter for each thread, touched by no other until the join, so no lock is needed. The
    // element type matters: elements of a vector<bool> may share a byte, and writing them from
    // several threads would race.
    std::vector<int> wrong(4, 0);
    for (std::size_t t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (const FileSpec& f : kFiles) {
          const std::string type_folder = folder::type_folder_name(f.id >> 24);
          if (fresh.file_node(f.id) != prepared.file_node(f.id)) ++wrong[t];
          if (fresh.lookup(kRootNode, type_folder) != prepared.lookup(kRootNode, type_folder)) ++wrong[t];
        }
      });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
  }
}

// Read-ahead gets the same bytes, and what it decodes is not kept: the kernel keeps what is pushed,
// and the cache stays for what readers ask for.
TEST_F(ArchiveViewTest, ReadaheadDecodesWithoutKeeping) {
  const NodeId node = node_of(0x06000FF0);
  const Bytes expected = compressible_bytes(0x06000FF0, 5000);
  Bytes out(expected.size());
  auto ahead = view_.read(node, 0, out, ReadFor::Readahead);
  ASSERT_TRUE(ahead.has_value());
  EXPECT_EQ(*ahead, expected.size());
  EXPECT_EQ(out, expected);
  EXPECT_EQ(view_.decoded_cache().kept_count(), 0u);
  EXPECT_EQ(read_all(view_, node), expected);
  EXPECT_EQ(view_.decoded_cache().kept_count(), 1u);
  // Read-ahead takes what a request left in the cache.
  Bytes tail(1000);
  // Bytes 4000 to 4999 are exactly the last 1000 of the file, so the whole buffer is filled and
  // can be compared.
  ASSERT_TRUE(view_.read(node, 4000, tail, ReadFor::Readahead).has_value());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), expected.begin() + 4000));
  EXPECT_EQ(view_.decoded_cache().kept_count(), 1u);
}

// An archive laid out by hand in 64-byte blocks: one file for each kind of damage, and a sound
// stored and a sound compressed file beside them. The archive ends inside the last file's chain.
constexpr std::uint32_t kBlock = 64;
// 60 bytes, as the first 4 of the 64 hold the link. Sizes written below as multiples of this are
// whole blocks.
constexpr std::uint32_t kPayload = kBlock - 4;
constexpr std::uint32_t kFarAway = 0x00F00000;  // far past the end of the archive

constexpr std::uint32_t kSoundStored = 0x01000001;
constexpr std::uint32_t kLoop = 0x01000002;
constexpr std::uint32_t kCutShort = 0x01000003;
constexpr std::uint32_t kLeadingBytes = 0x01000004;
constexpr std::uint32_t kLinkPastEnd = 0x01000005;
constexpr std::uint32_t kSoundCompressed = 0x06000001;
constexpr std::uint32_t kDeclaresMore = 0x06000002;
constexpr std::uint32_t kPrefixPastEnd = 0x06000003;
constexpr std::uint32_t kTruncated = 0x06000004;

const Bytes& sound_stored() {
  static const Bytes bytes = testing::counting_bytes(500, 1);
  return bytes;
}
const Bytes& sound_compressed() {
  static const Bytes bytes = compressible_bytes(kSoundCompressed, 3000);
  return bytes;
}

// Builds a single tree node with an entry for each file. Offsets are known only once the data is
// placed, so the root node is reserved first and filled last. The image is cut short at the end,
// which ties the order of the steps: the data of kTruncated must stay the last thing placed.
std::expected<DatDatabase, DatError> open_damaged_archive(const TempDir& dir) {
  testing::RawArchive raw(kBlock);
  const std::uint32_t root = raw.reserve_node();
  testing::RawNode node;
  auto add_entry = [&](std::uint32_t id, std::uint32_t offset, std::size_t size, bool compressed) {
    // The size is that of the bytes in the chain: for compressed data the packed size, not the
    // decoded one.
    node.entries.push_back(DatFileEntry{.bit_flags = compressed ? 1u : 0u, .id = id, .offset = offset,
                                        .size = static_cast<std::uint32_t>(size)});
  };
  add_entry(kSoundStored, raw.add(sound_stored()), sound_stored().size(), false);
  const Bytes packed = compress_lrs(sound_compressed());
  add_entry(kSoundCompressed, raw.add(packed), packed.size(), true);
  // Two blocks linking to each other, for three blocks' worth of bytes.
  const std::uint32_t a = raw.reserve(kPayload);
  const std::uint32_t b = raw.reserve(kPayload);
  // 3 * 60 = 180 bytes need a third block, and the links run a, b, a, back to the first. With a
  // size of 120 the two blocks would satisfy the entry before the loop was met.
  raw.put_block(a, b, testing::counting_bytes(kPayload, 2));
  raw.put_block(b, a, testing::counting_bytes(kPayload, 3));
  add_entry(kLoop, a, 3 * kPayload, false);
  // A first block linking to 0 with nine blocks' worth still to come (read on from it).
  const std::uint32_t cut = raw.reserve(10 * kPayload);
  // The entry asks for 600 bytes and the first block gives 60, which leaves the 540 that the
  // expected message names.
  raw.put_block(cut, 0, testing::counting_bytes(kPayload, 4));
  add_entry(kCutShort, cut, 10 * kPayload, false);
  // An entry offset of 0: the archive's leading bytes.
  add_entry(kLeadingBytes, 0, 100, false);
  // A first block linking far past the end.
  const std::uint32_t far = raw.reserve(kPayload);
  raw.put_block(far, kFarAway, testing::counting_bytes(kPayload, 5));
  add_entry(kLinkPastEnd, far, 2 * kPayload, false);
  // Compressed data whose first 4 bytes declare 100 bytes more than it holds.
  Bytes more = compress_lrs(testing::counting_bytes(700, 6));
  // Low byte first: 800 is 0x320, so the bytes become 20 03 00 00 in hex, while the data after
  // them still decodes to 700.
  for (std::size_t k = 0; k < 4; ++k) more[k] = static_cast<std::byte>(800u >> (8 * k));
  add_entry(kDeclaresMore, raw.add(more), more.size(), true);
  // Compressed data whose length cannot even be read.
  add_entry(kPrefixPastEnd, kFarAway, 50, true);
  // Compressed data of several blocks, the last thing in the archive, cut inside its second block.
  const Bytes last = compress_lrs(compressible_bytes(kTruncated, 4000));
  // More than 180 packed bytes means at least four blocks, so a cut inside the second one is sure
  // to lose data.
  EXPECT_GT(last.size(), 3 * kPayload);
  const std::uint32_t truncated = raw.add(last);
  add_entry(kTruncated, truncated, last.size(), true);

  // The files were added by kind of damage, so 0x06000001 went in before 0x01000002; the node gets
  // its entries in ascending order of id.
  std::sort(node.entries.begin(), node.entries.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
  raw.set_node(root, node);
  raw.header().root_offset = root;
  const Bytes image = raw.image();
  // Keeps the first block of kTruncated and 10 bytes more, 74 bytes from its start. The declared
  // size sits in that first block, so the attributes can still give 4000 while reading the data
  // fails.
  return testing::open_image(dir, std::span(image).first(truncated + kBlock + 10), "d.dat");
}

/// A damaged file, its size, and the one line every read of it fails with (error_message for
/// archive "d.dat").
struct DamagedFile {
  const char* name;
  std::uint32_t id;
  // The size the attributes must give although the data is bad: the declared size for compressed
  // data, or the entry's own when the declared one cannot be read.
  std::uint64_t size;
  std::string message;
};

const std::vector<DamagedFile>& damaged_files() {
  static const std::vector<DamagedFile> table = {
      {"links loop", kLoop, 3 * kPayload,
       "file 0x01000002 in \"d.dat\" is damaged: its block chain's links loop back to a block already read"},
      {"a link of 0 before the end", kCutShort, 10 * kPayload,
       "file 0x01000003 in \"d.dat\" is damaged: its block chain ends with 540 bytes still missing (read on from the "
       "last block)"},
      {"an entry offset of 0", kLeadingBytes, 100,
       "file 0x01000004 in \"d.dat\" is damaged: its block chain uses offset 0, inside the archive's 400 leading bytes "
       "(zero filler and header)"},
      {"a link past the end", kLinkPastEnd, 2 * kPayload,
       "cannot read file 0x01000005 from \"d.dat\": a read ran past the end of the file"},
      {"compressed data declaring more than it holds", kDeclaresMore, 800,
       "file 0x06000002 in \"d.dat\" is damaged: its compressed data decodes to 700 of the 800 bytes it declares"},
      {"compressed data whose length is past the end: the stored size", kPrefixPastEnd, 50,
       "cannot read file 0x06000003 from \"d.dat\": a read ran past the end of the file"},
      {"the archive ends inside a compressed file's chain: its declared size", kTruncated, 4000,
       "cannot read file 0x06000004 from \"d.dat\": a read ran past the end of the file"},
  };
  return table;
}

/// A way of reading a file.
struct ReadWay {
  const char* name;
  std::function<std::expected<std::size_t, ReadFailure>(const ArchiveView&, NodeId, std::uint64_t size)> read;
};

const std::vector<ReadWay>& read_ways() {
  static const std::vector<ReadWay> table = {
      {"whole in one read",
       [](const ArchiveView& view, NodeId node, std::uint64_t size) {
         Bytes out(size);
         return view.read(node, 0, out);
       }},
      {"a slice in the middle",
       [](const ArchiveView& view, NodeId node, std::uint64_t size) {
         Bytes out(20);
         return view.read(node, size / 2, out);
       }},
      {"the first byte alone",
       [](const ArchiveView& view, NodeId node, std::uint64_t) {
         // For the looping and the cut chain this byte lies in an intact first block, yet the read
         // has to fail: the verdict is on the file, not on the bytes asked for.
         Bytes out(1);
         return view.read(node, 0, out);
       }},
      {"at the end",
       [](const ArchiveView& view, NodeId node, std::uint64_t size) {
         // At this position a sound file gives 0 bytes. A damaged one must still fail, so the
         // check cannot be skipped just because nothing is left to copy.
         Bytes out(10);
         return view.read(node, size, out);
       }},
      {"whole, read ahead",
       [](const ArchiveView& view, NodeId node, std::uint64_t size) {
         Bytes out(size);
         return view.read(node, 0, out, ReadFor::Readahead);
       }},
      {"a slice, read ahead",
       [](const ArchiveView& view, NodeId node, std::uint64_t size) {
         Bytes out(size / 2);
         return view.read(node, size / 4, out, ReadFor::Readahead);
       }},
  };
  return table;
}

class ArchiveViewDamaged : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = open_damaged_archive(dir_);
    ASSERT_TRUE(db.has_value()) << debug_string(db.error());
    db_.emplace(std::move(*db));
  }
  // A new view has empty caches and has reported no failure yet, so the test itself decides which
  // read comes first.
  [[nodiscard]] std::unique_ptr<ArchiveView> fresh_view() const {
    return std::make_unique<ArchiveView>(*db_, [] { return std::string("{}"); }, options());
  }
  /// The one line the library's strict fetch gives for `id`: what every read of it must say.
  [[nodiscard]] std::string strict_message(std::uint32_t id) const {
    auto strict = db_->get_file_strict(id);
    EXPECT_FALSE(strict.has_value()) << "the fixture's file is sound";
    // A fetch that succeeds gives an empty string, which matches no message in the table, so the
    // caller's comparison fails as well.
    return strict ? std::string() : error_message(strict.error(), "d.dat", id);
  }

  TempDir dir_;
  std::optional<DatDatabase> db_;
};

// Each way of reading comes first in a view of its own, so that each path decides alone; then
// every way reads again and meets the same verdict.
TEST_F(ArchiveViewDamaged, EveryReadFailsWithTheFilesIdWhicheverWayComesFirst) {
  // Seven files, six ways to come first, and after each of them all six ways again: 7 * 6 * 7 =
  // 294 reads, which are all expected to fail alike.
  for (const DamagedFile& f : damaged_files()) {
    SCOPED_TRACE(f.name);
    const std::string& expected = f.message;
    EXPECT_EQ(strict_message(f.id), expected) << "the mount and the library's strict fetch agree";
    for (const ReadWay& first : read_ways()) {
      SCOPED_TRACE(first.name);
      const auto view = fresh_view();
      const NodeId node = *view->file_node(f.id);
      auto st = view->attributes(node);
      ASSERT_TRUE(st.has_value());
      // The ways of reading work out offsets and buffer sizes from this number, so a wrong size
      // ends the test here.
      ASSERT_EQ(static_cast<std::uint64_t>(st->st_size), f.size);
      auto got = first.read(*view, node, f.size);
      ASSERT_FALSE(got.has_value()) << "read " << *got << " bytes";
      EXPECT_EQ(got.error().error_number, EIO);
      EXPECT_EQ(got.error().id, f.id);
      EXPECT_EQ(error_message(got.error().error, "d.dat", f.id), expected);
      for (const ReadWay& then : read_ways()) {
        SCOPED_TRACE(std::string("then ") + then.name);
        auto again = then.read(*view, node, f.size);
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().error_number, EIO);
        EXPECT_EQ(error_message(again.error().error, "d.dat", f.id), expected);
      }
    }
  }
}

// The mark is kept for each file within a view. The third read repeats the offset of the first and
// must still give false, so the mark does not depend on where a read starts.
TEST_F(ArchiveViewDamaged, OnlyTheFirstFailedRequestIsMarkedFirst) {
  for (const DamagedFile& f : damaged_files()) {
    SCOPED_TRACE(f.name);
    const auto view = fresh_view();
    const NodeId node = *view->file_node(f.id);
    Bytes out(f.size);
    // Read-ahead finds the damage first; the first request is still the one to log.
    auto ahead = view->read(node, 0, out, ReadFor::Readahead);
    ASSERT_FALSE(ahead.has_value());
    EXPECT_FALSE(ahead.error().first);
    std::vector<bool> firsts;
    for (const std::uint64_t pos : {std::uint64_t{0}, f.size / 2, std::uint64_t{0}}) {
      auto got = view->read(node, pos, std::span(out).first(out.size() - pos));
      ASSERT_FALSE(got.has_value());
      firsts.push_back(got.error().first);
    }
    EXPECT_EQ(firsts, (std::vector<bool>{true, false, false}));
  }
}

TEST_F(ArchiveViewDamaged, SoundFilesBesideThemRead) {
  const auto view = fresh_view();
  // Damaged files first, so that anything they left behind would reach the sound ones.
  for (const DamagedFile& f : damaged_files()) {
    Bytes out(f.size);
    EXPECT_FALSE(view->read(*view->file_node(f.id), 0, out).has_value()) << f.name;
  }
  for (const auto& [id, content] :
       {std::pair{kSoundStored, sound_stored()}, std::pair{kSoundCompressed, sound_compressed()}}) {
    SCOPED_TRACE(id);
    const NodeId node = *view->file_node(id);
    EXPECT_EQ(read_all(*view, node), content);
    Bytes slice(100);
    // Bytes 250 to 349 cross the block boundary at 300 in the stored file; in the compressed one
    // the same range is a slice of the decoded data.
    auto n = view->read(node, 250, slice);
    ASSERT_TRUE(n.has_value());
    ASSERT_EQ(*n, 100u);
    EXPECT_TRUE(std::equal(slice.begin(), slice.end(), content.begin() + 250));
    auto ahead = view->read(node, 0, slice, ReadFor::Readahead);
    ASSERT_TRUE(ahead.has_value());
    EXPECT_TRUE(std::equal(slice.begin(), slice.end(), content.begin()));
  }
}

// Nothing damaged is kept in the cache of block positions or of decoded files: a later read that
// found it there would skip the verdict.
TEST_F(ArchiveViewDamaged, NothingDamagedIsCached) {
  const auto view = fresh_view();
  for (const DamagedFile& f : damaged_files()) {
    // Ten bytes at offset 5 stay within the first block's 60, which is intact in several of these
    // files. Positions or decoded bytes kept from that good part would show up in the counts
    // below.
    Bytes out(10);
    EXPECT_FALSE(view->read(*view->file_node(f.id), 5, out).has_value()) << f.name;
  }
  EXPECT_EQ(view->chain_cache().kept_count(), 0u);
  EXPECT_EQ(view->decoded_cache().kept_count(), 0u);
}


/// A file that cannot be read fails its reads, once reported as first; the others still read.
TEST(ArchiveViewDamage, UnreadableFilesFailAndOthersRead) {
  // The damage is made by patching an archive from the real writer instead of laying one out by
  // hand. The image is opened once whole to learn where the two files lie, patched in memory, then
  // written and opened again under another name.
  TempDir dir;
  std::vector<ArchiveFile> files = archive_files();
  auto image = build_archive(files, ArchiveOptions{.block_size = 64});
  ASSERT_TRUE(image.has_value());
  auto db_whole = testing::open_image(dir, *image, "whole.dat");
  ASSERT_TRUE(db_whole.has_value());

  // The compressed 0x06000FF0 declares one byte more than its data decodes to.
  const DatFileEntry compressed = db_whole->files().at(0x06000FF0);
  // The first 4 bytes at the offset are the block's link, so the declared size comes right after
  // them. 5001 is 0x1389, written low byte first as 89 13 00 00 in hex.
  const std::size_t prefix_at = compressed.offset + 4;
  const std::uint32_t declared = 5001;
  for (std::size_t i = 0; i < 4; ++i) (*image)[prefix_at + i] = static_cast<std::byte>(declared >> (8 * i));
  // The stored 0x13ABCDEF's second block links past the end of the archive.
  const DatFileEntry stored = db_whole->files().at(0x13ABCDEF);
  std::uint32_t second = 0;
  for (std::size_t i = 0; i < 4; ++i) second |= std::to_integer<std::uint32_t>((*image)[stored.offset + i]) << (8 * i);
  // The second block's link becomes 0xFFFFFFFF. 10000 bytes at 60 a block need 167 blocks, so
  // reading the file has to follow it.
  for (std::size_t i = 0; i < 4; ++i) (*image)[second + i] = std::byte{0xFF};

  auto db = testing::open_image(dir, *image, "damaged.dat");
  ASSERT_TRUE(db.has_value());
  const ArchiveView view(*db, [] { return std::string("{}"); }, options());

  struct Case {
    std::uint32_t id;
    std::uint64_t size;
    std::string message;  // error_message of the failure, for file `id` of the archive
  };
  for (const Case& c :
       {Case{0x06000FF0, declared,
             "file 0x06000FF0 in \"d.dat\" is damaged: its compressed data decodes to 5000 of the 5001 bytes it "
             "declares"},
        Case{0x13ABCDEF, 10000, "cannot read file 0x13ABCDEF from \"d.dat\": a read ran past the end of the file"}}) {
    SCOPED_TRACE(c.id);
    const NodeId node = *view.file_node(c.id);
    auto st = view.attributes(node);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(static_cast<std::uint64_t>(st->st_size), c.size);
    std::array<std::byte, 16> out{};
    // A read nobody asked for (read-ahead) fails alike, and leaves the first failure to a real read.
    auto unasked = view.read(node, 0, out, ReadFor::Readahead);
    ASSERT_FALSE(unasked.has_value());
    EXPECT_EQ(unasked.error().error_number, EIO);
    EXPECT_FALSE(unasked.error().first);
    for (const bool first : {true, false}) {
      auto n = view.read(node, 0, out);
      ASSERT_FALSE(n.has_value());
      EXPECT_EQ(n.error().id, c.id);
      EXPECT_EQ(n.error().first, first);
      // The archive name in the message is the one passed here, not that of the opened image,
      // which is why "d.dat" is expected although the image was written as "damaged.dat".
      EXPECT_EQ(error_message(n.error().error, "d.dat", c.id), c.message);
    }
  }
  for (const ArchiveFile& f : files) {
    // The two patched files are left out; the rest, the empty ones among them, must still equal
    // what was written.
    if (f.id == 0x06000FF0 || f.id == 0x13ABCDEF) continue;
    SCOPED_TRACE(f.id);
    EXPECT_EQ(read_all(view, *view.file_node(f.id)), f.data);
  }
}

}  // namespace
}  // namespace fenwhistle_dat::mount
