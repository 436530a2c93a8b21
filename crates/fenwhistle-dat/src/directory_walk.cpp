// The directory walk that opening runs: every entry of the tree under the header's root node, with
// the result of a literal depth-first walk and each distinct node read once.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/format.hpp"
#include "block_chain.hpp"
#include "chain_sinks.hpp"
#include "directory_node.hpp"
#include "propagate.hpp"

namespace fenwhistle_dat {
namespace {

using detail::BytesSink;
using detail::ChainReader;

DatError corruption(std::string text) { return DatError(dat_error::Corruption{std::move(text)}); }

/// A directory node as read, once, by the walk: its entries (a run of the walk's entry list) and its
/// non-zero child slots (a run of the child list), in slot order.
struct WalkNode {
  std::uint32_t offset = 0;
  std::uint32_t first_entry = 0;
  std::uint32_t entry_count = 0;
  std::uint32_t first_child = 0;
  std::uint32_t child_count = 0;
  /// Levels of the subtree under this node, the node included; known once the node is done.
  std::uint32_t height = 0;
  bool on_path = false;
  bool done = false;
};

/// A node on the walk's path from the root: the next of its children to take, and the greatest
/// height among the children taken so far.
struct PathFrame {
  std::uint32_t node = 0;
  std::uint32_t next_child = 0;
  std::uint32_t child_height = 0;
};

/// Entries kept in chunks, so that the list grows without ever copying what it already holds.
class EntryList {
 public:
  void push_back(const DatFileEntry& entry) {
    if (size_ % kChunkEntries == 0) {
      chunks_.emplace_back();
      chunks_.back().reserve(kChunkEntries);
    }
    chunks_.back().push_back(entry);
    ++size_;
  }
  [[nodiscard]] const DatFileEntry& operator[](std::size_t i) const { return chunks_[i / kChunkEntries][i % kChunkEntries]; }
  [[nodiscard]] std::size_t size() const { return size_; }
  /// Frees the chunks that hold only entries at `end` or later; the entries before `end` stay.
  void release_from(std::size_t end) {
    while (!chunks_.empty() && (chunks_.size() - 1) * kChunkEntries >= end) chunks_.pop_back();
  }

 private:
  static constexpr std::size_t kChunkEntries = 4096;
  std::vector<std::vector<DatFileEntry>> chunks_;
  std::size_t size_ = 0;
};

}  // namespace

// The walk is depth first and pre-order: a node's entries are taken before its children, children
// in slot order, each subtree whole before the next slot; for an id met twice the later entry wins.
// A node reached through several slots is walked again each time, and the result is the one that
// literal walk gives, but each distinct node is read and kept once:
//  - Walking a subtree a second time inserts the same entries in the same order again, so the entry
//    that stays for an id is the one met last. The first pass reads the distinct nodes and checks
//    for errors; the second goes backwards (children from the last slot, then the node's own
//    entries from the last) keeping the first entry it meets for each id, and skips a node it has
//    already gone through, whose every id it has then already placed.
//  - A node that was walked once without error is walked again without error, so the first pass
//    steps over it, unless it now sits so deep that its subtree would pass kMaxTreeDepth levels:
//    then it descends into it again to fail at the node where the literal walk fails.
// The cost is one read per distinct node, whatever the number of paths to it. The walk ends with
// Corruption on
//  - a child that is already on the path (a cycle, which would otherwise never end);
//  - a node more than kMaxTreeDepth levels down;
//  - more distinct nodes than the archive could hold (length / 1716: every node needs 1716 bytes
//    of its own), so that neither the reads nor the entries kept outgrow the archive.
std::expected<void, DatError> DatDatabase::read_directory() {
  const std::uint32_t root = header_.root_offset;
  if (root == 0) return {};

  const std::uint64_t max_nodes = std::max<std::uint64_t>(archive_length_ / format::kNodeSize, 1);
  std::vector<WalkNode> nodes;
  std::unordered_map<std::uint32_t, std::uint32_t> node_at;  // offset -> index in nodes
  std::vector<std::uint32_t> children;                       // child offsets, runs per node
  EntryList entries;
  std::vector<PathFrame> path;
  path.reserve(8);
  Bytes data_buffer;
  ChainReader reader(source_, header_.block_size, archive_length_, true);

  // Reads the node at `offset`, keeps its entries and children, and returns its index.
  // Where each node's blocks lie, so that a fetch can tell a file chain that runs into a node.
  std::vector<ByteRange> node_blocks;
  auto read_node = [&](std::uint32_t offset) -> std::expected<std::uint32_t, DatError> {
    BytesSink node_sink(data_buffer);
    detail::ChainTracer tracer(nullptr, header_.block_size, archive_length_, {}, &node_blocks);
    FENWHISTLE_TRY_VOID(reader.read(offset, format::kNodeSize, node_sink, tracer));
    // Counted once the node is read, so that a node past the end fails as the short read it is.
    if (nodes.size() + 1 > max_nodes) {
      return std::unexpected(corruption("directory walk reached node offset " + std::to_string(offset) +
                                        " after " + std::to_string(max_nodes) +
                                        " nodes, more than an archive of " + std::to_string(archive_length_) +
                                        " bytes can hold"));
    }
    const detail::DirectoryNode node(std::span<const std::byte, format::kNodeSize>(data_buffer.data(), format::kNodeSize));
    WalkNode n;
    n.offset = offset;
    n.first_entry = static_cast<std::uint32_t>(entries.size());
    n.first_child = static_cast<std::uint32_t>(children.size());
    // A count above 61 fails at the first entry past the node's bytes, as any short read would.
    FENWHISTLE_TRY_VOID(node.check_entry_count());
    const std::uint32_t stored = node.stored_entries();
    for (std::uint32_t i = 0; i < stored; ++i) entries.push_back(node.entry(i));
    n.entry_count = stored;
    for (std::uint32_t s = 0, slots = node.child_slots(); s < slots; ++s) {
      if (const std::uint32_t child = node.child(s); child != 0) children.push_back(child);
    }
    n.child_count = static_cast<std::uint32_t>(children.size()) - n.first_child;
    nodes.push_back(n);
    node_at.emplace(offset, static_cast<std::uint32_t>(nodes.size() - 1));
    return static_cast<std::uint32_t>(nodes.size() - 1);
  };
  auto push = [&](std::uint32_t index) {
    nodes[index].on_path = true;
    path.push_back(PathFrame{index, 0, 0});
  };

  // First pass: the literal walk's errors, in its order, with each distinct node read once.
  FENWHISTLE_TRY(root_index, read_node(root));
  push(root_index);
  while (!path.empty()) {
    PathFrame& top = path.back();
    WalkNode& node = nodes[top.node];
    if (top.next_child == node.child_count) {
      node.height = top.child_height + 1;
      node.on_path = false;
      node.done = true;
      path.pop_back();
      if (!path.empty()) path.back().child_height = std::max(path.back().child_height, node.height);
      continue;
    }
    const std::uint32_t child = children[node.first_child + top.next_child++];
    const auto known = node_at.find(child);
    if (known != node_at.end() && nodes[known->second].on_path) {
      return std::unexpected(corruption("directory node at offset " + std::to_string(child) +
                                        " is its own ancestor (a cycle in the directory tree)"));
    }
    if (path.size() >= kMaxTreeDepth) {
      return std::unexpected(corruption("directory tree deeper than " + std::to_string(kMaxTreeDepth) +
                                        " levels at node offset " + std::to_string(child)));
    }
    if (known == node_at.end()) {
      FENWHISTLE_TRY(index, read_node(child));
      push(index);
      continue;
    }
    // Known and not on the path: walked before without error.
    const std::uint32_t height = nodes[known->second].height;
    if (path.size() + height <= kMaxTreeDepth) {
      top.child_height = std::max(top.child_height, height);
    } else {
      push(known->second);
    }
  }

  // Second pass, backwards through the literal walk: the first entry met for an id is the one the
  // forward walk meets last. In a tree (no node shared) this meets the entries in exactly the reverse
  // of their order in the list, so each chunk is freed once the pass is below it, and the list and
  // the filling map never hold all the entries twice over.
  files_.reserve(entries.size());
  std::vector<bool> placed(nodes.size(), false);
  struct BackFrame {
    std::uint32_t node;
    std::uint32_t children_left;
  };
  std::vector<BackFrame> back;
  std::size_t live_end = entries.size();
  back.push_back(BackFrame{root_index, nodes[root_index].child_count});
  placed[root_index] = true;
  while (!back.empty()) {
    BackFrame& top = back.back();
    const WalkNode& node = nodes[top.node];
    if (top.children_left > 0) {
      const auto found = node_at.find(children[node.first_child + --top.children_left]);
      assert(found != node_at.end() && "the first pass read every child of a node it finished");
      const std::uint32_t child = found->second;
      if (!placed[child]) {
        placed[child] = true;
        back.push_back(BackFrame{child, nodes[child].child_count});
      }
      continue;
    }
    for (std::uint32_t i = node.entry_count; i > 0; --i) {
      const DatFileEntry& e = entries[node.first_entry + i - 1];
      files_.try_emplace(e.id, e);
    }
    // Everything from live_end on belongs to nodes already placed, which are never met again.
    if (std::size_t{node.first_entry} + node.entry_count == live_end) {
      live_end = node.first_entry;
      entries.release_from(live_end);
    }
    back.pop_back();
  }
  keep_node_ranges(std::move(node_blocks));
  return {};
}

void DatDatabase::keep_node_ranges(std::vector<ByteRange> blocks) {
  std::sort(blocks.begin(), blocks.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  node_ranges_.clear();
  for (const ByteRange& block : blocks) {
    if (!node_ranges_.empty() && block.start <= node_ranges_.back().end) {
      node_ranges_.back().end = std::max(node_ranges_.back().end, block.end);
    } else {
      node_ranges_.push_back(block);
    }
  }
  node_ranges_.shrink_to_fit();
}

}  // namespace fenwhistle_dat
