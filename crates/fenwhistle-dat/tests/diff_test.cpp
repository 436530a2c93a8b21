// diff_archives over pairs of writer-built archives, some with damage written into their images.

#include "fenwhistle_dat/diff.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fenwhistle_dat/lrs.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "support/archive_builder.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat::testing {
namespace {

// The tests index base_files() by position, and expected lists rely on these ids rising in this
// order. A block spends its first four bytes on a link, so it carries 1020 bytes of data and 3000
// bytes need three blocks.
constexpr std::uint32_t kPlainId = 0x06000001;       // 3000 bytes, three 1024-byte blocks
constexpr std::uint32_t kCompressedId = 0x06000002;  // 4000 bytes stored compressed, one block
constexpr std::uint32_t kSmallId = 0x06000003;       // 40 bytes
// Nothing else may lie behind this file's data, because one test cuts the image there and expects
// no other file to suffer.
constexpr std::uint32_t kLastId = 0x13000001;        // 200 bytes, the last data in the archive

// The four entries cover a chained file, a compressed one, one with extra flag bits and one with
// default properties. Tests edit copies by index, so a new entry belongs at the end.
std::vector<ArchiveFile> base_files() {
  return {
      {.id = kPlainId, .data = counting_bytes(3000), .properties = {.timestamp = 10, .version = 1}},
      {.id = kCompressedId, .data = bytes_of(std::string(4000, 'q')), .compress = true, .properties = {.timestamp = 20}},
      {.id = kSmallId, .data = counting_bytes(40), .properties = {.bit_flags = 0x20000}},
      {.id = kLastId, .data = counting_bytes(200, 3)},
  };
}

/// Writes `value` little-endian at `at` in `image`.
void set_u32(Bytes& image, std::uint64_t at, std::uint32_t value) {
  // The lowest byte goes first: 5000 is 0x1388 and is written as 88 13 00 00. The caller must
  // leave four bytes in the image from `at` on.
  for (std::uint64_t k = 0; k < 4; ++k) image[at + k] = static_cast<std::byte>(value >> (8 * k));
}

std::uint32_t get_u32(const Bytes& image, std::uint64_t at) {
  std::uint32_t value = 0;
  // Each byte is widened to 32 bits before the shift, so moving the top byte up by 24 cannot
  // overflow a signed int.
  for (std::uint64_t k = 0; k < 4; ++k) value |= std::to_integer<std::uint32_t>(image[at + k]) << (8 * k);
  return value;
}

/// One entry per damaged file, for comparing whole lists.
struct Met {
  bool in_b;
  std::uint32_t id;
  // True when the error is dat_error::Damaged, which comes with a report; false for another error,
  // such as the Io error of a cut archive.
  bool readable;
  friend bool operator==(const Met&, const Met&) = default;
};

// Reduces r.damaged to comparable values in its own order, so a test can check the whole list and
// its order at once. On the way it checks that each Damaged error agrees with the entry holding
// it.
std::vector<Met> met(const DiffResult& r) {
  std::vector<Met> out;
  for (const DamagedFile& f : r.damaged) {
    out.push_back({f.in_b, f.id, f.error.is<dat_error::Damaged>()});
    if (const auto* d = f.error.get_if<dat_error::Damaged>()) {
      EXPECT_EQ(d->id, f.id);
      EXPECT_EQ(d->report, f.report) << "the error carries the report it was made from";
      EXPECT_TRUE(f.report.damaged());
    }
  }
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Met.
// It prints ids in hex, as the constants are written.
void PrintTo(const Met& m, std::ostream* os) {
  *os << (m.in_b ? "B " : "A ") << std::hex << m.id << (m.readable ? " damaged" : " unreadable");
}

class DiffTest : public ::testing::Test {
 public:
  DatDatabase open(const std::vector<ArchiveFile>& files, const ArchiveOptions& options = {}) {
    auto image = build_archive(files, options);
    EXPECT_TRUE(image.has_value());
    return open(*image);
  }
  DatDatabase open(const Bytes& image) {
    // The counter gives every image its own file name, so a second database opened in the same
    // test does not overwrite the file behind the first.
    auto dat = open_image(dir_, image, "a" + std::to_string(count_++) + ".dat");
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a result that holds a value.
    EXPECT_TRUE(dat.has_value()) << debug_string(dat.error());
    return std::move(*dat);
  }
  /// The base archive's image with `change` applied; `entry` gives where each file lies.
  DatDatabase open_changed(const std::function<void(Bytes&, const std::function<DatFileEntry(std::uint32_t)>&)>& change) {
    auto image = build_archive(base_files());
    EXPECT_TRUE(image.has_value());
    const DatDatabase layout = open(*image);
    change(*image, [&](std::uint32_t id) { return layout.files().at(id); });
    return open(*image);
  }
  TempDir dir_;
  int count_ = 0;
};

using EntryOf = std::function<DatFileEntry(std::uint32_t)>;

TEST_F(DiffTest, SameFilesLaidOutDifferentlyAreIdenticalOnlyOnceEveryByteIsCompared) {
  const DatDatabase a = open(base_files());
  // Another block size and scattered blocks: every offset differs, nothing a file is does.
  const DatDatabase b = open(base_files(), ArchiveOptions{.block_size = 256, .placement = BlockPlacement::Scattered});
  // Guards the premise: if both layouts put the file at the same offset, the checks below would
  // prove little.
  ASSERT_NE(a.files().at(kPlainId).offset, b.files().at(kPlainId).offset);

  const DiffResult full = diff_archives(a, b);
  EXPECT_TRUE(full.content_compared) << "the content is compared by default";
  EXPECT_TRUE(full.identical());
  EXPECT_TRUE(full.damaged.empty());
  EXPECT_EQ(full.files_in_a, 4U);
  EXPECT_EQ(full.files_in_b, 4U);

  const DiffResult entries = diff_archives(a, b, DiffOptions{.content = false, .progress = {}});
  EXPECT_FALSE(entries.content_compared);
  // With content off, nothing_differs() speaks only for the entries, while identical() also
  // demands that the content was compared.
  EXPECT_TRUE(entries.nothing_differs());
  EXPECT_FALSE(entries.identical()) << "equal entries alone do not make two archives identical";
}

TEST_F(DiffTest, ListsEachKindInAscendingIdOrder) {
  std::vector<ArchiveFile> changed = base_files();
  // Erasing the first entry moves the rest down by one, so below index 0 is kCompressedId, 1 is
  // kSmallId and 2 is kLastId. The new file is appended and leaves those indexes alone.
  changed.erase(changed.begin());                                    // kPlainId only in A
  // Added last but with the lowest id, so finding it first in the result shows that the order
  // comes from the ids and not from the order of insertion.
  changed.push_back({.id = 0x05000009, .data = counting_bytes(7)});  // only in B
  changed[0].properties.timestamp = 21;                              // kCompressedId: a field
  changed[1].data[5] = std::byte{0xEE};                              // kSmallId: content, same size
  changed[2].compress = true;                                        // kLastId: bit 0, content the same
  const DatDatabase a = open(base_files());
  const DatDatabase b = open(changed);

  const DiffResult fast = diff_archives(a, b, DiffOptions{.content = false, .progress = {}});
  std::vector<std::pair<std::uint32_t, Difference::Kind>> order;
  for (const Difference& d : fast.differences) order.emplace_back(d.id, d.kind);
  EXPECT_EQ(order, (std::vector<std::pair<std::uint32_t, Difference::Kind>>{
                       {0x05000009, Difference::Kind::OnlyInB},
                       {kPlainId, Difference::Kind::OnlyInA},
                       {kCompressedId, Difference::Kind::Changed},
                       {kLastId, Difference::Kind::Changed},
                   }))
      << "comparing entries alone, the changed bytes of kSmallId are not seen";
  EXPECT_EQ(fast.only_in_a, 1U);
  EXPECT_EQ(fast.only_in_b, 1U);
  // The two are kCompressedId with its new timestamp and kLastId with its compression bit. Files
  // held by one side only are not counted here.
  EXPECT_EQ(fast.fields_differ, 2U);
  EXPECT_EQ(fast.content_differs, 0U);
  EXPECT_EQ(fast.stored_differently, 0U);
  EXPECT_EQ(fast.differences[1].a, a.files().at(kPlainId));
  EXPECT_FALSE(fast.differences[1].b.has_value());
  EXPECT_FALSE(fast.differences[3].stored_differently) << "not known without reading";

  const DiffResult full = diff_archives(a, b);
  // Reading the content adds kSmallId between kCompressedId and kLastId, so it takes index 3 and
  // kLastId moves from 3 to 4.
  ASSERT_EQ(full.differences.size(), 5U);
  const Difference& bytes_changed = full.differences[3];
  EXPECT_EQ(bytes_changed.id, kSmallId);
  EXPECT_TRUE(bytes_changed.content_differs);
  EXPECT_FALSE(bytes_changed.fields_differ);
  EXPECT_FALSE(bytes_changed.stored_differently);
  EXPECT_EQ(bytes_changed.a_content_size, 40U);
  EXPECT_EQ(bytes_changed.b_content_size, 40U);
  const Difference& recompressed = full.differences[4];
  EXPECT_TRUE(recompressed.fields_differ);
  EXPECT_FALSE(recompressed.content_differs);
  EXPECT_TRUE(recompressed.stored_differently) << "the same bytes, stored compressed";
  EXPECT_EQ(full.content_differs, 1U);
  // Only kLastId counts. kSmallId's stored bytes differ as well, but there the content itself
  // changed, which is reported as content_differs instead.
  EXPECT_EQ(full.stored_differently, 1U);
  EXPECT_TRUE(full.damaged.empty());
}

/// A one-file archive laid out by hand, for stored bytes the writer never makes.
Bytes one_file_image(std::span<const std::byte> stored, bool compressed) {
  RawArchive raw;
  RawNode root;
  root.entries.push_back(DatFileEntry{.bit_flags = compressed ? 1u : 0u, .id = kSmallId, .offset = raw.add(stored),
                                      .size = static_cast<std::uint32_t>(stored.size()), .timestamp = 5});
  raw.header().root_offset = raw.add_node(root);
  return raw.image();
}

TEST_F(DiffTest, TellsChangedContentFromContentStoredDifferently) {
  struct Case {
    std::string name;
    std::function<std::pair<DatDatabase, DatDatabase>(DiffTest&)> pair;
    bool fields_differ;
    bool content_differs;
    bool stored_differently;
    // Content sizes are decoded sizes: the compressed cases expect 4000 and 700, whatever the
    // stored length is.
    std::uint64_t a_size;
    std::uint64_t b_size;
  };
  const std::vector<Case> cases = {
      {"edited in place: same size, other bytes",
       [](DiffTest& t) {
         auto edited = base_files();
         // The edit hits the last of the 40 bytes, so a comparison that stops early would miss it.
         edited[2].data[39] = std::byte{0x00};
         return std::pair(t.open(base_files()), t.open(edited));
       },
       false, true, false, 40, 40},
      {"edited inside compressed data: same size, other bytes",
       [](DiffTest& t) {
         auto edited = base_files();
         edited[1].data[3999] = std::byte{'r'};
         return std::pair(t.open(base_files()), t.open(edited));
       },
       false, true, false, 4000, 4000},
      {"stored plain on one side, compressed on the other",
       [](DiffTest& t) {
         auto compressed = base_files();
         compressed[2].compress = true;
         return std::pair(t.open(base_files()), t.open(compressed));
       },
       true, false, true, 40, 40},
      {"compressed to other bytes under the same flags (padding after the data)",
       [](DiffTest& t) {
         const Bytes packed = compress_lrs(counting_bytes(700));
         Bytes padded = packed;
         // Six zero bytes make the second entry's size larger by six, yet fields_differ is
         // expected to be false: a different stored size alone does not count as a changed field.
         padded.resize(packed.size() + 6, std::byte{0});
         return std::pair(t.open(one_file_image(packed, true)), t.open(one_file_image(padded, true)));
       },
       false, false, true, 700, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [a, b] = c.pair(*this);
    const DiffResult r = diff_archives(a, b);
    ASSERT_EQ(r.differences.size(), 1U);
    const Difference& d = r.differences[0];
    EXPECT_EQ(d.kind, Difference::Kind::Changed);
    EXPECT_EQ(d.fields_differ, c.fields_differ);
    EXPECT_EQ(d.content_differs, c.content_differs);
    EXPECT_EQ(d.stored_differently, c.stored_differently);
    EXPECT_EQ(d.a_content_size, c.a_size);
    EXPECT_EQ(d.b_content_size, c.b_size);
    EXPECT_EQ(r.content_differs, c.content_differs ? 1U : 0U);
    EXPECT_EQ(r.stored_differently, c.stored_differently ? 1U : 0U);
    EXPECT_TRUE(r.damaged.empty()) << "bytes left over after compressed data are not damage";
    // This holds for the last two cases too, where the content is equal and only the storage
    // differs.
    EXPECT_FALSE(r.identical());
  }
}

// Damage written into B's image; kSmallId's content is edited too, so a comparison that stopped at
// the damage would miss it.
TEST_F(DiffTest, DamageOnEitherSideIsRecordedAndTheComparisonGoesOn) {
  struct Case {
    std::string name;
    std::function<void(Bytes&, const EntryOf&)> damage;
    // The one file expected in the damaged list, on whichever side the damaged archive is passed.
    std::uint32_t id;
    bool readable;
    std::function<bool(const FetchReport&)> expected;
    /// Whether the damaged file's bytes, as read, differ from the clean ones.
    bool content_differs;
  };
  const std::vector<Case> cases = {
      {"looping links",
       [](Bytes& image, const EntryOf& entry) {
         // A block's first four bytes hold the offset of the next block. Reading them at `first`
         // gives the second block, whose link is then pointed back, so the chain runs first,
         // second, first and the third block's data is never reached.
         const std::uint32_t first = entry(kPlainId).offset;
         set_u32(image, get_u32(image, first), first);  // the second block links back to the first
       },
       kPlainId, true, [](const FetchReport& r) { return r.links_loop; }, true},
      {"compressed data declaring more than it holds, decoding to the same bytes",
       [](Bytes& image, const EntryOf& entry) { set_u32(image, entry(kCompressedId).offset + 4, 5000); },
       kCompressedId, true,
       [](const FetchReport& r) { return r.short_decode && r.declared_size == 5000 && r.decoded_size == 4000; },
       false},
      {"a link into the header",
       [](Bytes& image, const EntryOf& entry) { set_u32(image, entry(kPlainId).offset, static_cast<std::uint32_t>(format::kHeaderOffset)); },
       kPlainId, true, [](const FetchReport& r) { return r.leading_bytes_at == format::kHeaderOffset; }, true},
      {"the archive cut inside the last file's data",
       [](Bytes& image, const EntryOf& entry) { image.resize(entry(kLastId).offset + 10); }, kLastId, false,
       [](const FetchReport&) { return true; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DatDatabase clean = open_changed([](Bytes& image, const EntryOf& entry) {
      // Skips the four link bytes and flips byte 7 of the content. XOR with 0xFF changes the byte
      // whatever its value, and plain data stays readable, so this archive differs without being
      // damaged.
      image[entry(kSmallId).offset + 4 + 7] ^= std::byte{0xFF};
    });
    const DatDatabase damaged = open_changed([&](Bytes& image, const EntryOf& entry) {
      c.damage(image, entry);
    });
    for (const bool damaged_is_b : {true, false}) {
      SCOPED_TRACE(damaged_is_b ? "damaged archive as B" : "damaged archive as A");
      const DiffResult r = damaged_is_b ? diff_archives(clean, damaged) : diff_archives(damaged, clean);
      // Comparing the whole list also shows that no other file, and nothing on the undamaged side,
      // is reported.
      EXPECT_EQ(met(r), (std::vector<Met>{{damaged_is_b, c.id, c.readable}}));
      ASSERT_EQ(r.damaged.size(), 1U);
      EXPECT_TRUE(c.expected(r.damaged[0].report)) << r.damaged[0].report.describe();
      if (!c.readable) {
        EXPECT_TRUE(r.damaged[0].error.is<dat_error::Io>()) << debug_string(r.damaged[0].error);
      }
      EXPECT_FALSE(r.identical());
      EXPECT_FALSE(r.nothing_differs());
      std::vector<std::uint32_t> changed;
      for (const Difference& d : r.differences) changed.push_back(d.id);
      // The damaged id can stand first because the cases with differing content all damage
      // kPlainId, which sorts below kSmallId.
      const std::vector<std::uint32_t> expected_changed =
          c.content_differs ? std::vector<std::uint32_t>{c.id, kSmallId} : std::vector<std::uint32_t>{kSmallId};
      EXPECT_EQ(changed, expected_changed)
          << "the comparison goes on past the damaged file";
    }
  }
}

TEST_F(DiffTest, TheSameDamagedBytesOnBothSidesAreDamagedOnBoth) {
  const auto short_decode = [](Bytes& image, const EntryOf& entry) {
    set_u32(image, entry(kCompressedId).offset + 4, 5000);
  };
  const DatDatabase a = open_changed(short_decode);
  const DatDatabase b = open_changed(short_decode);
  const DiffResult r = diff_archives(a, b);
  EXPECT_TRUE(r.differences.empty()) << "the stored bytes are equal";
  // For one id the entry for A comes before the entry for B.
  EXPECT_EQ(met(r), (std::vector<Met>{{false, kCompressedId, true}, {true, kCompressedId, true}}));
  for (const DamagedFile& f : r.damaged) EXPECT_TRUE(f.report.short_decode);
  // Damage alone is enough to deny identity, even with an empty list of differences.
  EXPECT_FALSE(r.identical());
}

TEST_F(DiffTest, AFileOnlyOneArchiveHoldsIsStillCheckedForDamage) {
  auto without = base_files();
  // Index 1 is kCompressedId, so the file damaged in B has no counterpart in A and is read only to
  // check it.
  without.erase(without.begin() + 1);
  const DatDatabase a = open(without);
  const DatDatabase b = open_changed([](Bytes& image, const EntryOf& entry) {
    set_u32(image, entry(kCompressedId).offset + 4, 5000);
  });
  const DiffResult r = diff_archives(a, b);
  ASSERT_EQ(r.differences.size(), 1U);
  EXPECT_EQ(r.differences[0].kind, Difference::Kind::OnlyInB);
  EXPECT_EQ(met(r), (std::vector<Met>{{true, kCompressedId, true}}));

  const DiffResult entries = diff_archives(a, b, DiffOptions{.content = false, .progress = {}});
  EXPECT_TRUE(entries.damaged.empty()) << "comparing entries alone reads no file";
}

TEST_F(DiffTest, ProgressCountsEveryIdOfBothArchives) {
  const DatDatabase a = open(base_files());
  const DatDatabase b = open(base_files());
  using Call = std::pair<std::uint64_t, std::uint64_t>;
  std::vector<Call> calls;
  const DiffResult r = diff_archives(a, b, DiffOptions{.content = true, .progress = [&](std::uint64_t done, std::uint64_t all) {
                                                         calls.emplace_back(done, all);
                                                       }});
  EXPECT_TRUE(r.identical());
  ASSERT_FALSE(calls.empty());
  // Each archive holds four files, and an id present in both counts once per side, giving 8. The
  // first call comes before any progress and the last reports completion; the steps between are
  // left open.
  EXPECT_EQ(calls.front(), Call(0, 8));
  EXPECT_EQ(calls.back(), Call(8, 8));
}

}  // namespace
}  // namespace fenwhistle_dat::testing
