/*
 * Checks how DatDatabase::open walks an archive's directory tree, and how read_dat_file_entry
 * reports an entry that is cut short. The walk tests lay out nodes in a RawArchive, write the
 * image to a temporary directory, open it and compare the resulting entries or the exact error.
 * Children are normally added before the parent that points at them; where a tree loops back or is
 * built from the top, positions are reserved first and filled afterwards. Duplicate ids carry
 * different salts, so a comparison shows which copy the walk kept.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/format.hpp"
#include "support/archive_builder.hpp"
#include "support/library_sources.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat {
namespace {

using testing::entry_for;
using testing::kLibSource;
using testing::line_containing;
using testing::RawArchive;
using testing::RawNode;
using testing::TempDir;

using Directory = std::map<std::uint32_t, DatFileEntry>;


// A leaf holding entries for `ids`.
RawNode leaf(std::initializer_list<std::uint32_t> ids, std::uint32_t salt = 0) {
  // The branch slots are left untouched, so callers can turn the result into an inner node by
  // setting slot 0 and further slots. The number of ids matters for that: it decides how many
  // slots the walk follows.
  RawNode n;
  for (std::uint32_t id : ids) n.entries.push_back(entry_for(id, salt));
  return n;
}

// Assignment through the index makes a later entry replace an earlier one with the same id, the
// same rule the walk is expected to follow.
Directory directory_of(std::initializer_list<DatFileEntry> entries) {
  Directory d;
  for (const auto& e : entries) d[e.id] = e;
  return d;
}

// The error of an entry field that runs past the end of the node data.
DatError entry_field_error(std::string_view field) {
  const std::string name(field);
  // The expected line number is looked up in the library source, so it keeps up when lines move
  // there. The lookup relies on the field's table row keeping this exact spelling, for example
  // {"id", &DatFileEntry::id, with the comma and space after it.
  const std::uint32_t line = line_containing(kLibSource, "{\"" + name + "\", &DatFileEntry::" + name + ", ");
  return DatError(DecodeError::unexpected_eof().with_context(
      ContextFrame{"While parsing field '" + std::string(field) + "' in DatFileEntry",
                   SourceLocation{"crates/fenwhistle-dat/src/lib.cpp", line}}));
}

DatError corruption(std::string text) { return DatError(dat_error::Corruption{std::move(text)}); }

// One archive layout with its expected outcome. The expectation comes out of the build step, not
// from a constant, because error texts contain node offsets that are known only once the nodes
// have been placed.
struct TreeCase {
  std::string name;
  // Lays out the nodes, sets header().root_offset, and returns what opening must give.
  std::function<std::expected<Directory, DatError>(RawArchive&)> build;
  // Used to construct the archive before build runs, so a case cannot change it from inside its
  // lambda.
  std::uint32_t block_size = format::kDefaultBlockSize;
};

std::vector<TreeCase> tree_cases() {
  std::vector<TreeCase> cases;
  cases.push_back({"root offset 0: empty directory, nothing read", [](RawArchive&) { return Directory{}; }});
  cases.push_back({"root leaf without entries", [](RawArchive& raw) {
                     // Unlike a root offset of 0, this points at a real node that has to be read
                     // and still yields nothing.
                     raw.header().root_offset = raw.add_node(RawNode{});
                     return Directory{};
                   }});
  cases.push_back({"root leaf with 61 entries", [](RawArchive& raw) {
                     RawNode root;
                     Directory want;
                     // 61 entries are the most that fit: the next case shows the node data ending
                     // right after the 61st.
                     for (std::uint32_t i = 0; i < 61; ++i) {
                       root.entries.push_back(entry_for(0x13000000 + i));
                       want[0x13000000 + i] = root.entries.back();
                     }
                     raw.header().root_offset = raw.add_node(root);
                     return want;
                   }});
  cases.push_back({"entry count 62 runs into the end of the node data", [](RawArchive& raw) {
                     RawNode root;
                     for (std::uint32_t i = 0; i < 61; ++i) root.entries.push_back(entry_for(i + 1));
                     // Overrides the stated count while the node still holds 61 entries. The 62nd
                     // entry then starts exactly at the end of the node data, so its first field,
                     // bit_flags, is the one reported.
                     root.entry_count = 62;
                     raw.header().root_offset = raw.add_node(root);
                     return std::expected<Directory, DatError>(std::unexpected(entry_field_error("bit_flags")));
                   }});
  cases.push_back({"entry count 0xFFFFFFFF fails at the 62nd entry, not before", [](RawArchive& raw) {
                     RawNode root = leaf({1, 2});
                     // The count must not be trusted for sizing anything up front: at 24 bytes an
                     // entry it would ask for about 103 GB. Reading entry by entry stops at the
                     // 62nd, with the same error as a count of 62.
                     root.entry_count = 0xFFFFFFFF;
                     raw.header().root_offset = raw.add_node(root);
                     return std::expected<Directory, DatError>(std::unexpected(entry_field_error("bit_flags")));
                   }});
  cases.push_back({"slot 0 empty makes a leaf: slot 1 is not followed", [](RawArchive& raw) {
                     RawNode root = leaf({1, 2});
                     // With two entries, slots 0 to 2 would be followed if slot 0 were set. As it
                     // is zero, the whole node counts as a leaf and id 3 must not appear.
                     root.branches[1] = raw.add_node(leaf({3}));
                     raw.header().root_offset = raw.add_node(root);
                     return directory_of({entry_for(1), entry_for(2)});
                   }});
  cases.push_back({"entry count 2 follows slots 0, 1 and 2, not 3", [](RawArchive& raw) {
                     RawNode root = leaf({10, 20});
                     // A node with n entries has n + 1 children, so here slots 0 to 2 count. Slot
                     // 3 points at a perfectly readable leaf with id 103, and the missing 103 in
                     // the result shows that the slot was ignored.
                     for (std::uint32_t s = 0; s < 4; ++s) root.branches[s] = raw.add_node(leaf({100 + s}));
                     raw.header().root_offset = raw.add_node(root);
                     return directory_of({entry_for(10), entry_for(20), entry_for(100), entry_for(101), entry_for(102)});
                   }});
  cases.push_back({"a zero slot between children is skipped", [](RawArchive& raw) {
                     RawNode root = leaf({10, 20});
                     root.branches[0] = raw.add_node(leaf({100}));
                     // Slot 1 stays zero. Only a zero in slot 0 ends the search for children; a
                     // zero further on is passed over, so slot 2 is still reached.
                     root.branches[2] = raw.add_node(leaf({102}));
                     raw.header().root_offset = raw.add_node(root);
                     return directory_of({entry_for(10), entry_for(20), entry_for(100), entry_for(102)});
                   }});
  cases.push_back({"entry count 0 with a child in slot 0", [](RawArchive& raw) {
                     RawNode root;
                     // No entries still means one child, by the n + 1 rule: id 5 from slot 0 is
                     // found, while id 6 in slot 1 lies past the limit.
                     root.branches[0] = raw.add_node(leaf({5}));
                     root.branches[1] = raw.add_node(leaf({6}));
                     raw.header().root_offset = raw.add_node(root);
                     return directory_of({entry_for(5)});
                   }});
  cases.push_back({"61 entries follow all 62 slots", [](RawArchive& raw) {
                     RawNode root;
                     Directory want;
                     for (std::uint32_t i = 0; i < 61; ++i) {
                       root.entries.push_back(entry_for(1000 + i));
                       want[1000 + i] = root.entries.back();
                     }
                     for (std::uint32_t s = 0; s < 62; ++s) {
                       // Slot 0's leaf holds id 0, so this also requires that an entry with id 0
                       // is kept like any other. The result has 61 + 62 = 123 entries.
                       root.branches[s] = raw.add_node(leaf({s}));
                       want[s] = entry_for(s);
                     }
                     raw.header().root_offset = raw.add_node(root);
                     return want;
                   }});
  cases.push_back({"duplicate id in a node and its child: the child's entry stays", [](RawArchive& raw) {
                     RawNode root = leaf({7}, /*salt=*/1);
                     // The node's own entries are taken before its children are walked, so salt 2
                     // is stored after salt 1 and replaces it.
                     root.branches[0] = raw.add_node(leaf({7}, /*salt=*/2));
                     raw.header().root_offset = raw.add_node(root);
                     return directory_of({entry_for(7, 2)});
                   }});
  cases.push_back({"duplicate id in sibling subtrees: the later slot's entry stays", [](RawArchive& raw) {
                     RawNode root = leaf({50});
                     RawNode deep = leaf({8}, 3);
                     RawNode first = leaf({1});
                     first.branches[0] = raw.add_node(deep);
                     root.branches[0] = raw.add_node(first);
                     // Id 8 is met first two levels below the root with salt 3, then one level
                     // below it with salt 4. Slot order decides, not depth, so salt 4 stays.
                     root.branches[1] = raw.add_node(leaf({8}, 4));
                     raw.header().root_offset = raw.add_node(root);
                     return directory_of({entry_for(50), entry_for(1), entry_for(8, 4)});
                   }});
  cases.push_back({"duplicate id in a grandchild and a later node entry: walk order decides", [](RawArchive& raw) {
                     // Pre-order: root(9 salt 1), slot 0 -> A(9 salt 2) -> A's child (9 salt 3), slot 1 -> B.
                     RawNode a = leaf({9}, 2);
                     a.branches[0] = raw.add_node(leaf({9}, 3));
                     RawNode root = leaf({9}, 1);
                     root.branches[0] = raw.add_node(a);
                     root.branches[1] = raw.add_node(leaf({11}));
                     raw.header().root_offset = raw.add_node(root);
                     return directory_of({entry_for(9, 3), entry_for(11)});
                   }});
  cases.push_back({"nodes spread over 64-byte blocks", [](RawArchive& raw) {
                     // A node does not fit in one 64-byte block, so each one has to be put
                     // together from a chain of linked blocks. Three entries make slots 0 to 3
                     // count, which puts the second child in the last slot that is followed.
                     RawNode root = leaf({1, 2, 3});
                     root.branches[0] = raw.add_node(leaf({4, 5}));
                     root.branches[3] = raw.add_node(leaf({6}));
                     raw.header().root_offset = raw.add_node(root);
                     return directory_of({entry_for(1), entry_for(2), entry_for(3), entry_for(4), entry_for(5), entry_for(6)});
                   },
                   64});
  cases.push_back({"a child beyond the end of the archive", [](RawArchive& raw) {
                     RawNode root = leaf({1});
                     // Non-zero, so the slot counts as a child, but far past the end of this small
                     // file. The failed read must fail the whole open; the root's entry 1 is not
                     // returned as a partial directory.
                     root.branches[0] = 0x00F00000;
                     raw.header().root_offset = raw.add_node(root);
                     return std::expected<Directory, DatError>(std::unexpected(DatError(IoError::unexpected_eof())));
                   }});
  cases.push_back({"a root beyond the end of the archive", [](RawArchive& raw) {
                     raw.header().root_offset = 0x00F00000;
                     return std::expected<Directory, DatError>(std::unexpected(DatError(IoError::unexpected_eof())));
                   }});
  cases.push_back({"a node whose slot 0 is itself", [](RawArchive& raw) {
                     // The position has to exist before the node is written, because the node's
                     // own slot 0 refers to it.
                     const std::uint32_t root = raw.reserve_node();
                     RawNode node = leaf({1});
                     node.branches[0] = root;
                     raw.set_node(root, node);
                     raw.header().root_offset = root;
                     return std::expected<Directory, DatError>(std::unexpected(corruption(
                         "directory node at offset " + std::to_string(root) +
                         " is its own ancestor (a cycle in the directory tree)")));
                   }});
  cases.push_back({"a grandchild leading back to its parent", [](RawArchive& raw) {
                     const std::uint32_t a = raw.reserve_node();
                     const std::uint32_t b = raw.reserve_node();
                     RawNode root = leaf({1});
                     root.branches[0] = a;
                     RawNode na = leaf({2});
                     na.branches[1] = b;  // entry count 1: slots 0 and 1, slot 0 must be non-zero too
                     na.branches[0] = raw.add_node(leaf({3}));
                     RawNode nb = leaf({4});
                     nb.branches[0] = a;
                     raw.set_node(a, na);
                     raw.set_node(b, nb);
                     raw.header().root_offset = raw.add_node(root);
                     // The error names a, the node met a second time on the current path, and not
                     // b, whose slot leads back to it.
                     return std::expected<Directory, DatError>(std::unexpected(corruption(
                         "directory node at offset " + std::to_string(a) +
                         " is its own ancestor (a cycle in the directory tree)")));
                   }});
  cases.push_back({"one node reached from two slots is walked twice (not a cycle)", [](RawArchive& raw) {
                     const std::uint32_t shared = raw.add_node(leaf({30}));
                     RawNode root = leaf({1, 2});
                     root.branches[0] = shared;
                     // The cycle check may look only at the nodes on the path from the root. A
                     // check against every node seen so far would reject this valid tree at slot
                     // 2.
                     root.branches[2] = shared;
                     raw.header().root_offset = raw.add_node(root);
                     return directory_of({entry_for(1), entry_for(2), entry_for(30)});
                   }});
  cases.push_back({"a full root whose 62 slots share one leaf, in the smallest file that holds them", [](RawArchive& raw) {
                     // One block per node: the file is the header and the two nodes, nothing more.
                     const std::uint32_t shared = raw.add_node(leaf({5000, 5001}));
                     RawNode root;
                     Directory want = directory_of({entry_for(5000), entry_for(5001)});
                     for (std::uint32_t i = 0; i < 61; ++i) {
                       root.entries.push_back(entry_for(1000 + i));
                       want[1000 + i] = root.entries.back();
                     }
                     root.branches.fill(shared);
                     raw.header().root_offset = raw.add_node(root);
                     // The walk makes 63 node visits here, although the file has room for just two
                     // nodes. This size check keeps the case tight: a limit that counted visits
                     // instead of distinct nodes would refuse the archive.
                     EXPECT_EQ(raw.image().size(),
                               format::kHeaderOffset + format::kHeaderSize + 2 * (format::kBlockLinkSize + format::kNodeSize));
                     return want;
                   },
                   format::kBlockLinkSize + format::kNodeSize});
  cases.push_back({"a shared node walked again after a sibling: its entries win again", [](RawArchive& raw) {
                     // Walk order: root, A, B, A. Id 5 is in A and B; id 6 in A's child and in B.
                     RawNode a = leaf({5}, 1);
                     a.branches[0] = raw.add_node(leaf({6}, 1));
                     const std::uint32_t pos_a = raw.add_node(a);
                     RawNode b = leaf({5, 6}, 2);
                     b.branches[0] = raw.add_node(leaf({7}));
                     RawNode root = leaf({1, 2});
                     root.branches[0] = pos_a;
                     root.branches[1] = raw.add_node(b);
                     // Id 5 takes salt 1, then 2 from B, then 1 again, and id 6 does the same
                     // through A's child. Simply skipping a node that was already walked would
                     // leave both at salt 2, so a repeat must reapply the entries of the whole
                     // subtree.
                     root.branches[2] = pos_a;
                     raw.header().root_offset = raw.add_node(root);
                     return directory_of({entry_for(1), entry_for(2), entry_for(5, 1), entry_for(6, 1), entry_for(7)});
                   }});
  cases.push_back({"a shared node whose last walk comes before a sibling's: the sibling wins", [](RawArchive& raw) {
                     // Walk order: root, A, A, B.
                     const std::uint32_t pos_a = raw.add_node(leaf({5}, 1));
                     RawNode root = leaf({1, 2});
                     root.branches[0] = pos_a;
                     root.branches[1] = pos_a;
                     // The counterpart of the case before: id 5 goes through salts 1, 1 and 2, so
                     // repeating A must not give its entry precedence over a sibling walked later.
                     root.branches[2] = raw.add_node(leaf({5}, 2));
                     raw.header().root_offset = raw.add_node(root);
                     return directory_of({entry_for(1), entry_for(2), entry_for(5, 2)});
                   }});
  cases.push_back({"a shared node met first deep, then near the root", [](RawArchive& raw) {
                     // Walk order: root, A, S, S. S holds 9 as A does; S's entry is met last either way,
                     // and A's entry for 8 is overridden by the root's later child.
                     const std::uint32_t pos_s = raw.add_node(leaf({9}, 3));
                     RawNode a = leaf({8, 9}, 1);
                     a.branches[0] = pos_s;
                     RawNode root = leaf({1});
                     root.branches[0] = raw.add_node(a);
                     root.branches[1] = pos_s;
                     raw.header().root_offset = raw.add_node(root);
                     return directory_of({entry_for(1), entry_for(8, 1), entry_for(9, 3)});
                   }});
  return cases;
}

TEST(DirectoryWalk, FollowsTheBranchSlotRules) {
  for (const auto& c : tree_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RawArchive raw(c.block_size);
    // Must run before the archive is written, since it places the nodes and sets the root offset.
    const auto expected = c.build(raw);
    auto db = DatDatabase::open(raw.write(dir));
    // Both sides must agree on success or failure before either is unpacked; after this check, a
    // failed open means that expected holds an error too. A mismatch ends the test, so the cases
    // after it do not run.
    ASSERT_EQ(db.has_value(), expected.has_value()) << (db ? "opened" : debug_string(db.error()));
    if (!db) {
      EXPECT_EQ(db.error(), expected.error());
      continue;
    }
    const Directory got(db->files().begin(), db->files().end());
    EXPECT_EQ(got, *expected);
  }
}

// A chain of nodes, each the only child of the one above.
struct NodeChain {
  RawArchive raw;
  std::vector<std::uint32_t> positions;  // root first
};

NodeChain node_chain(std::uint32_t depth) {
  NodeChain chain;
  chain.positions.resize(depth);
  // All positions are reserved first so that every node can name the one below it while the nodes
  // are written from the top down. The depth must be at least 1, as the first position becomes the
  // root.
  for (auto& p : chain.positions) p = chain.raw.reserve_node();
  for (std::uint32_t i = 0; i < depth; ++i) {
    // Each level has its own id, from 1 to depth, so the number of files found equals the number
    // of levels walked.
    RawNode n = leaf({i + 1});
    if (i + 1 < depth) n.branches[0] = chain.positions[i + 1];
    chain.raw.set_node(chain.positions[i], n);
  }
  chain.raw.header().root_offset = chain.positions[0];
  return chain;
}

TEST(DirectoryWalk, DepthIsBoundedFarAboveRealTrees) {
  TempDir dir;
  {
    // The root counts as level 1, so a chain of exactly the maximum depth still opens. One node
    // more fails, and the error names that last node.
    auto db = DatDatabase::open(node_chain(DatDatabase::kMaxTreeDepth).raw.write(dir, "deepest.dat"));
    ASSERT_TRUE(db.has_value()) << debug_string(db.error());
    EXPECT_EQ(db->files().size(), DatDatabase::kMaxTreeDepth);
  }
  const NodeChain too_deep = node_chain(DatDatabase::kMaxTreeDepth + 1);
  auto db = DatDatabase::open(too_deep.raw.write(dir, "too-deep.dat"));
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error(), corruption("directory tree deeper than 64 levels at node offset " +
                                   std::to_string(too_deep.positions.back())));
}

// A tower: `levels` full nodes, each sending all 62 slots to the one below, the last a leaf. The
// literal walk visits the bottom node 62^(levels - 1) times.
struct Tower {
  RawArchive raw;
  std::vector<std::uint32_t> positions;  // root first
  // What opening must give, with the deepest node's entry for the id that all nodes share.
  Directory entries;
};

Tower tower(std::uint32_t levels) {
  Tower t;
  t.positions.resize(levels);
  for (auto& p : t.positions) p = t.raw.reserve_node();
  for (std::uint32_t level = 0; level < levels; ++level) {
    RawNode n;
    for (std::uint32_t i = 0; i < 61; ++i) {
      // Id 1 is in every node, each time with another salt; the others are the node's own.
      const std::uint32_t id = i == 0 ? 1 : (level + 1) * 100 + i;
      n.entries.push_back(entry_for(id, level));
      // Levels run from the top down, so id 1 is overwritten at each one and ends with the bottom
      // node's salt, as in the literal walk.
      t.entries[id] = n.entries.back();
    }
    if (level + 1 < levels) n.branches.fill(t.positions[level + 1]);
    t.raw.set_node(t.positions[level], n);
  }
  t.raw.header().root_offset = t.positions[0];
  return t;
}

TEST(DirectoryWalk, SharedNodesAreReadOnceAndGiveTheLiteralWalksEntries) {
  TempDir dir;
  // 62^63 paths through 64 nodes. Each id is the one its node gives; id 1 comes from the bottom
  // node, which every path ends in.
  const Tower deepest = tower(DatDatabase::kMaxTreeDepth);
  // This can finish only if the result of a shared subtree is reused; visiting every path would
  // never end.
  auto db = DatDatabase::open(deepest.raw.write(dir, "tower.dat"));
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());
  EXPECT_EQ(Directory(db->files().begin(), db->files().end()), deepest.entries);
  // The bottom node is level 63 counted from 0, and its salt is expected in the version field.
  EXPECT_EQ(db->files().at(1).version, DatDatabase::kMaxTreeDepth - 1);

  // One level more: the literal walk fails on its first path to the bottom node.
  const Tower too_deep = tower(DatDatabase::kMaxTreeDepth + 1);
  db = DatDatabase::open(too_deep.raw.write(dir, "tower-too-deep.dat"));
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error(), corruption("directory tree deeper than 64 levels at node offset " +
                                   std::to_string(too_deep.positions.back())));
}

TEST(DirectoryWalk, ASharedSubtreeThatFitsFirstFailsDeeperWhereTheLiteralWalkFails) {
  // The root's slot 0 holds a chain of 10 nodes D1..D10 (levels 2 to 11); slot 1 a chain of 55
  // nodes L1..L55 (levels 2 to 56), whose last one leads to D1 again, at level 57: D9 would be at
  // level 65.
  TempDir dir;
  RawArchive raw;
  std::vector<std::uint32_t> d(10), l(55);
  for (auto& p : d) p = raw.reserve_node();
  for (auto& p : l) p = raw.reserve_node();
  for (std::size_t i = 0; i < d.size(); ++i) {
    // The ids are 100 to 109 here and 200 to 254 in the long chain, so no duplicates play a part
    // in this test.
    RawNode n = leaf({static_cast<std::uint32_t>(100 + i)});
    if (i + 1 < d.size()) n.branches[0] = d[i + 1];
    raw.set_node(d[i], n);
  }
  for (std::size_t i = 0; i < l.size(); ++i) {
    RawNode n = leaf({static_cast<std::uint32_t>(200 + i)});
    // The last node of the long chain leads into the short one. That is sharing and not a cycle,
    // because no D node leads back to an L node.
    n.branches[0] = i + 1 < l.size() ? l[i + 1] : d[0];
    raw.set_node(l[i], n);
  }
  RawNode root = leaf({1});
  root.branches[0] = d[0];
  root.branches[1] = l[0];
  raw.header().root_offset = raw.add_node(root);
  auto db = DatDatabase::open(raw.write(dir));
  ASSERT_FALSE(db.has_value());
  // D1 is at level 57 on this second path, so d[8], which is D9, is at 57 + 8 = 65, the first
  // level past the limit. Having walked D1 successfully at level 2 proves nothing here: a reused
  // subtree has to be checked again with its height at the new level, and the error must still
  // name the node where the literal walk stops.
  EXPECT_EQ(db.error(), corruption("directory tree deeper than 64 levels at node offset " + std::to_string(d[8])));
}

TEST(DirectoryWalk, MoreDistinctNodesThanTheArchiveCanHoldFail) {
  // 62 one-block leaves that all continue into one shared tail chain: 63 distinct nodes in a file
  // with room for 4 nodes of their own bytes.
  constexpr std::uint32_t kBlock = 64;
  constexpr std::uint32_t kPayload = kBlock - format::kBlockLinkSize;
  TempDir dir;
  RawArchive raw(kBlock);
  const Bytes leaf_data = testing::node_data(leaf({42}));
  // The leaf's bytes are split after the first block's payload. Everything behind that point is
  // stored once, and each head block supplies its own copy of the beginning.
  const std::span<const std::byte> tail_data = std::span(leaf_data).subspan(kPayload);
  const std::uint32_t tail = raw.add(tail_data);
  std::array<std::uint32_t, format::kBranchSlots> heads{};
  for (auto& h : heads) {
    h = raw.reserve(kPayload);
    // Each head links to the same tail, so all 62 read back as complete leaves with id 42, at 62
    // different offsets. Only the blocks are shared, so remembering nodes by offset does not
    // reduce the work.
    raw.put_block(h, tail, std::span(leaf_data).first(kPayload));
  }
  RawNode root;
  // 61 entries are needed for the walk to follow all 62 slots.
  for (std::uint32_t i = 0; i < 61; ++i) root.entries.push_back(entry_for(1000 + i));
  root.branches = heads;
  raw.header().root_offset = raw.add_node(root);
  const Bytes image = raw.image();
  // Pins the limit that the expected error below is built on: whole nodes that fit in the file
  // size. If block or node sizes change, the 4 in the message and the index into heads have to
  // change with it.
  ASSERT_EQ(image.size() / format::kNodeSize, 4u);
  auto db = testing::open_image(dir, image);
  ASSERT_FALSE(db.has_value());
  // The root and heads[0] to heads[2] use up the 4 nodes allowed, so heads[3] is the fifth
  // distinct node and the one reported.
  EXPECT_EQ(db.error(), corruption("directory walk reached node offset " + std::to_string(heads[3]) +
                                   " after 4 nodes, more than an archive of " + std::to_string(image.size()) +
                                   " bytes can hold"));
}

TEST(DatFileEntryReader, ShortFieldsNameTheFieldAndRewind) {
  // Six different values, so two fields read in the wrong order would show up in the full read at
  // the end.
  const Bytes full = testing::LeBytes().u32(1).u32(2).u32(3).u32(4).u32(5).u32(6).take();
  // Listed in the order they are stored; the index times 4 is the field's byte offset within the
  // entry.
  const char* const fields[] = {"bit_flags", "id", "offset", "size", "timestamp", "version"};
  // Cut the entry inside each field in turn; the cursor starts 8 bytes into the buffer.
  for (std::size_t field = 0; field < 6; ++field) {
    // With 0 extra bytes the field is missing altogether, with 3 it lacks its last byte. For
    // offset, field 2, and 3 extra bytes, the buffer holds 8 + 11 = 19 bytes.
    for (std::size_t extra : {0u, 3u}) {
      SCOPED_TRACE(std::string(fields[field]) + " +" + std::to_string(extra));
      Bytes data(8, std::byte{0});
      data.insert(data.end(), full.begin(), full.begin() + static_cast<std::ptrdiff_t>(4 * field + extra));
      Cursor cursor(data);
      cursor.skip(8);
      const auto got = read_dat_file_entry(cursor);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(DatError(got.error()), entry_field_error(fields[field]));
      // A failed read puts the cursor back at the start of the entry, even when earlier fields
      // were read successfully. Starting at 8 tells this apart from a reset to the start of the
      // buffer.
      EXPECT_EQ(cursor.position(), 8u);
    }
  }
  Cursor cursor(full);
  const auto got = read_dat_file_entry(cursor);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (DatFileEntry{1, 2, 3, 4, 5, 6}));
  // A successful read consumes exactly the six 4-byte fields, which leaves the cursor at the next
  // entry.
  EXPECT_EQ(cursor.position(), 24u);
}

}  // namespace
}  // namespace fenwhistle_dat
