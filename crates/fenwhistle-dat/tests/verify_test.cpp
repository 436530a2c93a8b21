// verify_archive over writer-built archives, clean and damaged one way at a time.

#include "fenwhistle_dat/verify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/lrs.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "support/archive_builder.hpp"
#include "support/bytes.hpp"
#include "support/region_samples.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat::testing {
namespace {

// The ids of the files in clean_files. Tests use them to look up entries and to name the file a
// finding should be about.
constexpr std::uint32_t kRegion = 0x13000001;
constexpr std::uint32_t kLong = 0x06000001;        // three blocks at block size 1024
constexpr std::uint32_t kNeighbour = 0x06000002;   // stored right after kLong
constexpr std::uint32_t kCompressed = 0x06000003;  // LRS, repetitive so it compresses well
constexpr std::uint32_t kEmpty = 0x0A000001;

// The sizes and the order are relied on below. With 1020 data bytes per block, the 3000 bytes of
// kLong fill blocks with 1020, 1020 and 960 bytes. Expected messages spell out the 500 bytes of
// kNeighbour and the 5003 bytes (5000 + 3) that kCompressed unpacks to.
std::vector<ArchiveFile> clean_files() {
  return {
      {.id = kRegion, .data = pack_region(make_sample_region(5, SampleShape::Full)), .compress = true},
      {.id = kLong, .data = counting_bytes(3000)},
      {.id = kNeighbour, .data = counting_bytes(500, 7)},
      {.id = kCompressed, .data = bytes_of(std::string(5000, 'z') + "end"), .compress = true},
      {.id = kEmpty, .data = {}},
  };
}

/// The position in `image` of the 24 bytes of `e`, the entry as the directory holds it.
std::size_t entry_at(const Bytes& image, const DatFileEntry& e) {
  // The search uses the field values in `e`, so the entry in the image must still be unchanged.
  // Once one of its fields has been patched, the same `e` no longer finds it; a test that patches
  // an entry looks it up first.
  const Bytes pattern =
      LeBytes().u32(e.bit_flags).u32(e.id).u32(e.offset).u32(e.size).u32(e.timestamp).u32(e.version).take();
  const auto it = std::search(image.begin(), image.end(), pattern.begin(), pattern.end());
  EXPECT_NE(it, image.end()) << "entry of " << e.id << " not found";
  return static_cast<std::size_t>(it - image.begin());
}

// Overwrites four bytes in place, little-endian, and leaves the image's length alone. All four
// must lie inside the image.
void put_u32(Bytes& image, std::size_t at, std::uint32_t v) {
  const Bytes b = LeBytes().u32(v).take();
  std::copy(b.begin(), b.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

/// An entry field's position: 0 bit_flags, 4 id, 8 offset, 12 size.
constexpr std::size_t kOffsetField = 8;
constexpr std::size_t kSizeField = 12;

/// Header field positions inside the archive.
constexpr std::size_t kBlockSizeField = format::kHeaderOffset + 4;
constexpr std::size_t kFileSizeField = format::kHeaderOffset + 8;
constexpr std::size_t kRootOffsetField = format::kHeaderOffset + 32;

/// Appends `data` to `image` as a chain of blocks of `block_size` bytes, the header's file_size
/// following; returns the first block's position.
std::uint32_t append_chain(Bytes& image, std::uint32_t block_size, const Bytes& data) {
  // The chain starts where the image ended, so the position is known before any block is written.
  // Empty data adds no block at all, and the returned position is then just the end of the image.
  const std::uint32_t first = static_cast<std::uint32_t>(image.size());
  // Each block gives up its first bytes to the link, which leaves 1020 of 1024 for data.
  const std::size_t payload = block_size - format::kBlockLinkSize;
  // Counts data bytes, not image bytes: 3000 bytes at block size 1024 start blocks at 0, 1020 and
  // 2040, and the last one takes the remaining 960.
  for (std::size_t done = 0; done < data.size(); done += payload) {
    const std::size_t at = image.size();
    const bool last = done + payload >= data.size();
    image.resize(at + block_size, std::byte{0});  // the last block's unused bytes are zeros, never unset
    // Blocks are laid end to end, so the next one begins block_size further on. A link of 0 ends
    // the chain.
    put_u32(image, at, last ? 0 : static_cast<std::uint32_t>(at + block_size));
    const std::size_t take = std::min(payload, data.size() - done);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(done), take,
                image.begin() + static_cast<std::ptrdiff_t>(at + format::kBlockLinkSize));
  }
  // Without this the header would claim fewer bytes than the file has, and verify would add a
  // FileSize warning to every test that appends.
  put_u32(image, kFileSizeField, static_cast<std::uint32_t>(image.size()));
  return first;
}

// The part of a Finding that the damage table checks: what, how bad and where, without the message
// texts, which have tests of their own.
struct Expected {
  FindingKind kind;
  Severity severity;
  std::optional<std::uint32_t> id;
  std::optional<std::uint32_t> node;

  // std::set needs an ordering; the defaulted comparison supplies one over all four members.
  friend auto operator<=>(const Expected&, const Expected&) = default;
};

// Being a set, this drops repeats: two findings that differ only in their message become one, so
// it can show that a finding is present but not how often.
std::set<Expected> found(const VerifyReport& report) {
  std::set<Expected> out;
  for (const Finding& f : report.findings) out.insert(Expected{f.kind, f.severity, f.id, f.node_offset});
  return out;
}

// One line per finding, streamed into failing checks to show what verify really reported.
std::string listing(const VerifyReport& report) {
  std::string out;
  for (const Finding& f : report.findings) {
    out += std::string(severity_name(f.severity)) + " " + std::string(kind_name(f.kind)) + ": " + f.message + "\n";
  }
  return out;
}

// Builds the clean archive anew for each test and reads it back, so that tests can aim damage at
// real positions. Tests damage a copy of image_ and pass it to verify; image_, entries_ and
// header_ keep describing the undamaged archive.
class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto image = build_archive(clean_files());
    // A fatal failure in SetUp keeps the test body from running, so tests may use the members
    // without checking them.
    ASSERT_TRUE(image.has_value());
    image_ = *image;
    auto dat = open_image(dir_, image_, "clean.dat");
    ASSERT_TRUE(dat.has_value());
    // Entries and header come from the reader, so offsets and stored sizes are those the archive
    // really holds and needn't be worked out from the writer's layout.
    entries_ = dat->files();
    header_ = dat->header();
  }

  // Goes through a file, because verify_archive takes a path. Each call writes to the same name,
  // so one test can check many images in turn. If no report comes back, the failure is recorded
  // and an empty report returned, which lets the caller go on.
  VerifyReport verify(const Bytes& image) {
    const auto path = dir_.write_file("under-test.dat", image);
    auto report = verify_archive(path);
    EXPECT_TRUE(report.has_value());
    return report ? *report : VerifyReport{};
  }

  TempDir dir_;
  Bytes image_;
  // The clean archive's entries by id. After damage they still hold the old values, which is what
  // entry_at has to search for.
  std::unordered_map<std::uint32_t, DatFileEntry> entries_;
  DatHeader header_;
};

TEST_F(VerifyTest, CleanArchiveHasNoFindingsAndCountsEveryFile) {
  const VerifyReport report = verify(image_);
  EXPECT_TRUE(report.findings.empty()) << listing(report);
  EXPECT_EQ(report.errors(), 0U);
  // The empty file counts as a file although it adds nothing to the bytes.
  EXPECT_EQ(report.files, clean_files().size());
  std::uint64_t stored = 0;
  // Sums the sizes as stored, so the compressed files count with their packed size and not with
  // what they unpack to.
  for (const auto& [id, e] : entries_) stored += e.size;
  EXPECT_EQ(report.bytes, stored);
  // All five entries fit into the root node.
  EXPECT_EQ(report.nodes, 1U);
  ASSERT_TRUE(report.header.has_value());
  EXPECT_EQ(*report.header, header_);
  EXPECT_EQ(report.archive_length, image_.size());
}

TEST_F(VerifyTest, EachDamageIsFoundAndNamed) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    // The findings that must appear. Others may appear beside them, since one damage can upset
    // several checks.
    std::set<Expected> expected;
  };
  const DatFileEntry lng = entries_.at(kLong);
  const DatFileEntry neighbour = entries_.at(kNeighbour);
  const DatFileEntry compressed = entries_.at(kCompressed);
  const std::uint32_t root = header_.root_offset;
  // Each damage overwrites one or two words of the copy. A chain's block begins with its link and
  // its data follows 4 bytes on, so lng.offset is the long file's first link and root + 4 the
  // root's first child slot. The file's blocks lie in a row, which makes lng.offset + 1024 the
  // link of the second of its three blocks.
  const std::vector<Case> cases = {
      {"cross-link: the neighbour's entry points into the long file's first block",
       [&](Bytes& im) { put_u32(im, entry_at(im, neighbour) + kOffsetField, lng.offset); },
       {{FindingKind::CrossLink, Severity::Error, kNeighbour, std::nullopt}}},
      {"short chain: the long file's first block links nowhere",
       [&](Bytes& im) { put_u32(im, lng.offset, 0); },
       {{FindingKind::ChainShort, Severity::Error, kLong, std::nullopt}}},
      {"compressed data ending early: its stored size cut by 10",
       [&](Bytes& im) { put_u32(im, entry_at(im, compressed) + kSizeField, compressed.size - 10); },
       {{FindingKind::LrsLength, Severity::Error, kCompressed, std::nullopt}}},
      {"offset inside the leading bytes",
       [&](Bytes& im) { put_u32(im, entry_at(im, neighbour) + kOffsetField, 100); },
       {{FindingKind::OffsetOutOfRange, Severity::Error, kNeighbour, std::nullopt}}},
      {"offset past the end",
       [&](Bytes& im) { put_u32(im, entry_at(im, neighbour) + kOffsetField, 0x7FFFFF00); },
       {{FindingKind::OffsetOutOfRange, Severity::Error, kNeighbour, std::nullopt}}},
      {"chain past the end: the last block's link points beyond the archive",
       [&](Bytes& im) { put_u32(im, lng.offset + 1024, 0x7FFFFF00); },
       {{FindingKind::ChainPastEnd, Severity::Error, kLong, std::nullopt}}},
      {"size beyond the whole archive",
       [&](Bytes& im) { put_u32(im, entry_at(im, lng) + kSizeField, 0xFFFFFF00); },
       {{FindingKind::ChainPastEnd, Severity::Error, kLong, std::nullopt}}},
      {"chain that loops onto its own first block",
       [&](Bytes& im) { put_u32(im, lng.offset + 1024, lng.offset); },
       {{FindingKind::CrossLink, Severity::Error, kLong, std::nullopt}}},
      {"root node with 62 entries",
       [&](Bytes& im) { put_u32(im, root + 4 + format::kEntryCountOffset, 62); },
       {{FindingKind::NodeUndecodable, Severity::Error, std::nullopt, root}}},
      {"root node past the end",
       [&](Bytes& im) { put_u32(im, format::kHeaderOffset + 32, 0x7FFFFF00); },
       {{FindingKind::OffsetOutOfRange, Severity::Error, std::nullopt, 0x7FFFFF00}}},
      {"root node that is its own child",
       [&](Bytes& im) { put_u32(im, root + 4, root); },
       {{FindingKind::DirectoryCycle, Severity::Error, std::nullopt, root}}},
      {"shared node: the root's first two slots lead to one empty leaf appended at the end",
       [&](Bytes& im) {
         // A node with no entries and no children does no harm by itself, so the finding comes
         // from its being reached twice.
         const std::uint32_t leaf = append_chain(im, header_.block_size, node_data(RawNode{}));
         // The expected finding names image_.size() as the node's position, so the leaf has to
         // begin exactly at the old end.
         ASSERT_EQ(leaf, image_.size());
         put_u32(im, root + 4, leaf);
         put_u32(im, root + 8, leaf);
       },
       {{FindingKind::SharedNode, Severity::Error, std::nullopt, static_cast<std::uint32_t>(image_.size())}}},
      {"block size 4: every chain that links on meets it",
       [&](Bytes& im) { put_u32(im, format::kHeaderOffset + 4, 4); },
       // The root node spans two blocks, so the walk cannot get past its first link.
       {{FindingKind::BlockSize, Severity::Error, std::nullopt, std::nullopt},
        {FindingKind::ChainBlockSize, Severity::Error, std::nullopt, root},
        {FindingKind::NodeUnreadable, Severity::Error, std::nullopt, root}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps the damages from adding up.
    Bytes damaged = image_;
    c.damage(damaged);
    const VerifyReport report = verify(damaged);
    EXPECT_GT(report.errors(), 0U) << listing(report);
    const std::set<Expected> got = found(report);
    // Checks that the expected findings are among those reported; extra ones don't fail the case.
    for (const Expected& e : c.expected) {
      EXPECT_TRUE(got.contains(e)) << "missing " << kind_name(e.kind) << "\n" << listing(report);
    }
    for (const Finding& f : report.findings) {
      EXPECT_FALSE(f.message.empty());
      // Listings put one finding on each line, so a message with a line break in it would read as
      // two.
      EXPECT_EQ(f.message.find('\n'), std::string::npos) << "one line each: " << f.message;
    }
  }
}

TEST_F(VerifyTest, FindingMessagesSayWhatIsWrong) {
  Bytes damaged = image_;
  const DatFileEntry compressed = entries_.at(kCompressed);
  // Two separate damages go into one image. They touch different entries, so each entry is still
  // unchanged when entry_at looks for it.
  put_u32(damaged, entry_at(damaged, compressed) + kSizeField, compressed.size - 10);
  const DatFileEntry neighbour = entries_.at(kNeighbour);
  const DatFileEntry lng = entries_.at(kLong);
  put_u32(damaged, entry_at(damaged, neighbour) + kOffsetField, lng.offset);
  const VerifyReport report = verify(damaged);

  // The bytes verify reads after the cut: the 4 link bytes are skipped and 10 fewer than the
  // stored size taken. Taking them as one run works only while the packed data fits in a single
  // block, as a link would otherwise sit in the middle.
  const Bytes stored(damaged.begin() + compressed.offset + 4, damaged.begin() + compressed.offset + 4 + compressed.size - 10);
  // How far the cut data decodes depends on the packing, so the number for the message is worked
  // out here and not written as a constant.
  const std::size_t decoded = decompress_lrs(stored).size();
  // The cut must really lose output; if all 5003 bytes still came out, there would be no length
  // mismatch to report.
  ASSERT_LT(decoded, 5003U);
  auto find = [&](FindingKind kind) {
    return std::find_if(report.findings.begin(), report.findings.end(), [kind](const Finding& f) { return f.kind == kind; });
  };
  ASSERT_NE(find(FindingKind::LrsLength), report.findings.end()) << listing(report);
  EXPECT_EQ(find(FindingKind::LrsLength)->message,
            "its LRS data declares 5003 bytes but decodes to " + std::to_string(decoded));
  ASSERT_NE(find(FindingKind::CrossLink), report.findings.end()) << listing(report);
  // The neighbour now reads its 500 bytes from the long file's first block, so the shared range is
  // the 4-byte link plus those 500 bytes. The end given is the position just past the last shared
  // byte.
  EXPECT_EQ(find(FindingKind::CrossLink)->message,
            "bytes " + std::to_string(lng.offset) + " to " + std::to_string(lng.offset + 4 + 500) +
                " are used by both file 0x06000001 and file 0x06000002");
  // debug_message carries the debug form of a decode error, and these findings come from comparing
  // lengths and ranges, so it stays empty.
  for (const Finding& f : report.findings) {
    EXPECT_EQ(f.debug_message, "") << "no decode error lies behind " << f.message;
  }
}

TEST_F(VerifyTest, CrossLinkMessagesNameTheOwnersAndWhatTheyShare) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::string message;
    std::optional<std::uint32_t> id;
    std::optional<std::uint32_t> node;
  };
  const DatFileEntry lng = entries_.at(kLong);
  const DatFileEntry neighbour = entries_.at(kNeighbour);
  const std::uint32_t root = header_.root_offset;
  const std::uint32_t block = header_.block_size;
  // Data bytes per block once the link is taken off: 1020 at block size 1024.
  const std::uint32_t payload = block - 4;
  auto at = [](std::uint64_t v) { return std::to_string(v); };
  // An overlap is reported only as far as both owners use the bytes. The file moved over the root
  // shares its link and 500 data bytes, not whole blocks. The chain led into the header starts a
  // block at 320, but the leading bytes end at 400, so just those 80 are shared.
  const std::vector<Case> cases = {
      {"a file over the root directory node",
       [&](Bytes& im) { put_u32(im, entry_at(im, neighbour) + kOffsetField, root); },
       "bytes " + at(root) + " to " + at(root + 4 + neighbour.size) + " are used by both directory node " + at(root) +
           " and file 0x06000002",
       kNeighbour, std::nullopt},
      {"a chain into the header",
       [&](Bytes& im) { put_u32(im, lng.offset, format::kHeaderOffset); },
       "bytes 320 to 400 are used by both the 400 leading bytes (zero filler and header) and file 0x06000001", kLong,
       std::nullopt},
      // Blocks 0, 1, 0, 1, 0: the first two as one range twice, then part of block 0 again.
      {"a chain looping over its first two blocks",
       [&](Bytes& im) {
         // 4 * 1020 + 100 = 4180 bytes need five blocks, the last holding 100 bytes of data.
         put_u32(im, entry_at(im, lng) + kSizeField, 4 * payload + 100);
         // Turns the second block's link back to the first. Passes three and four repeat both
         // whole blocks, 2048 bytes in one range, and the fifth repeats the link and 100 bytes, so
         // the message says 2152 bytes in 2 ranges.
         put_u32(im, lng.offset + block, lng.offset);
       },
       "bytes " + at(lng.offset) + " to " + at(lng.offset + 4 + 100) +
           " are used twice by file 0x06000001 (its chain passes the same bytes again); " +
           at(4 + 100 + 2 * block) + " bytes in 2 ranges in all",
       kLong, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = image_;
    c.damage(damaged);
    const VerifyReport report = verify(damaged);
    // Compares the whole Finding, message included, and asks only that it be among those reported.
    const Finding expected{FindingKind::CrossLink, Severity::Error, c.id, c.node, c.message, ""};
    EXPECT_NE(std::find(report.findings.begin(), report.findings.end(), expected), report.findings.end())
        << listing(report);
  }
}

TEST_F(VerifyTest, FileSizeNotTheFilesLengthIsAnErrorWhenShortAndAWarningWhenLong) {
  const std::uint64_t n = image_.size();
  // With an image of 12345 bytes or more, the case claiming that number would no longer describe a
  // truncated file.
  ASSERT_LT(n, 12345U) << "the fixture must be shorter than the 12345 bytes one case claims";
  auto says = [](std::uint64_t declared, std::uint64_t length) {
    return "the header says " + std::to_string(declared) + " bytes, the file has " + std::to_string(length);
  };
  struct Case {
    const char* name;
    std::uint32_t file_size;
    std::size_t length;  // the image cut to this many bytes
    // Empty means the report must hold no finding at all, not merely none about the size.
    std::optional<Finding> expected;
  };
  const auto header_finding = [](Severity severity, std::string message) {
    return Finding{FindingKind::FileSize, severity, std::nullopt, std::nullopt, std::move(message), ""};
  };
  // The header's number and the real length vary separately. A header that claims more than is
  // there is an error, because data may be missing; one that claims less is a warning. The
  // one-byte cases on either side of the exact fit pin down where this changes.
  const std::vector<Case> cases = {
      {"exact fit", static_cast<std::uint32_t>(n), n, std::nullopt},
      {"header one byte more than the file", static_cast<std::uint32_t>(n + 1), n,
       header_finding(Severity::Error, "it is truncated: " + says(n + 1, n))},
      {"last byte cut off the file", static_cast<std::uint32_t>(n), n - 1,
       header_finding(Severity::Error, "it is truncated: " + says(n, n - 1))},
      {"header one byte less than the file", static_cast<std::uint32_t>(n - 1), n,
       header_finding(Severity::Warning, says(n - 1, n))},
      {"header claims 12345 bytes", 12345, n, header_finding(Severity::Error, "it is truncated: " + says(12345, n))},
      {"header claims 0xFFFFFFFF bytes", 0xFFFFFFFF, n,
       header_finding(Severity::Error, "it is truncated: " + says(0xFFFFFFFF, n))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image = image_;
    // Sets the header's claim, then cuts the file. The field sits near the front, so cutting off
    // the last byte doesn't touch it.
    put_u32(image, kFileSizeField, c.file_size);
    image.resize(c.length);
    const VerifyReport report = verify(image);
    std::vector<Finding> about_size;
    std::copy_if(report.findings.begin(), report.findings.end(), std::back_inserter(about_size),
                 [](const Finding& f) { return f.kind == FindingKind::FileSize; });
    // The exact fit must give a clean report, and there is no size finding to compare, so the rest
    // of the loop is skipped.
    if (!c.expected) {
      EXPECT_TRUE(report.findings.empty()) << listing(report);
      continue;
    }
    ASSERT_EQ(about_size.size(), 1U) << listing(report);
    EXPECT_EQ(about_size[0], *c.expected);
    EXPECT_EQ(report.errors() > 0, c.expected->severity == Severity::Error) << listing(report);
    // Cutting the file may also damage the chain that ends there, which can add findings. Only
    // when no byte is missing must the size finding stand alone.
    if (c.length == n) {
      EXPECT_EQ(report.findings.size(), 1U) << "nothing else is wrong: " << listing(report);
    }
  }
}

TEST_F(VerifyTest, HeaderMisfitsAreNamedOnceEach) {
  const std::uint64_t n = image_.size();
  {
    SCOPED_TRACE("block size larger than the file");
    Bytes image = image_;
    // One byte more than the file's length is the smallest block size that is too large.
    put_u32(image, kBlockSizeField, static_cast<std::uint32_t>(n + 1));
    const VerifyReport report = verify(image);
    const Finding expected{FindingKind::BlockSize, Severity::Error, std::nullopt, std::nullopt,
                           "its block size " + std::to_string(n + 1) + " is larger than the file (" +
                               std::to_string(n) + " bytes)",
                           ""};
    // Demands exactly one such finding but allows others, since chains can't be followed properly
    // with this block size.
    EXPECT_EQ(std::count(report.findings.begin(), report.findings.end(), expected), 1) << listing(report);
  }
  // One offset lies inside the 400 leading bytes and the other far past the end, so both sides of
  // the allowed range are covered.
  for (const std::uint32_t root : {std::uint32_t{100}, std::uint32_t{0x7FFFFF00}}) {
    SCOPED_TRACE("root node offset " + std::to_string(root));
    Bytes image = image_;
    put_u32(image, kRootOffsetField, root);
    const VerifyReport report = verify(image);
    // The walk names the root's position; the header check does not say it again.
    ASSERT_EQ(report.findings.size(), 1U) << listing(report);
    EXPECT_EQ(report.findings[0].kind, FindingKind::OffsetOutOfRange);
    EXPECT_EQ(report.findings[0].node_offset, root);
    // With the root out of reach no entry is ever read, so no file is counted.
    EXPECT_EQ(report.files, 0U);
  }
}

TEST_F(VerifyTest, BytesCheckedAreTheBytesRead) {
  const DatFileEntry lng = entries_.at(kLong);
  const DatFileEntry neighbour = entries_.at(kNeighbour);
  std::uint64_t all = 0;
  for (const auto& [id, e] : entries_) all += e.size;
  // 1020 data bytes per block; links don't count as bytes checked.
  const std::uint32_t payload = header_.block_size - format::kBlockLinkSize;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    // The total the report should give, written as the intact sum less whatever the damage keeps
    // from being read.
    std::uint64_t bytes;
  };
  // A bad size or offset is caught before any data is read, so that file's whole share drops out
  // of the total. A chain that breaks later keeps what was read up to the break: for the long file
  // 2 * 1020 = 2040 of its 3000 bytes, which makes the total 960 smaller.
  const std::vector<Case> cases = {
      {"intact", [](Bytes&) {}, all},
      {"a size beyond the whole archive reads nothing",
       [&](Bytes& im) { put_u32(im, entry_at(im, lng) + kSizeField, 0xFFFFFF00); }, all - lng.size},
      {"an offset past the end reads nothing",
       [&](Bytes& im) { put_u32(im, entry_at(im, neighbour) + kOffsetField, 0x7FFFFF00); }, all - neighbour.size},
      {"a second block linking past the end: two blocks read",
       [&](Bytes& im) { put_u32(im, lng.offset + header_.block_size, 0x7FFFFF00); },
       all - lng.size + 2 * payload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = image_;
    c.damage(damaged);
    const VerifyReport report = verify(damaged);
    EXPECT_EQ(report.bytes, c.bytes) << listing(report);
    // A file that can't be read in full still counts as a file checked.
    EXPECT_EQ(report.files, entries_.size());
  }
}

TEST(VerifyArchive, CompressedDataWithStoredBytesLeftOverIsAWarning) {
  TempDir dir;
  const Bytes content = bytes_of(std::string(3000, 'q') + "tail");
  const Bytes packed = compress_lrs(content);
  struct Case {
    const char* name;
    std::size_t padding;
  };
  for (const Case& c : {Case{"no padding", 0}, Case{"one byte", 1}, Case{"40 bytes", 40}}) {
    SCOPED_TRACE(c.name);
    Bytes stored = packed;
    // The padding follows the complete packed data, so unpacking still yields all the content and
    // leaves exactly these bytes over.
    stored.resize(packed.size() + c.padding, std::byte{0x5A});
    // Stored as it is, then flagged compressed: the writer would not pad.
    const std::vector<ArchiveFile> files = {{.id = 0x06000001, .data = stored}};
    auto image = build_archive(files);
    ASSERT_TRUE(image.has_value());
    const auto opened = open_image(dir, *image, "plain.dat");
    ASSERT_TRUE(opened.has_value());
    // The image is opened to learn the entry's final values, which entry_at needs to find it.
    DatFileEntry e = opened->files().at(0x06000001);
    const std::size_t at = entry_at(*image, e);
    // bit_flags is the first field of an entry, so it lies at the entry's own position. The flag
    // is added with | to keep the other bits.
    put_u32(*image, at, e.bit_flags | format::kCompressedFlag);
    const auto report = verify_archive(dir.write_file("padded.dat", *image));
    ASSERT_TRUE(report.has_value());
    // Leftover bytes never make the archive faulty, so the error count stays 0 however long the
    // padding is.
    EXPECT_EQ(report->errors(), 0U) << listing(*report);
    if (c.padding == 0) {
      EXPECT_TRUE(report->findings.empty()) << listing(*report);
      continue;
    }
    ASSERT_EQ(report->findings.size(), 1U) << listing(*report);
    // The declared size is 3000 + 4 = 3004. The stored size counts the padding too, as that is the
    // size in the directory entry.
    EXPECT_EQ(report->findings[0],
              (Finding{FindingKind::LrsTrailing, Severity::Warning, 0x06000001, std::nullopt,
                       "its LRS data decodes to the 3004 bytes it declares with " + std::to_string(c.padding) +
                           " of its " + std::to_string(stored.size()) +
                           " stored bytes left over (padding may be legitimate)",
                       ""}));
    EXPECT_EQ(kind_name(report->findings[0].kind), "lrs_trailing");
  }
}

TEST_F(VerifyTest, AnIdListedInManyNodesNamesEachNodeOnceAndCapsTheList) {
  // The neighbour's entry again in a line of eight nodes appended at the end, each the only child
  // of the one before, the first under the root's first slot: the id is met in nine nodes.
  const DatFileEntry neighbour = entries_.at(kNeighbour);
  const std::uint32_t root = header_.root_offset;
  Bytes im = image_;
  std::vector<std::uint32_t> line(8);
  std::uint32_t below = 0;
  // Runs from the deepest node up, because a node must hold its child's position and that is known
  // only once the child has been appended. The deepest gets 0, which means no child, and after the
  // last round line[0] is the topmost of the eight.
  for (int k = 7; k >= 0; --k) {
    RawNode node{.entries = {neighbour}, .entry_count = std::nullopt};
    node.branches[0] = below;
    below = line[static_cast<std::size_t>(k)] = append_chain(im, header_.block_size, node_data(node));
  }
  // Hangs the line under the root, which still lists the original entry: 1 + 8 = 9 listings.
  put_u32(im, root + 4, line[0]);
  const VerifyReport report = verify(im);
  const auto duplicate = std::ranges::find_if(report.findings, [](const Finding& f) {
    return f.kind == FindingKind::DuplicateId && f.id == kNeighbour;
  });
  ASSERT_NE(duplicate, report.findings.end()) << listing(report);
  const auto n = [](std::uint32_t v) { return std::to_string(v); };
  // Six nodes are named, the root and line[0] to line[4], and the remaining three are only
  // counted. The walk takes a node before its children, so the root comes first and the deepest
  // node, line[7], last.
  EXPECT_EQ(duplicate->message, "listed 9 times, in directory nodes " + n(root) + ", " + n(line[0]) + ", " + n(line[1]) +
                                    ", " + n(line[2]) + ", " + n(line[3]) + ", " + n(line[4]) +
                                    " and 3 more; the entry in node " + n(line[7]) + " (met last) is the one read");
}

TEST_F(VerifyTest, AnIdListedTwiceInOneNodeCountsBothListings) {
  const DatFileEntry neighbour = entries_.at(kNeighbour);
  const std::uint32_t root = header_.root_offset;
  Bytes im = image_;
  // Two copies in one leaf and the original in the root make three listings in only two nodes.
  const std::uint32_t leaf = append_chain(im, header_.block_size, node_data(RawNode{.entries = {neighbour, neighbour}, .entry_count = std::nullopt}));
  put_u32(im, root + 4, leaf);
  const VerifyReport report = verify(im);
  const auto duplicate = std::ranges::find_if(report.findings, [](const Finding& f) {
    return f.kind == FindingKind::DuplicateId && f.id == kNeighbour;
  });
  ASSERT_NE(duplicate, report.findings.end()) << listing(report);
  // A node that lists the id more than once is named once with its own count, so the numbers still
  // add up: 1 for the root and 2 for the leaf.
  EXPECT_EQ(duplicate->message, "listed 3 times, in directory nodes " + std::to_string(root) + ", " +
                                    std::to_string(leaf) + " (2 times); the entry in node " + std::to_string(leaf) +
                                    " (met last) is the one read");
}

TEST(VerifyArchive, DuplicateIdIsAWarningNamingBothNodesAndTheOneRead) {
  TempDir dir;
  // One entry per node puts the two copies in different nodes.
  std::vector<ArchiveFile> files = {{.id = 0x06000001, .data = counting_bytes(10)},
                                    {.id = 0x06000001, .data = counting_bytes(20)},
                                    {.id = 0x06000002, .data = counting_bytes(30)}};
  const auto path = dir / "dup.dat";
  // Both copies are passed to the writer, which stores them as given.
  ASSERT_TRUE(write_archive(path, files, ArchiveOptions{.entries_per_node = 1}).has_value());
  const auto report = verify_archive(path);
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->findings.size(), 1U) << listing(*report);
  const Finding& f = report->findings[0];
  EXPECT_EQ(f.kind, FindingKind::DuplicateId);
  EXPECT_EQ(f.severity, Severity::Warning);
  EXPECT_EQ(f.id, 0x06000001U);
  // Checks only the count here; the tests above compare the complete wording.
  EXPECT_NE(f.message.find("listed 2 times"), std::string::npos) << f.message;
  EXPECT_EQ(report->errors(), 0U);
  EXPECT_EQ(report->warnings(), 1U);
  // Three files are stored, but two share an id and only one of those is read.
  EXPECT_EQ(report->files, 2U) << "distinct ids";
}

TEST(VerifyArchive, UndecodableRegionGivesTheDecodeErrorText) {
  TempDir dir;
  const Bytes whole = pack_region(make_sample_region(3, SampleShape::Bare));
  // Just the first 30 bytes of a valid record are stored, so the archive itself is sound and the
  // decode failure is the only finding.
  const std::vector<ArchiveFile> files = {{.id = 0x13000007, .data = Bytes(whole.begin(), whole.begin() + 30)}};
  const auto path = dir / "region.dat";
  ASSERT_TRUE(write_archive(path, files).has_value());
  const auto report = verify_archive(path);
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->findings.size(), 1U) << listing(*report);
  EXPECT_EQ(report->findings[0].kind, FindingKind::RegionUndecodable);
  EXPECT_EQ(report->findings[0].message, "the Region record does not decode: the data ends early");
  // Decodes the same 30 bytes directly, so the debug text is checked against the real error and
  // needn't be written out here.
  Cursor cursor(std::span<const std::byte>(whole).first(30));
  const auto error = Region::unpack(cursor);
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(report->findings[0].debug_message, "the Region record does not decode: " + to_string(error.error()))
      << "the debug form of the same error, for --debug";
}

TEST(VerifyArchive, UnreadableHeaderIsTheOnlyFindingAndAMissingFileIsAnError) {
  TempDir dir;
  // The header starts at 320, so 330 bytes hold only its first 10. file_size takes header bytes 8
  // to 11 and is cut after two of them, which is why the message names that field.
  const auto path = dir.write_file("short.dat", counting_bytes(330));
  const auto report = verify_archive(path);
  // A file that opens but has a bad header still gives a report, with the fault as a finding. Only
  // a file that can't be opened gives an error in place of a report, as the last lines of this
  // test check.
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->findings.size(), 1U);
  EXPECT_EQ(report->findings[0].kind, FindingKind::HeaderUnreadable);
  EXPECT_FALSE(report->header.has_value());
  EXPECT_EQ(report->findings[0].message,
            "the header cannot be read: the data ends early, in field 'file_size' of DatHeader");
  const Bytes bytes = counting_bytes(330);
  // Starts the cursor at the header, past the leading filler, so that the error matches the one
  // verify met, position included.
  Cursor cursor(std::span<const std::byte>(bytes).subspan(320));
  const auto header = read_dat_header(cursor);
  ASSERT_FALSE(header.has_value());
  EXPECT_EQ(report->findings[0].debug_message, "the header cannot be read: " + to_string(header.error()));

  const auto missing = verify_archive(dir / "absent.dat");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<dat_error::PathError>());
}

TEST(VerifyArchive, ProgressCountsUpToEveryFile) {
  TempDir dir;
  std::vector<ArchiveFile> files;
  // Sizes run from 0 to 49 over and over, so empty files are among the 600 and must count towards
  // progress too.
  for (std::uint32_t i = 0; i < 600; ++i) files.push_back({.id = 0x06000000 + i, .data = counting_bytes(i % 50)});
  const auto path = dir / "many.dat";
  ASSERT_TRUE(write_archive(path, files).has_value());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  const auto report = verify_archive(path, VerifyOptions{[&](std::uint64_t done, std::uint64_t total) {
                                       calls.emplace_back(done, total);
                                     }});
  ASSERT_TRUE(report.has_value());
  ASSERT_FALSE(calls.empty());
  // The last call must report completion, with done equal to total.
  EXPECT_EQ(calls.back(), (std::pair<std::uint64_t, std::uint64_t>(600, 600)));
  // Pairs are ordered by done first, so this shows that progress never goes backwards. Repeated
  // pairs are allowed, and no call per file is required.
  EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
}

// The names are compared as exact text, so renaming a kind or a severity in the output fails here.
TEST(VerifyNames, StreamsWriteKindAndSeverityNames) {
  std::ostringstream out;
  out << FindingKind::CrossLink << ' ' << FindingKind::HeaderUnreadable << ' ' << FindingKind::LrsTrailing << ' '
      << Severity::Error << ' ' << Severity::Warning;
  EXPECT_EQ(out.str(), "cross_link header_unreadable lrs_trailing error warning");
}

}  // namespace
}  // namespace fenwhistle_dat::testing
