// The storage map: claims of byte ranges by the header, directory nodes and files, and the
// cross-links found among them.

#include "storage_map.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace fenwhistle_dat::detail {

// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads stay in the namespace
// of their types, outside the unnamed one. Without them a failed comparison would be much harder
// to read.
void PrintTo(const StorageOwner& owner, std::ostream* os) {
  switch (owner.kind) {
    case StorageOwner::Kind::Header: *os << "header"; return;
    case StorageOwner::Kind::Node: *os << "node " << owner.value; return;
    // The stream is put back to decimal because the caller goes on using it: the CrossLink printer
    // writes offsets and byte counts right after the owners.
    case StorageOwner::Kind::File: *os << "file 0x" << std::hex << owner.value << std::dec; return;
  }
}

void PrintTo(const CrossLink& link, std::ostream* os) {
  *os << "{";
  PrintTo(link.first, os);
  *os << " / ";
  PrintTo(link.second, os);
  *os << ", first [" << link.start << ", " << link.end << "), " << link.bytes << " bytes in " << link.ranges
      << " ranges}";
}

namespace {

// Larger than the end of each claim in the rows that rely on it, so the archive's end plays no
// part there.
constexpr std::uint64_t kLength = 100'000;  // the archive's length where a case does not say

// The header is not claimed by the rows; the map adds it from the length it is given. The expected
// links show it holding bytes 0 to 400, cut down when the archive is shorter.
const StorageOwner kHeader = StorageOwner::header();
const StorageOwner kRoot = StorageOwner::node(400);
const StorageOwner kNode = StorageOwner::node(5000);
const StorageOwner kA = StorageOwner::file(0x01000001);
const StorageOwner kB = StorageOwner::file(0x01000002);
const StorageOwner kC = StorageOwner::file(0x01000003);

// The range is half-open: [1000, 1100) and [1100, 1200) share nothing, and start == end claims no
// bytes.
struct Claim {
  std::uint64_t start;
  std::uint64_t end;
  StorageOwner owner;
};

struct Case {
  std::string name;
  std::vector<Claim> claims;
  // The order counts, since the whole list is compared at once.
  std::vector<CrossLink> expected;
  // Comes last so that rows can leave it out.
  std::uint64_t length = kLength;
};

/// Makes each case's claims on a fresh map and compares the cross-links found with the expected ones.
void expect_cross_links(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new map for each case keeps one row's claims from overlapping with another's.
    StorageMap map(c.length);
    // Claims are made in the order of the row, which matters: whether contiguous claims of one
    // item join depends on what was claimed between them.
    for (const Claim& claim : c.claims) map.claim(claim.start, claim.end, claim.owner);
    EXPECT_EQ(map.cross_links(), c.expected);
  }
}

TEST(StorageMap, ItemsThatShareNoBytes) {
  // With length 350 the header shrinks to [0, 350), so a claim of [350, 400) touches it at no
  // byte; with the usual length the same claim would lie wholly inside the header.
  const std::vector<Case> cases = {
      {"nothing claimed but the header", {}, {}},
      {"disjoint items", {{400, 2116, kRoot}, {3000, 3100, kA}, {6000, 6100, kB}, {5000, 6000, kNode}}, {}},
      {"adjacent items: one ends where the next starts", {{1000, 1100, kA}, {1100, 1200, kB}, {900, 1000, kC}}, {}},
      {"the first block right after the header", {{400, 1424, kA}}, {}},
      {"the last block, ending at the archive's end", {{4000, 5000, kA}, {3000, 4000, kB}}, {}, 5000},
      {"an empty claim inside another item", {{1000, 2000, kA}, {1500, 1500, kB}}, {}},
      {"an empty claim inside the header", {{100, 100, kA}}, {}},
      {"an archive shorter than the header: its header claims only what it holds", {{350, 400, kA}}, {}, 350},
      {"an empty archive: the header claims nothing", {{0, 10, kA}}, {}, 0},
      {"one item's separate blocks, in any order", {{3000, 3100, kA}, {1000, 1100, kA}, {2000, 2100, kA}}, {}},
  };
  expect_cross_links(cases);
}

TEST(StorageMap, ItemsThatShareBytes) {
  // An expected link lists the two owners, the start and end of the first shared range, the shared
  // bytes and the number of ranges. In the first row [1000, 1100) and [1050, 1150) share [1050,
  // 1100), 50 bytes in 1 range. In the second, kB claims first but kA is still named first: owners
  // are put in order, whatever the order of claims.
  const std::vector<Case> cases = {
      {"two files share part of a block",
       {{1000, 1100, kA}, {1050, 1150, kB}},
       {{kA, kB, 1050, 1100, 50, 1}}},
      {"two files claim the same block",
       {{1000, 1100, kB}, {1000, 1100, kA}},
       {{kA, kB, 1000, 1100, 100, 1}}},
      {"overlap of a single byte",
       {{1000, 1100, kA}, {1099, 1200, kB}},
       {{kA, kB, 1099, 1100, 1, 1}}},
      {"one block inside another item's run",
       {{1000, 4000, kA}, {2000, 2100, kB}},
       {{kA, kB, 2000, 2100, 100, 1}}},
      {"a chain into the header",
       {{320, 400, kA}},
       {{kHeader, kA, 320, 400, 80, 1}}},
      {"a first block one byte into the header",
       {{399, 1423, kA}},
       {{kHeader, kA, 399, 400, 1, 1}}},
      {"a node's chain into the header",
       {{0, 1024, kNode}},
       {{kHeader, kNode, 0, 400, 400, 1}}},
      {"the archive's last byte claimed twice",
       {{4000, 5000, kA}, {4999, 5000, kB}},
       {{kA, kB, 4999, 5000, 1, 1}},
       5000},
      {"a file over a directory node",
       {{5000, 6024, kNode}, {5500, 5600, kA}},
       {{kNode, kA, 5500, 5600, 100, 1}}},
      {"two directory nodes",
       {{5000, 6024, kNode}, {400, 5100, kRoot}},
       {{kRoot, kNode, 5000, 5100, 100, 1}}},
  };
  expect_cross_links(cases);
}

TEST(StorageMap, AnItemClaimingTheSameBytesTwice) {
  // An item can be linked with itself, so both owners are the same. Each repeat of the block
  // counts again: three claims of [1000, 1100) give two repeats, 200 bytes in 2 ranges, although
  // only 100 different bytes are involved.
  const std::vector<Case> cases = {
      {"a chain that comes back to its first block",
       {{1000, 1100, kA}, {2000, 2100, kA}, {1000, 1100, kA}},
       {{kA, kA, 1000, 1100, 100, 1}}},
      {"a block that links to itself",
       {{1000, 1100, kA}, {1000, 1100, kA}, {1000, 1100, kA}},
       {{kA, kA, 1000, 1100, 200, 2}}},
      {"a node whose chain loops",
       {{5000, 6024, kNode}, {5000, 6024, kNode}},
       {{kNode, kNode, 5000, 6024, 1024, 1}}},
  };
  expect_cross_links(cases);
}

TEST(StorageMap, CountsEachPairOnceAndCountsItsRanges) {
  // The start and end describe only the first shared range, while bytes and ranges add up over the
  // pair: [1000, 1100) and [3050, 3100) give 100 + 50 = 150 in 2. The other rows each share 200
  // bytes and differ in whether the item's claims join. In the last, kB's claim comes between kA's
  // two, so they stay apart although they touch at 1100.
  const std::vector<Case> cases = {
      {"a pair sharing two separate ranges: the first one named, both counted",
       {{3000, 3100, kA}, {1000, 1100, kA}, {1000, 1100, kB}, {3050, 3100, kB}},
       {{kA, kB, 1000, 1100, 150, 2}}},
      {"contiguous claims of one item are one range",
       {{1000, 1100, kA}, {1100, 1200, kA}, {1000, 1200, kB}},
       {{kA, kB, 1000, 1200, 200, 1}}},
      {"claims of one item with a gap between them stay two ranges",
       {{1000, 1100, kA}, {1200, 1300, kA}, {1000, 1300, kB}},
       {{kA, kB, 1000, 1100, 200, 2}}},
      {"a contiguous claim after another item's claim starts a new range",
       {{1000, 1100, kA}, {2000, 2100, kB}, {1100, 1200, kA}, {1000, 1200, kC}},
       {{kA, kC, 1000, 1100, 200, 2}}},
  };
  expect_cross_links(cases);
}

TEST(StorageMap, ListsPairsByTheFirstBytesTheyShare) {
  // In the first row the links come out by start, 320, 1000, 8000, although the claims at 8000
  // were made first. In the third, kB and kC also share [1150, 1200), 50 bytes that get no link of
  // their own, because kA reaches to 2000 and stays the one compared. In the last, kB ends at 2000
  // against kA's 1100, so kC is compared with kB.
  const std::vector<Case> cases = {
      {"pairs claimed late but sharing earlier bytes come first",
       {{8000, 8100, kA}, {8000, 8100, kB}, {1000, 1100, kC}, {1000, 1100, kNode}, {320, 500, kC}},
       {{kHeader, kC, 320, 400, 80, 1}, {kNode, kC, 1000, 1100, 100, 1}, {kA, kB, 8000, 8100, 100, 1}}},
      {"owners ordered within a pair: header, nodes, files, each by value",
       {{1000, 1100, kC}, {1000, 1100, kA}},
       {{kA, kC, 1000, 1100, 100, 1}}},
      // The sweep compares each claim with the one reaching furthest so far: B and C overlap
      // inside A, and each is reported with A but not with the other.
      {"a claim is paired only with the claim reaching furthest",
       {{1000, 2000, kA}, {1100, 1200, kB}, {1150, 1300, kC}},
       {{kA, kB, 1100, 1200, 100, 1}, {kA, kC, 1150, 1300, 150, 1}}},
      {"a longer claim takes over as the one reaching furthest",
       {{1000, 1100, kA}, {1050, 2000, kB}, {1500, 1600, kC}},
       {{kA, kB, 1050, 1100, 50, 1}, {kB, kC, 1500, 1600, 100, 1}}},
  };
  expect_cross_links(cases);
}

TEST(StorageMap, ReportsACrossLinkAgainstAFileWhereOneIsInvolved) {
  struct SubjectCase {
    std::string name;
    StorageOwner first;
    StorageOwner second;
    StorageOwner subject;
  };
  // The expected subject is the second owner in each row. Pairs are ordered header, nodes, files,
  // so a file that takes part comes second, and the rows here must keep that order themselves.
  const std::vector<SubjectCase> cases = {
      {"two files: the second", kA, kB, kB},
      {"one file twice: that file", kA, kA, kA},
      {"the header and a file: the file", kHeader, kA, kA},
      {"a node and a file: the file", kNode, kA, kA},
      {"the header and a node: the node", kHeader, kNode, kNode},
      {"two nodes: the second", kRoot, kNode, kNode},
  };
  for (const SubjectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The link is built by hand, without a map; the range and counts are the same for each row
    // because only the owners are under test.
    const CrossLink link{c.first, c.second, 1000, 1100, 100, 1};
    EXPECT_EQ(link.subject(), c.subject);
  }
}

}  // namespace
}  // namespace fenwhistle_dat::detail
