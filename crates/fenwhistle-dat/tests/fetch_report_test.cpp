/*
 * Writes small archives whose block chains or compressed data go wrong in a chosen way, then
 * checks what a fetch returns and what its report says about it. A builder lays blocks into a
 * RawArchive and returns where they are; the test turns that into a directory entry, writes the
 * archive to a temporary directory, opens it as a DatDatabase and fetches the file by id. The
 * plain, reporting, strict and stored-bytes fetches are compared with one another. Blocks must be
 * placed before the directory that points at them is filled in, and the root offset must be set
 * before the archive is written.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/fetch_report.hpp"
#include "fenwhistle_dat/writer/lrs_encoder.hpp"
#include "support/archive_builder.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat {
namespace {

using testing::counting_bytes;
using testing::hex;
using testing::RawArchive;
using testing::RawNode;
using testing::TempDir;

// Blocks are kept tiny so that a few hundred bytes make a chain of several.
constexpr std::uint32_t kBlock = 64;
// Four bytes of each block hold the link to the next one, which leaves 60 for data. The expected
// counts in this file follow from that: 9 * 60 is the 540 in one description, 60 + 1 the 61 in
// another.
constexpr std::uint32_t kPayload = kBlock - 4;
constexpr std::uint32_t kId = 0x06000001;

/// Where the file's stored bytes are, and whether they are compressed.
struct Stored {
  std::uint32_t offset = 0;
  // Counts the bytes as they lie in the archive, so for compressed data it is the packed length
  // and not the decoded one.
  std::uint32_t size = 0;
  bool compressed = false;
};

// One row of the table. The describe text is compared exactly, with two exceptions: for a row that
// expects reread_at it is only the beginning of the text, and an empty text on a row that expects
// short_decode means that the decoded length is not predicted.
struct FetchCase {
  std::string name;
  std::function<Stored(RawArchive& raw)> build;
  FetchReport expected;
  std::string describe;
};

/// `data` as LRS with its declared length raised by `extra`.
Bytes lrs_declaring_more(const Bytes& data, std::uint32_t extra) {
  // The first four bytes of the packed data are the declared length, lowest byte first, and only
  // they are overwritten. For 700 bytes and an extra of 100 the length is 800, or 0x320, stored as
  // 20 03 00 00. The data behind it still decodes to 700.
  Bytes packed = compress_lrs(data);
  const auto declared = static_cast<std::uint32_t>(data.size() + extra);
  for (int k = 0; k < 4; ++k) packed[k] = static_cast<std::byte>(declared >> (8 * k));
  return packed;
}

/// Two blocks linking to each other, read for `size` bytes.
Stored two_block_loop(RawArchive& raw, std::uint32_t size) {
  // Both blocks are reserved before either is written, since the first needs the offset of the
  // second for its link. Whether the loop is met depends on the size: 120 bytes end with the
  // second block and its link back is not needed, while 180 bytes follow it to a block already
  // read.
  const std::uint32_t a = raw.reserve(kPayload);
  const std::uint32_t b = raw.reserve(kPayload);
  raw.put_block(a, b, counting_bytes(kPayload, 1));
  raw.put_block(b, a, counting_bytes(kPayload, 2));
  raw.extend_to(b + 10 * kBlock);  // room enough that the size is not refused before reading
  return Stored{a, size};
}

/// A chain of one block (link 0) carrying `size` bytes: everything after its payload is read on.
Stored one_block_for(RawArchive& raw, std::uint32_t size) {
  // When the chain ends, size - 60 bytes are still wanted. With a size of 120 that is 60, one
  // payload, and is not reported; with 121 it is 61 and is.
  const std::uint32_t a = raw.reserve(size);
  raw.put_block(a, 0, counting_bytes(size, 3));  // the bytes after the payload are the item's rest
  return Stored{a, size};
}

// The table is built on the first call and shared afterwards. The builders capture nothing and
// work on the archive they are handed, so each run starts from a fresh one.
const std::vector<FetchCase>& cases() {
  static const std::vector<FetchCase> table = {
      {"intact stored file", [](RawArchive& raw) { return Stored{raw.add(counting_bytes(500)), 500}; }, {}, ""},
      {"intact compressed file",
       [](RawArchive& raw) {
         const Bytes packed = compress_lrs(counting_bytes(700));
         return Stored{raw.add(packed), static_cast<std::uint32_t>(packed.size()), true};
       },
       {}, ""},
      {"empty file", [](RawArchive&) { return Stored{0, 0}; }, {}, ""},
      {"chain ends one block's payload early: read on, not reported",
       [](RawArchive& raw) { return one_block_for(raw, 2 * kPayload); }, {}, ""},
      {"chain ends one byte more than a block's payload early",
       [](RawArchive& raw) { return one_block_for(raw, 2 * kPayload + 1); },
       {.missing_at_chain_end = kPayload + 1},
       "its block chain ends with 61 bytes still missing (read on from the last block)"},
      {"chain ends after its first of many blocks",
       [](RawArchive& raw) { return one_block_for(raw, 10 * kPayload); },
       {.missing_at_chain_end = 9 * kPayload},
       "its block chain ends with 540 bytes still missing (read on from the last block)"},
      {"links loop between two blocks", [](RawArchive& raw) { return two_block_loop(raw, 3 * kPayload); },
       {.links_loop = true}, "its block chain's links loop back to a block already read"},
      {"two blocks read once each: no loop", [](RawArchive& raw) { return two_block_loop(raw, 2 * kPayload); }, {},
       ""},
      {"block linking to itself",
       [](RawArchive& raw) {
         // With 121 bytes wanted, the first 60 leave more to read, and the only link leads to the
         // same block. The loop is therefore met at the first step.
         const std::uint32_t a = raw.reserve(kPayload);
         raw.put_block(a, a, counting_bytes(kPayload, 4));
         raw.extend_to(a + 10 * kBlock);
         return Stored{a, 2 * kPayload + 1};
       },
       {.links_loop = true}, "its block chain's links loop back to a block already read"},
      {"compressed data declaring 100 bytes more than it holds",
       [](RawArchive& raw) {
         const Bytes packed = lrs_declaring_more(counting_bytes(700), 100);
         return Stored{raw.add(packed), static_cast<std::uint32_t>(packed.size()), true};
       },
       {.short_decode = true, .declared_size = 800, .decoded_size = 700},
       "its compressed data decodes to 700 of the 800 bytes it declares"},
      {"compressed data cut short by a looping chain: both reported",
       [](RawArchive& raw) {
         // Only the first 60 packed bytes are stored, in a block linked to itself, so the reader
         // gets them again and again until the packed size is filled. The declared length lies in
         // the first four of them and still reads as 4000, while what follows is no longer the
         // real data.
         const Bytes packed = compress_lrs(counting_bytes(4000, 9));
         const std::uint32_t a = raw.reserve(kPayload);
         raw.put_block(a, a, std::span(packed).first(kPayload));
         raw.extend_to(a + 200 * kBlock);
         return Stored{a, static_cast<std::uint32_t>(packed.size()), true};
       },
       {.links_loop = true, .short_decode = true, .declared_size = 4000, .decoded_size = 0},
       ""},  // the decoded length depends on how the repeated bytes parse: checked below
      {"entry offset 0: the chain starts in the zero filler",
       [](RawArchive& raw) {
         // After one 60-byte payload 40 bytes are left, too few to be reported as missing at the
         // end of the chain, so the leading offset is the one thing named.
         raw.extend_to(2000);
         return Stored{0, 100};
       },
       {.leading_bytes_at = 0},
       "its block chain uses offset 0, inside the archive's 400 leading bytes (zero filler and header)"},
      {"a link into the zero filler before the header",
       [](RawArchive& raw) {
         const std::uint32_t a = raw.reserve(kPayload);
         raw.put_block(a, 8, counting_bytes(kPayload, 5));
         return Stored{a, 2 * kPayload};
       },
       {.leading_bytes_at = 8},
       "its block chain uses offset 8, inside the archive's 400 leading bytes (zero filler and header)"},
      {"a link back into the middle of the chain's own first block",
       [](RawArchive& raw) {
         // The second link points 32 bytes into the first block, which is not where a block
         // starts, so it counts as a reread and not as a loop. The 20 bytes beyond the two
         // payloads are what make the reader follow it. The 0 in the expected report only marks
         // the field as set.
         const std::uint32_t a = raw.reserve(kPayload);
         const std::uint32_t b = raw.reserve(kPayload);
         Bytes first = counting_bytes(kPayload, 6);
         raw.put_block(a, b, first);
         raw.put_block(b, a + 32, counting_bytes(kPayload, 7));
         return Stored{a, 2 * kPayload + 20};
       },
       {.reread_at = 0}, "its block chain links back into bytes it has already read (the block at offset"},
      {"compressed data with stored bytes left over: noted, not damage",
       [](RawArchive& raw) {
         // The stored size covers the five added bytes, so they are read with the rest and counted
         // as trailing once decoding is done. They alone do not make a file damaged.
         Bytes packed = compress_lrs(counting_bytes(700));
         for (int k = 0; k < 5; ++k) packed.push_back(std::byte{0x55});
         return Stored{raw.add(packed), static_cast<std::uint32_t>(packed.size()), true};
       },
       {.trailing_bytes = 5}, ""},
      {"compressed data shorter than its length: declares nothing",
       [](RawArchive& raw) {
         // Three bytes cannot hold the four-byte length, so nothing can be declared or found
         // short, and the report stays empty.
         const Bytes three = counting_bytes(3);
         return Stored{raw.add(three), 3, true};
       },
       {}, ""},
  };
  return table;
}

TEST(FetchReport, NamesWhatTheFetchMet) {
  for (const FetchCase& c : cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RawArchive raw(kBlock);
    // Runs before the directory is added because the entry needs the offset and size that it
    // returns.
    const Stored stored = c.build(raw);
    RawNode root;
    root.entries.push_back(DatFileEntry{.bit_flags = stored.compressed ? 1u : 0u, .id = kId, .offset = stored.offset,
                                        .size = stored.size});
    raw.header().root_offset = raw.add_node(root);
    auto db = DatDatabase::open(raw.write(dir));
    ASSERT_TRUE(db.has_value()) << debug_string(db.error());

    // Serves as the reference: the fetch with a report and the strict one must give these same
    // bytes.
    const auto plain = db->get_file(kId);
    Bytes out;
    FetchReport report;
    report.links_loop = true;  // a report is reset before it is filled
    const auto got = db->get_file(kId, out, &report);
    ASSERT_TRUE(plain.has_value()) << debug_string(plain.error());
    ASSERT_TRUE(got.has_value()) << debug_string(got.error());
    EXPECT_EQ(hex(out), hex(*plain)) << "a report never changes the bytes";
    // Three ways to compare. Where the decoded length cannot be foretold, the fields are checked
    // one by one. Where the offset cannot, presence and the start of the text are checked. In the
    // remaining rows the whole report must match.
    if (c.expected.short_decode && c.describe.empty()) {
      // Compare all but the decoded length, which must only be short.
      EXPECT_TRUE(report.short_decode);
      EXPECT_EQ(report.declared_size, c.expected.declared_size);
      EXPECT_LT(report.decoded_size, report.declared_size);
      EXPECT_EQ(report.decoded_size, out.size());
      EXPECT_EQ(report.links_loop, c.expected.links_loop);
      EXPECT_EQ(report.missing_at_chain_end, c.expected.missing_at_chain_end);
    } else if (c.expected.reread_at) {
      // Where the link lands is laid out by the case; that it is named is what counts.
      EXPECT_TRUE(report.reread_at.has_value());
      EXPECT_TRUE(report.describe().starts_with(c.describe)) << report.describe();
      EXPECT_EQ(report.links_loop, false) << "not a block met again";
    } else {
      EXPECT_EQ(report, c.expected);
      EXPECT_EQ(report.describe(), c.describe);
    }
    EXPECT_EQ(report.damaged(), c.expected.damaged());

    // The strict fetch fails exactly when the report names damage, with that report.
    const auto strict = db->get_file_strict(kId);
    // Trailing bytes do not count as damage, so that row takes the second branch and its strict
    // fetch succeeds.
    if (report.damaged()) {
      ASSERT_FALSE(strict.has_value());
      EXPECT_EQ(strict.error(), DatError(dat_error::Damaged{kId, report}));
    } else {
      ASSERT_TRUE(strict.has_value()) << debug_string(strict.error());
      EXPECT_EQ(hex(*strict), hex(*plain));
    }
    // The stored bytes come with the chain's part of the same report.
    Bytes kept;
    // Fetching stored bytes walks the chain but does not decode, so the chain's fields must agree
    // with the full report and short_decode must stay false even for a file that decodes short.
    FetchReport stored_report;
    ASSERT_TRUE(db->get_stored(kId, kept, &stored_report).has_value());
    EXPECT_EQ(kept.size(), db->files().at(kId).size);
    EXPECT_EQ(stored_report.links_loop, report.links_loop);
    EXPECT_EQ(stored_report.leading_bytes_at, report.leading_bytes_at);
    EXPECT_EQ(stored_report.reread_at, report.reread_at);
    EXPECT_FALSE(stored_report.short_decode) << "nothing is decoded";
    // The empty file is left out: its entry has offset 0 and no bytes to read again.
    if (!kept.empty()) {
      auto raw_bytes = db->read_file_data(db->files().at(kId).offset, static_cast<std::uint32_t>(kept.size()));
      ASSERT_TRUE(raw_bytes.has_value());
      EXPECT_EQ(hex(kept), hex(*raw_bytes));
    }
  }
}

TEST(FetchReport, FailedFetchesKeepTheirErrorsAndNameWhatTheyMet) {
  TempDir dir;
  RawArchive raw(kBlock);
  // Reserved first and filled last, because one entry of the root points into the root's own bytes
  // and needs their offset beforehand.
  const std::uint32_t node = raw.reserve_node();
  raw.header().root_offset = node;
  // A chain whose second block lies past the end of the archive.
  const std::uint32_t a = raw.reserve(kPayload);
  raw.put_block(a, 0x00F00000, counting_bytes(kPayload));
  // A chain of one block, the archive's last, whose rest would lie past the end.
  const std::uint32_t last = raw.reserve(kPayload);
  // This must stay the last block reserved. Of 180 bytes wanted it gives 60, leaving 120 missing,
  // and anything placed after it would give the reader bytes to go on with instead of the
  // archive's end.
  raw.put_block(last, 0, counting_bytes(kPayload, 1));
  RawNode root;
  root.entries.push_back(DatFileEntry{.id = kId, .offset = a, .size = 2 * kPayload});
  root.entries.push_back(DatFileEntry{.id = kId + 2, .offset = last, .size = 3 * kPayload});
  // Shares the first chain, yet its report does not name the bad link: the size alone exceeds the
  // archive and the fetch is refused before a block is read.
  root.entries.push_back(DatFileEntry{.id = kId + 3, .offset = a, .size = 0x7FFFFFFF});
  // A file whose entry points into the root node's own bytes: read, and named.
  root.entries.push_back(DatFileEntry{.id = kId + 4, .offset = node + 8, .size = 20});
  raw.set_node(node, root);
  auto db = DatDatabase::open(raw.write(dir));
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());

  // A row fails by default. The entry inside the directory node is the exception: its bytes can be
  // read, so the ordinary fetch succeeds and only the strict one refuses it.
  struct Row {
    std::string name;
    std::uint32_t id;
    FetchReport expected;
    bool fails = true;
  };
  for (const Row& r : {Row{"a link past the end", kId, FetchReport{.past_end_at = 0x00F00000}},
                       Row{"the rest read on past the end", kId + 2,
                           FetchReport{.missing_at_chain_end = 2 * kPayload, .read_past_end = true}},
                       Row{"a size larger than the archive", kId + 3, FetchReport{.read_past_end = true}},
                       Row{"an entry inside a directory node", kId + 4, FetchReport{.node_at = node + 8}, false},
                       Row{"id not in the directory", kId + 1, FetchReport{}}}) {
    SCOPED_TRACE(r.name);
    const auto plain = db->get_file(r.id);
    // The buffer and the report both start with stale content, so a fetch that returned early
    // without resetting them would be caught.
    Bytes out = counting_bytes(10);
    FetchReport report;
    report.short_decode = true;
    const auto got = db->get_file(r.id, out, &report);
    EXPECT_EQ(report, r.expected) << "a fetch names what it met, failed or not: " << report.describe();
    EXPECT_EQ(report.damaged(), r.expected != FetchReport{});
    if (!r.fails) {
      ASSERT_TRUE(got.has_value()) << debug_string(got.error());
      EXPECT_FALSE(db->get_file_strict(r.id).has_value());
      continue;
    }
    ASSERT_FALSE(plain.has_value());
    ASSERT_FALSE(got.has_value());
    // Asking for a report must not change which error comes back.
    EXPECT_EQ(got.error(), plain.error());
    EXPECT_TRUE(out.empty()) << "a failed fetch leaves the buffer empty";
    const auto strict = db->get_file_strict(r.id);
    ASSERT_FALSE(strict.has_value());
    // The Damaged error is kept for files that could be read, so a fetch that fails outright gives
    // the same error in strict mode.
    EXPECT_EQ(strict.error(), plain.error()) << "a fetch that fails keeps its own error";
  }
}

// Five ids cover the outcomes: stored plain, compressed, compressed but too short to declare a
// length, compressed but unreadable, and not listed at all. The first three answer with a size and
// the other two with an error.
TEST(FetchReport, DeclaredSizeIsAnAnswerOrAnError) {
  TempDir dir;
  RawArchive raw(kBlock);
  const Bytes packed = compress_lrs(counting_bytes(700));
  const std::uint32_t plain_at = raw.add(counting_bytes(90));
  const std::uint32_t packed_at = raw.add(packed);
  const std::uint32_t tiny_at = raw.add(counting_bytes(3));
  RawNode root;
  root.entries.push_back(DatFileEntry{.id = 1, .offset = plain_at, .size = 90});
  root.entries.push_back(DatFileEntry{.bit_flags = 1, .id = 2, .offset = packed_at,
                                      .size = static_cast<std::uint32_t>(packed.size())});
  root.entries.push_back(DatFileEntry{.bit_flags = 1, .id = 3, .offset = tiny_at, .size = 3});
  // Compressed, but its first block lies past the end: its length cannot be read.
  root.entries.push_back(DatFileEntry{.bit_flags = 1, .id = 4, .offset = 0x00F00000, .size = 100});
  raw.header().root_offset = raw.add_node(root);
  auto db = DatDatabase::open(raw.write(dir));
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());

  EXPECT_EQ(db->declared_size(1), 90u) << "stored plain: its stored size";
  EXPECT_EQ(db->declared_size(2), 700u) << "compressed: what its data declares";
  EXPECT_EQ(db->declared_size(3), 3u) << "too short to declare: the bytes as they are";
  const auto unreadable = db->declared_size(4);
  ASSERT_FALSE(unreadable.has_value()) << "never a made-up size";
  EXPECT_TRUE(unreadable.error().is<dat_error::Io>());
  const auto missing = db->declared_size(5);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), DatError(dat_error::NotFound{5}));
  // Ids 4 and 5 are left out since they have no content, and get_file's result is dereferenced
  // here without a check.
  for (std::uint32_t id : {1u, 2u, 3u}) {
    EXPECT_EQ(db->declared_size(id), db->get_file(id)->size()) << "an intact file's content is as long as declared";
  }
}

TEST(FetchReport, DescribeJoinsEverythingMetOnOneLine) {
  const FetchReport all{.missing_at_chain_end = 5000, .links_loop = true, .short_decode = true, .declared_size = 9,
                        .decoded_size = 2};
  EXPECT_TRUE(all.damaged());
  EXPECT_EQ(all.describe(),
            "its block chain ends with 5000 bytes still missing (read on from the last block); its block chain's "
            "links loop back to a block already read; its compressed data decodes to 2 of the 9 bytes it declares");
  // The order of the text is fixed by describe and not by the members: node_at is initialised last
  // but told second, straight after the leading bytes.
  const FetchReport places{.leading_bytes_at = 12, .past_end_at = 99999, .read_past_end = true, .reread_at = 420,
                           .node_at = 1024};
  EXPECT_EQ(places.describe(),
            "its block chain uses offset 12, inside the archive's 400 leading bytes (zero filler and header); its "
            "block chain uses offset 1024, inside a directory node; its block chain links to offset 99999, past the "
            "archive's end; its block chain runs past the archive's end; its block chain links back into bytes it "
            "has already read (the block at offset 420)");
  EXPECT_FALSE(FetchReport{.trailing_bytes = 3}.damaged()) << "left-over bytes may be padding";
  EXPECT_EQ(FetchReport{.trailing_bytes = 3}.describe(), "");
  EXPECT_FALSE(FetchReport{}.damaged());
  EXPECT_EQ(FetchReport{}.describe(), "");
}

// describe() returns an empty text when there is no damage, and the stream writes "no damage" in
// its place. This holds for a report with trailing bytes too, even though it is not equal to an
// empty one.
TEST(FetchReport, StreamsWriteTheDescriptionOrNoDamage) {
  struct Case {
    const char* name;
    FetchReport report;
    std::string text;
  };
  const Case cases[] = {
      {"damage", FetchReport{.links_loop = true, .reread_at = 420},
       "its block chain's links loop back to a block already read; its block chain links back into bytes it has "
       "already read (the block at offset 420)"},
      {"nothing met", FetchReport{}, "no damage"},
      {"left-over bytes are not damage", FetchReport{.trailing_bytes = 3}, "no damage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    out << c.report;
    EXPECT_EQ(out.str(), c.text);
  }
}

}  // namespace
}  // namespace fenwhistle_dat
