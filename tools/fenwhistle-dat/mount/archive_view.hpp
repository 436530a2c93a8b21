#pragma once

// An open archive seen as the folder `extract` writes: /index.json and /<type>/<id>.bin, with
// type and id in upper-case hexadecimal (2 and 8 digits). The view answers what a filesystem is
// asked (lookup by name, attributes, directory listings, reads at any offset) without knowing about
// FUSE; tree errors are errno values, ready to hand to the kernel.
//
// Nodes are numbered once: 1 the root, 2 index.json, then one per type folder in ascending type,
// then one per file in ascending id. The view reads the archive only to serve reads and to learn
// the decoded length of compressed files (the library's declared_size), each file once.
//
// A damaged file reads as damaged, never as clean bytes: the first read of a file (or the first
// after its cached walk was dropped) fetches it with a FetchReport, and a file whose fetch failed or
// met damage fails that read and every later one with EIO, whichever way it is read (whole, in
// slices, or ahead of a request). The verdict comes from the walk the read makes anyway: the whole
// read of a stored file, the walk that finds a stored file's blocks, or the decode of a compressed one.
//
// Reads need no open file: a read of any file node at any offset finds what it needs in two
// bounded caches shared by all readers, the decoded content of compressed files and the block
// positions of stored ones, and fills them when they lack it.
//
// Thread safety: every member is const and may be called from several threads at once.

#include <sys/stat.h>

#include <cerrno>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bounded_cache.hpp"
#include "fenwhistle_dat/chain_view.hpp"
#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/fetch_report.hpp"

namespace fenwhistle_dat::mount {

using NodeId = std::uint64_t;

inline constexpr NodeId kRootNode = 1;
inline constexpr NodeId kIndexNode = 2;
inline constexpr const char* kIndexName = "index.json";
/// Folders are r-x and files r-- for everyone: nothing in the view can be written.
inline constexpr mode_t kFolderMode = S_IFDIR | 0555;
inline constexpr mode_t kFileMode = S_IFREG | 0444;

/// What every node carries besides its own kind and size.
struct ViewOptions {
  uid_t uid = 0;
  gid_t gid = 0;
  /// The archive's modification time, given to every node.
  timespec mtime{};
  /// The bound in bytes of the decoded content of compressed files kept for reads.
  std::size_t cache_bytes = 256u << 20;
  /// The bound in bytes of the block positions of stored files kept for reads.
  std::size_t chain_index_bytes = 16u << 20;
};

/// Who a read is for.
enum class ReadFor : std::uint8_t {
  /// Someone asked for the bytes: a failure counts as the file's first, a compressed file decoded
  /// for it is kept in the cache.
  Request,
  /// Read-ahead, before anyone asked: a failure is left for a request to count (and log), and a
  /// compressed file decoded for it is not kept (the kernel keeps what is pushed).
  Readahead,
};

/// One name in a folder.
struct FolderEntry {
  std::string name;
  NodeId node = 0;
  bool folder = false;
};

/// Why a read failed: EIO when file `id` cannot be read or is damaged (`error` says why: the
/// fetch's own error, or Damaged with what the fetch met), or EISDIR / ENOENT when the node is a
/// folder or no node at all.
struct ReadFailure {
  int error_number = EIO;
  std::uint32_t id = 0;
  DatError error = dat_error::Other{};
  /// True for the first EIO of this file in the view's life (the one worth logging).
  bool first = false;
};

class ArchiveView {
 public:
  /// Makes the text of /index.json, called once, when the file is first looked at.
  using IndexSource = std::function<std::string()>;

  /// The view of `db` (which must outlive it); `index_source()` is served as /index.json. Sorting
  /// the directory waits for prepare() or the first question, so that a mount is up at once.
  ArchiveView(const DatDatabase& db, IndexSource index_source, ViewOptions options);

  /// Sorts the directory into the tree now, instead of at the first question.
  void prepare() const { static_cast<void>(tree()); }
  ArchiveView(const ArchiveView&) = delete;
  ArchiveView& operator=(const ArchiveView&) = delete;

  /// The node called `name` in folder `parent`: ENOENT when there is none, ENOTDIR when `parent` is
  /// a file (or no node at all).
  [[nodiscard]] std::expected<NodeId, int> lookup(NodeId parent, std::string_view name) const;

  /// The node's attributes (type and mode, size, links, owner, times); ENOENT for no such node.
  /// A file's size is the number of bytes its reads return: the stored size, or the length a
  /// compressed file declares (DatDatabase::declared_size); when even that cannot be read, the stored
  /// size (its reads then fail).
  [[nodiscard]] std::expected<struct stat, int> attributes(NodeId node) const;

  /// The number of names in folder `node` (ENOTDIR for a file, ENOENT for no node).
  [[nodiscard]] std::expected<std::size_t, int> folder_size(NodeId node) const;
  /// The `index`th name of folder `node` in listing order (index < folder_size(node)).
  [[nodiscard]] FolderEntry folder_entry(NodeId node, std::size_t index) const;

  /// Fills the front of `out` with the bytes of file `node` from `pos`; returns how many (fewer
  /// than out.size() only at the end of the file, 0 from the end on). A compressed file is decoded
  /// whole by the first read that does not find it in the cache (see ReadFor for read-ahead). Every
  /// read of a damaged file fails with EIO, the same error each time.
  [[nodiscard]] std::expected<std::size_t, ReadFailure> read(NodeId node, std::uint64_t pos, std::span<std::byte> out,
                                                             ReadFor purpose = ReadFor::Request) const;

  /// How many file nodes follow file `node` in its folder, at most `count`: they are node + 1 on.
  /// 0 for a folder, index.json or no node.
  [[nodiscard]] std::size_t files_after(NodeId node, std::size_t count) const;

  /// The file id of node `node`, when it is a file of the archive.
  [[nodiscard]] std::optional<std::uint32_t> file_id(NodeId node) const;
  /// The node of file `id`, when the archive holds it.
  [[nodiscard]] std::optional<NodeId> file_node(std::uint32_t id) const;

  /// The archive file's length in bytes when it was opened.
  [[nodiscard]] std::uint64_t archive_bytes() const { return db_.archive_length(); }
  /// How many files the archive holds (index.json and the folders aside).
  [[nodiscard]] std::size_t file_count() const { return db_.files().size(); }

  [[nodiscard]] const BoundedCache<Bytes>& decoded_cache() const { return decoded_; }
  [[nodiscard]] const BoundedCache<ChainView>& chain_cache() const { return chains_; }

 private:
  /// What the view learns about one file while serving it.
  struct FileState {
    /// The decoded length of a compressed file once read; kUnknownSize before.
    std::atomic<std::uint64_t> size{kUnknownSize};
    /// Set once a fetch of this file failed or met damage; its error is then in damage_.
    std::atomic<bool> damaged{false};
    /// Set by the first failure of this file that a request met (the one logged).
    std::atomic<bool> failed{false};
  };
  static constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

  struct TypeFolder {
    std::uint32_t type = 0;
    std::size_t first = 0;  // range of ids_ holding this type
    std::size_t end = 0;
  };

  /// The files in id order and the type folders, made by the first call (see prepare()).
  struct Tree {
    std::vector<std::uint32_t> ids;                // ascending
    std::vector<const DatFileEntry*> entries;      // the entry of each of ids (db_ does not change)
    std::vector<TypeFolder> types;                 // ascending
    std::unique_ptr<FileState[]> states;
  };
  [[nodiscard]] const Tree& tree() const {
    std::call_once(tree_built_, [this] { build_tree(); });
    return tree_;
  }
  void build_tree() const;

  [[nodiscard]] NodeId first_file_node() const { return 3 + tree().types.size(); }
  [[nodiscard]] bool is_folder(NodeId node) const { return node == kRootNode || (node >= 3 && node < first_file_node()); }
  [[nodiscard]] std::size_t file_index(NodeId node) const { return node - first_file_node(); }
  [[nodiscard]] std::uint64_t file_size(std::size_t index) const;
  [[nodiscard]] ReadFailure fail(std::size_t index, DatError error, ReadFor purpose) const;
  /// The error every read of file `index` fails with, once a fetch found it damaged.
  [[nodiscard]] std::optional<DatError> known_damage(std::size_t index) const;
  /// The verdict of a fetch of file `index` that returned `fetched` and filled `report`: nothing for
  /// a sound file, else the error its reads fail with from now on (kept in the file's state).
  [[nodiscard]] std::optional<DatError> judge(std::size_t index, const std::expected<void, DatError>& fetched,
                                              const FetchReport& report) const;
  /// The decoded content of compressed file `index`, from the cache or decoded (into it for a
  /// request).
  [[nodiscard]] std::expected<BoundedCache<Bytes>::Value, DatError> decoded(std::size_t index, ReadFor purpose) const;
  /// The block positions of stored file `index`, from the cache or found and kept.
  [[nodiscard]] std::expected<BoundedCache<ChainView>::Value, DatError> chain(std::size_t index) const;

  /// The text of /index.json, made on first use.
  [[nodiscard]] const std::string& index_text() const;

  const DatDatabase& db_;
  IndexSource index_source_;
  mutable std::once_flag index_made_;
  mutable std::string index_text_;
  ViewOptions options_;
  mutable std::once_flag tree_built_;
  mutable Tree tree_;
  mutable BoundedCache<Bytes> decoded_;
  mutable BoundedCache<ChainView> chains_;
  /// The error of each file found damaged, by file index (damage is rare: a map, not a slot per file).
  mutable std::mutex damage_mutex_;
  mutable std::unordered_map<std::size_t, DatError> damage_;
};

}  // namespace fenwhistle_dat::mount
