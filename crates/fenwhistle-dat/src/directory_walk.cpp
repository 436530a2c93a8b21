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
namespace {

/// The two passes of the walk over the tree under one root node: check() reads each distinct node
/// once and fails where the literal walk fails; place() then keeps, for each id, the entry the
/// literal walk keeps.
class DirectoryWalk {
 public:
  DirectoryWalk(ChainReader& reader, std::uint32_t block_size, std::uint64_t archive_length, std::uint32_t max_depth)
      : reader_(reader),
        block_size_(block_size),
        archive_length_(archive_length),
        max_depth_(max_depth),
        max_nodes_(std::max<std::uint64_t>(archive_length / format::kNodeSize, 1)) {
    path_.reserve(8);
  }

  /// First pass: the literal walk's errors, in its order, with each distinct node read once.
  std::expected<void, DatError> check(std::uint32_t root);
  /// Second pass: puts into `files` the entry the literal walk leaves for each id.
  void place(std::unordered_map<std::uint32_t, DatFileEntry>& files);
  /// Where the nodes' blocks lie, unsorted.
  [[nodiscard]] std::vector<ByteRange> take_node_blocks() && { return std::move(node_blocks_); }

 private:
  /// Reads the node at `offset`, keeps its entries and children, and returns its index.
  std::expected<std::uint32_t, DatError> read_node(std::uint32_t offset);
  /// Keeps the entries and children of `node`, read from `offset`, as a new WalkNode.
  std::uint32_t keep_node(std::uint32_t offset, const detail::DirectoryNode& node);
  void push(std::uint32_t index);
  /// Ends the node on top of the path, all of whose children have been taken.
  void finish_top();
  /// Takes `child`, the next child of the node on top of the path.
  std::expected<void, DatError> take_child(std::uint32_t child);
  /// Places the entries of `node`, from its last, and frees what no node still to come can need.
  void place_entries(const WalkNode& node, std::unordered_map<std::uint32_t, DatFileEntry>& files);

  ChainReader& reader_;
  std::uint32_t block_size_;
  std::uint64_t archive_length_;
  std::uint32_t max_depth_;
  std::uint64_t max_nodes_;
  std::uint32_t root_index_ = 0;
  std::vector<WalkNode> nodes_;
  std::unordered_map<std::uint32_t, std::uint32_t> node_at_;  // offset -> index in nodes_
  std::vector<std::uint32_t> children_;                       // child offsets, runs per node
  EntryList entries_;
  std::vector<PathFrame> path_;
  Bytes data_buffer_;
  /// Where each node's blocks lie, so that a fetch can tell a file chain that runs into a node.
  std::vector<ByteRange> node_blocks_;
  /// Entries from here on belong to nodes already placed.
  std::size_t live_end_ = 0;
};

std::expected<std::uint32_t, DatError> DirectoryWalk::read_node(std::uint32_t offset) {
  BytesSink node_sink(data_buffer_);
  detail::ChainTracer tracer(nullptr, block_size_, archive_length_, {}, &node_blocks_);
  FENWHISTLE_TRY_VOID(reader_.read(offset, format::kNodeSize, node_sink, tracer));
  // Counted once the node is read, so that a node past the end fails as the short read it is.
  if (nodes_.size() + 1 > max_nodes_) {
    return std::unexpected(corruption("directory walk reached node offset " + std::to_string(offset) + " after " +
                                      std::to_string(max_nodes_) + " nodes, more than an archive of " +
                                      std::to_string(archive_length_) + " bytes can hold"));
  }
  const detail::DirectoryNode node(std::span<const std::byte, format::kNodeSize>(data_buffer_.data(), format::kNodeSize));
  // A count above 61 fails at the first entry past the node's bytes, as any short read would.
  FENWHISTLE_TRY_VOID(node.check_entry_count());
  return keep_node(offset, node);
}

std::uint32_t DirectoryWalk::keep_node(std::uint32_t offset, const detail::DirectoryNode& node) {
  WalkNode n;
  n.offset = offset;
  n.first_entry = static_cast<std::uint32_t>(entries_.size());
  n.first_child = static_cast<std::uint32_t>(children_.size());
  const std::uint32_t stored = node.stored_entries();
  for (std::uint32_t i = 0; i < stored; ++i) entries_.push_back(node.entry(i));
  n.entry_count = stored;
  for (std::uint32_t s = 0, slots = node.child_slots(); s < slots; ++s) {
    if (const std::uint32_t child = node.child(s); child != 0) children_.push_back(child);
  }
  n.child_count = static_cast<std::uint32_t>(children_.size()) - n.first_child;
  nodes_.push_back(n);
  const auto index = static_cast<std::uint32_t>(nodes_.size() - 1);
  node_at_.emplace(offset, index);
  return index;
}

void DirectoryWalk::push(std::uint32_t index) {
  nodes_[index].on_path = true;
  path_.push_back(PathFrame{index, 0, 0});
}

void DirectoryWalk::finish_top() {
  const PathFrame& top = path_.back();
  WalkNode& node = nodes_[top.node];
  node.height = top.child_height + 1;
  node.on_path = false;
  node.done = true;
  path_.pop_back();
  if (!path_.empty()) path_.back().child_height = std::max(path_.back().child_height, node.height);
}

std::expected<void, DatError> DirectoryWalk::take_child(std::uint32_t child) {
  const auto known = node_at_.find(child);
  if (known != node_at_.end() && nodes_[known->second].on_path) {
    return std::unexpected(corruption("directory node at offset " + std::to_string(child) +
                                      " is its own ancestor (a cycle in the directory tree)"));
  }
  if (path_.size() >= max_depth_) {
    return std::unexpected(corruption("directory tree deeper than " + std::to_string(max_depth_) +
                                      " levels at node offset " + std::to_string(child)));
  }
  if (known == node_at_.end()) {
    FENWHISTLE_TRY(index, read_node(child));
    push(index);
    return {};
  }
  // Known and not on the path: walked before without error.
  const std::uint32_t height = nodes_[known->second].height;
  if (path_.size() + height <= max_depth_) {
    path_.back().child_height = std::max(path_.back().child_height, height);
  } else {
    push(known->second);
  }
  return {};
}

std::expected<void, DatError> DirectoryWalk::check(std::uint32_t root) {
  FENWHISTLE_TRY(root_index, read_node(root));
  root_index_ = root_index;
  push(root_index);
  while (!path_.empty()) {
    PathFrame& top = path_.back();
    const WalkNode& node = nodes_[top.node];
    if (top.next_child == node.child_count) {
      finish_top();
      continue;
    }
    FENWHISTLE_TRY_VOID(take_child(children_[node.first_child + top.next_child++]));
  }
  return {};
}

// Backwards through the literal walk: the first entry met for an id is the one the forward walk
// meets last. In a tree (no node shared) this meets the entries in exactly the reverse of their order
// in the list, so each chunk is freed once the pass is below it, and the list and the filling map
// never hold all the entries twice over.
void DirectoryWalk::place(std::unordered_map<std::uint32_t, DatFileEntry>& files) {
  files.reserve(entries_.size());
  std::vector<bool> placed(nodes_.size(), false);
  struct BackFrame {
    std::uint32_t node;
    std::uint32_t children_left;
  };
  std::vector<BackFrame> back;
  live_end_ = entries_.size();
  back.push_back(BackFrame{root_index_, nodes_[root_index_].child_count});
  placed[root_index_] = true;
  while (!back.empty()) {
    BackFrame& top = back.back();
    const WalkNode& node = nodes_[top.node];
    if (top.children_left > 0) {
      const auto found = node_at_.find(children_[node.first_child + --top.children_left]);
      assert(found != node_at_.end() && "the first pass read every child of a node it finished");
      const std::uint32_t child = found->second;
      if (!placed[child]) {
        placed[child] = true;
        back.push_back(BackFrame{child, nodes_[child].child_count});
      }
      continue;
    }
    place_entries(node, files);
    back.pop_back();
  }
}

void DirectoryWalk::place_entries(const WalkNode& node, std::unordered_map<std::uint32_t, DatFileEntry>& files) {
  for (std::uint32_t i = node.entry_count; i > 0; --i) {
    const DatFileEntry& e = entries_[node.first_entry + i - 1];
    files.try_emplace(e.id, e);
  }
  // Everything from live_end_ on belongs to nodes already placed, which are never met again.
  if (std::size_t{node.first_entry} + node.entry_count == live_end_) {
    live_end_ = node.first_entry;
    entries_.release_from(live_end_);
  }
}

}  // namespace

std::expected<void, DatError> DatDatabase::read_directory() {
  const std::uint32_t root = header_.root_offset;
  if (root == 0) return {};
  ChainReader reader(source_, header_.block_size, archive_length_, true);
  DirectoryWalk walk(reader, header_.block_size, archive_length_, kMaxTreeDepth);
  FENWHISTLE_TRY_VOID(walk.check(root));
  walk.place(files_);
  keep_node_ranges(std::move(walk).take_node_blocks());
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
