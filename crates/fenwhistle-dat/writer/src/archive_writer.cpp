// Builds portal archives: zero filler up to byte 320, the header, then the data area of fixed-size
// blocks holding every directory node and every stored file as a block chain.

#include "fenwhistle_dat/writer/archive_writer.hpp"


#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/debug_quote.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/io_error.hpp"
#include "fenwhistle_dat/writer/output_file.hpp"
#include "fenwhistle_dat/writer/splitmix64.hpp"
#include "archive_layout.hpp"
#include "block_chain.hpp"
#include "directory_node.hpp"
#include "propagate.hpp"

namespace fenwhistle_dat {
namespace {

/// The data area starts right after the header.
constexpr std::uint64_t kDataStart = format::kHeaderOffset + format::kHeaderSize;
/// Block positions and the header's file_size are 32-bit.
constexpr std::uint64_t kMaxArchiveSize = 0xFFFFFFFF;

/// A directory node: its entries (indices into the sorted files) and its children (node indices).
struct Node {
  std::vector<std::size_t> entries;
  std::vector<std::size_t> children;
};

/// Lays sorted entries out as a B-tree with at most `per_node` entries per node: a node of n entries
/// has n + 1 children, and entries are in id order across the tree (child 0, entry 0, child 1, ...).
/// Nodes are numbered in the reader's walk order, the root first.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::uint64_t per_node) : per_node_(per_node) {}

  std::vector<Node> build(std::size_t count) {
    nodes_.clear();
    add(0, count);
    return std::move(nodes_);
  }

 private:
  // Entries a tree of `height` levels holds at most: (per_node + 1)^height - 1, saturating.
  [[nodiscard]] std::uint64_t capacity(unsigned height) const {
    std::uint64_t c = 1;
    for (unsigned i = 0; i < height; ++i) {
      if (c > (UINT64_MAX / 2) / (per_node_ + 1)) return UINT64_MAX / 2;
      c *= per_node_ + 1;
    }
    return c - 1;
  }

  std::size_t add(std::size_t lo, std::size_t hi) {
    const std::size_t self = nodes_.size();
    nodes_.emplace_back();
    const std::uint64_t m = hi - lo;
    if (m <= per_node_) {
      for (std::size_t i = lo; i < hi; ++i) nodes_[self].entries.push_back(i);
      return self;
    }
    unsigned height = 2;
    while (capacity(height) < m) ++height;
    const std::uint64_t child_capacity = capacity(height - 1);
    // Fewest children whose subtrees, with the entries between them, hold all m entries.
    const std::uint64_t child_count = (m + 1 + child_capacity) / (child_capacity + 1);
    const std::uint64_t below = m - (child_count - 1);
    const std::uint64_t base = below / child_count;
    const std::uint64_t extra = below % child_count;
    std::size_t at = lo;
    for (std::uint64_t c = 0; c < child_count; ++c) {
      const std::size_t size = static_cast<std::size_t>(base + (c < extra ? 1 : 0));
      const std::size_t child = add(at, at + size);
      nodes_[self].children.push_back(child);
      at += size;
      if (c + 1 < child_count) nodes_[self].entries.push_back(at++);
    }
    return self;
  }

  std::uint64_t per_node_;
  std::vector<Node> nodes_;
};

DatError invalid_input(std::string message) {
  return DatError(IoError::custom(IoErrorKind::InvalidInput, std::move(message)));
}

std::vector<ArchiveFileView> views_of(std::span<const ArchiveFile> files) {
  std::vector<ArchiveFileView> views;
  views.reserve(files.size());
  for (const ArchiveFile& f : files) views.push_back(ArchiveFileView{f.id, f.data, f.compress, f.properties});
  return views;
}

}  // namespace

std::expected<Bytes, DatError> build_archive(std::span<const ArchiveFile> files, const ArchiveOptions& options) {
  return build_archive(views_of(files), options);
}

namespace {

/// What the options ask for that no archive can have; nothing when they are sound.
std::optional<DatError> options_problem(const ArchiveOptions& options) {
  if (options.block_size <= format::kBlockLinkSize) {
    return invalid_input("block size " + std::to_string(options.block_size) +
                         " is too small: a block must be larger than its 4-byte link");
  }
  if (options.entries_per_node == 0 || options.entries_per_node > format::kMaxEntriesPerNode) {
    return invalid_input("entries per node must be 1 to 61, not " + std::to_string(options.entries_per_node));
  }
  return std::nullopt;
}

/// Each file's stored bytes: the data itself, or its LRS form (held in `compressed`).
std::expected<std::vector<std::span<const std::byte>>, DatError> stored_bytes(std::span<const ArchiveFileView> files,
                                                                              std::vector<Bytes>& compressed) {
  compressed.assign(files.size(), Bytes{});
  std::vector<std::span<const std::byte>> stored(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].data.size() > kMaxArchiveSize) {
      return std::unexpected(DatError(dat_error::Other{"file " + std::to_string(files[i].id) +
                                                       " does not fit a 4 GiB archive"}));
    }
    if (files[i].compress) {
      compressed[i] = compress_lrs(files[i].data);
      stored[i] = compressed[i];
    } else {
      stored[i] = files[i].data;
    }
  }
  return stored;
}

/// The archive image being laid out: the k-th block allocated goes to its slot (in order, or
/// shuffled for BlockPlacement::Scattered), and chains are stored block by block from a cursor.
class BlockLayout {
 public:
  BlockLayout(std::uint32_t block_size, std::uint64_t total_blocks, BlockPlacement placement)
      : block_size_(block_size),
        payload_(detail::block_payload(block_size)),
        slot_(total_blocks),
        image_(kDataStart + total_blocks * block_size, std::byte{0}) {
    std::iota(slot_.begin(), slot_.end(), std::uint32_t{0});
    if (placement == BlockPlacement::Scattered && total_blocks > 1) {
      SplitMix64 rng(0x5EEDF00DULL ^ total_blocks);
      for (std::uint64_t i = total_blocks - 1; i > 0; --i) std::swap(slot_[i], slot_[rng.next() % (i + 1)]);
    }
  }

  /// Where the k-th allocated block lies in the archive.
  [[nodiscard]] std::uint32_t position(std::uint64_t k) const {
    return static_cast<std::uint32_t>(kDataStart + std::uint64_t{slot_[k]} * block_size_);
  }

  /// The next chain is stored from the k-th allocated block on.
  void allocate_from(std::uint64_t k) { next_block_ = k; }

  /// Stores `data` as a chain of fresh blocks; returns its first position (0 for no data).
  std::uint32_t store(std::span<const std::byte> data) {
    if (data.empty()) return 0;
    const std::uint64_t first = next_block_;
    const std::uint64_t count = detail::blocks_for(payload_, data.size());
    for (std::uint64_t b = 0; b < count; ++b) {
      const std::uint64_t at = position(first + b);
      detail::store_u32(image_.data() + at, b + 1 < count ? position(first + b + 1) : 0);
      const std::size_t from = static_cast<std::size_t>(b * payload_);
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(payload_, data.size() - from));
      std::memcpy(image_.data() + at + format::kBlockLinkSize, data.data() + from, n);
    }
    next_block_ += count;
    return position(first);
  }

  [[nodiscard]] Bytes& image() { return image_; }

 private:
  std::uint32_t block_size_;
  std::uint64_t payload_;
  std::vector<std::uint32_t> slot_;
  Bytes image_;
  std::uint64_t next_block_ = 0;
};

/// Stores every file's chain in id order (`order`) and returns their entries in that order.
std::vector<DatFileEntry> store_files(std::span<const ArchiveFileView> files, const std::vector<std::size_t>& order,
                                      const std::vector<std::span<const std::byte>>& stored, BlockLayout& layout) {
  std::vector<DatFileEntry> entries(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const ArchiveFileView& f = files[order[k]];
    DatFileEntry& e = entries[k];
    copy_entry_fields(EntryFieldRole::Property, f.properties, e);
    e.bit_flags = (e.bit_flags & ~format::kCompressedFlag) | (f.compress ? format::kCompressedFlag : 0);
    e.id = f.id;
    e.size = static_cast<std::uint32_t>(stored[order[k]].size());
    e.offset = layout.store(stored[order[k]]);
  }
  return entries;
}

/// Stores every node's chain, root first, with its children's positions and its entries.
void store_nodes(const std::vector<Node>& nodes, const std::vector<std::uint32_t>& node_position,
                 const std::vector<DatFileEntry>& entries, BlockLayout& layout) {
  Bytes node(format::kNodeSize, std::byte{0});
  std::vector<std::uint32_t> children;
  std::vector<DatFileEntry> node_entries;
  for (const Node& n : nodes) {
    children.clear();
    for (std::size_t c : n.children) children.push_back(node_position[c]);
    node_entries.clear();
    for (std::size_t k : n.entries) node_entries.push_back(entries[k]);
    detail::store_directory_node(std::span(node).first<format::kNodeSize>(), children, node_entries);
    layout.store(node);
  }
}

}  // namespace

std::expected<Bytes, DatError> build_archive(std::span<const ArchiveFileView> files, const ArchiveOptions& options) {
  if (auto problem = options_problem(options)) return std::unexpected(std::move(*problem));
  const std::uint32_t block_size = options.block_size;
  const std::uint64_t payload = detail::block_payload(block_size);
  std::vector<Bytes> compressed;
  FENWHISTLE_TRY(stored, stored_bytes(files, compressed));

  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return files[a].id < files[b].id; });
  const std::vector<Node> nodes = TreeBuilder(options.entries_per_node).build(order.size());

  // Chains in block order: every node (root first), then every file in id order.
  const std::uint64_t node_blocks = detail::blocks_for(payload, format::kNodeSize);
  std::uint64_t total_blocks = node_blocks * nodes.size();
  for (std::size_t f : order) total_blocks += detail::blocks_for(payload, stored[f].size());
  if (total_blocks > (kMaxArchiveSize - kDataStart) / block_size) {
    return std::unexpected(DatError(dat_error::Other{
        "the archive would need " + std::to_string(total_blocks) + " blocks of " + std::to_string(block_size) +
        " bytes, more than the 4 GiB that 32-bit positions reach"}));
  }
  BlockLayout layout(block_size, total_blocks, options.placement);

  // Node chains come first, so each node's and file's position is known before any node is written.
  std::vector<std::uint32_t> node_position(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) node_position[i] = layout.position(i * node_blocks);
  layout.allocate_from(node_blocks * nodes.size());
  const std::vector<DatFileEntry> entries = store_files(files, order, stored, layout);
  layout.allocate_from(0);
  store_nodes(nodes, node_position, entries, layout);

  DatHeader header = options.header_template;
  header.block_size = block_size;
  header.root_offset = node_position[0];
  header.file_size = static_cast<std::uint32_t>(kDataStart + total_blocks * block_size);
  detail::store_dat_header(std::span(layout.image()).subspan<format::kHeaderOffset, format::kHeaderSize>(), header);
  return std::move(layout.image());
}

std::expected<void, DatError> write_archive(const std::filesystem::path& path, std::span<const ArchiveFile> files,
                                            const ArchiveOptions& options) {
  return write_archive(path, views_of(files), options);
}

std::expected<void, DatError> write_archive(const std::filesystem::path& path, std::span<const ArchiveFileView> files,
                                            const ArchiveOptions& options) {
  FENWHISTLE_TRY(image, build_archive(files, options));
  auto written = write_file(path, image, options.overwrite ? ExistingFile::Replace : ExistingFile::Refuse);
  if (written) return {};
  WriteFileError& failure = written.error();
  if (failure.step == WriteFileError::Step::Write) return std::unexpected(DatError(std::move(failure.error)));
  return std::unexpected(DatError(dat_error::PathError{std::move(failure.path), std::move(failure.error)}));
}

namespace {

/// The I/O error a writer's DatError carries, if it carries one.
const IoError* io_error_of(const DatError& error) {
  if (const auto* path = error.get_if<dat_error::PathError>()) return &path->source;
  if (const auto* io = error.get_if<dat_error::Io>()) return &io->error;
  return nullptr;
}

}  // namespace

bool refused_existing(const DatError& error) {
  const IoError* io = io_error_of(error);
  return io != nullptr && io->kind == IoErrorKind::AlreadyExists;
}

std::string write_error_message(const DatError& error, const std::filesystem::path& path) {
  if (refused_existing(error)) return debug_quote_path(path) + " already exists";
  std::string reason;
  if (const IoError* io = io_error_of(error)) {
    reason = io->message;
  } else if (const auto* other = error.get_if<dat_error::Other>()) {
    reason = other->text;
  } else {
    reason = error_message(error, path);
  }
  return "cannot write " + debug_quote_path(path) + ": " + reason;
}

}  // namespace fenwhistle_dat
