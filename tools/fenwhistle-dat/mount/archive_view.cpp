#include "archive_view.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

#include "fenwhistle_dat/folder/member_path.hpp"
#include "fenwhistle_dat/format.hpp"

namespace fenwhistle_dat::mount {
namespace {

}  // namespace

ArchiveView::ArchiveView(const DatDatabase& db, IndexSource index_source, ViewOptions options)
    : db_(db),
      index_source_(std::move(index_source)),
      options_(options),
      decoded_(options.cache_bytes, [](const Bytes& b) { return b.capacity(); }),
      chains_(options.chain_index_bytes, [block_size = db.header().block_size](const ChainView& r) {
        // At most one run of contiguous blocks per block, 8 bytes each.
        const std::uint64_t payload = block_size > 4 ? block_size - 4 : 1;
        return sizeof(ChainView) + 8 * static_cast<std::size_t>(r.size() / payload + 1);
      }) {
}

void ArchiveView::build_tree() const {
  Tree& t = tree_;
  t.ids = db_.ids();
  t.entries.reserve(t.ids.size());
  for (const std::uint32_t id : t.ids) t.entries.push_back(db_.find(id));
  for (std::size_t i = 0; i < t.ids.size(); ++i) {
    const std::uint32_t type = format::file_type(t.ids[i]);
    if (t.types.empty() || t.types.back().type != type) t.types.push_back(TypeFolder{type, i, i});
    t.types.back().end = i + 1;
  }
  t.states = std::make_unique<FileState[]>(t.ids.size());
}

const std::string& ArchiveView::index_text() const {
  std::call_once(index_made_, [this] { index_text_ = index_source_(); });
  return index_text_;
}

std::expected<NodeId, int> ArchiveView::lookup(NodeId parent, std::string_view name) const {
  if (parent == kRootNode) {
    if (name == kIndexName) return kIndexNode;
    const auto type = folder::type_of_folder_name(name);
    if (!type) return std::unexpected(ENOENT);
    const auto it = std::lower_bound(tree().types.begin(), tree().types.end(), *type,
                                     [](const TypeFolder& f, std::uint32_t t) { return f.type < t; });
    if (it == tree().types.end() || it->type != *type) return std::unexpected(ENOENT);
    return NodeId{3} + static_cast<NodeId>(it - tree().types.begin());
  }
  if (!is_folder(parent)) return std::unexpected(ENOTDIR);
  const TypeFolder& folder = tree().types[parent - 3];
  const auto id = folder::id_of_file_name(name);
  if (!id || format::file_type(*id) != folder.type) return std::unexpected(ENOENT);
  const auto first = tree().ids.begin() + static_cast<std::ptrdiff_t>(folder.first);
  const auto end = tree().ids.begin() + static_cast<std::ptrdiff_t>(folder.end);
  const auto it = std::lower_bound(first, end, *id);
  if (it == end || *it != *id) return std::unexpected(ENOENT);
  return first_file_node() + static_cast<NodeId>(it - tree().ids.begin());
}

std::uint64_t ArchiveView::file_size(std::size_t index) const {
  const DatFileEntry& entry = *tree().entries[index];
  if (!entry.is_compressed()) return entry.size;
  FileState& state = tree().states[index];
  std::uint64_t size = state.size.load(std::memory_order_relaxed);
  if (size != kUnknownSize) return size;
  // A length that cannot be read leaves the stored size: never 0 standing for "unknown" (the
  // file's reads fail and say why).
  size = db_.declared_size(entry).value_or(entry.size);
  state.size.store(size, std::memory_order_relaxed);
  return size;
}

std::expected<struct stat, int> ArchiveView::attributes(NodeId node) const {
  if (node == 0 || node >= first_file_node() + tree().ids.size()) return std::unexpected(ENOENT);
  struct stat st {};
  st.st_ino = node;
  st.st_uid = options_.uid;
  st.st_gid = options_.gid;
  st.st_atim = st.st_mtim = st.st_ctim = options_.mtime;
  st.st_blksize = 4096;
  if (is_folder(node)) {
    st.st_mode = kFolderMode;
    st.st_nlink = node == kRootNode ? 2 + tree().types.size() : 2;  // ".", the parent's name, each subfolder's ".."
  } else {
    st.st_mode = kFileMode;
    st.st_nlink = 1;
    st.st_size = static_cast<off_t>(node == kIndexNode ? index_text().size() : file_size(file_index(node)));
  }
  st.st_blocks = (st.st_size + 511) / 512;
  return st;
}

std::expected<std::size_t, int> ArchiveView::folder_size(NodeId node) const {
  if (node == 0 || node >= first_file_node() + tree().ids.size()) return std::unexpected(ENOENT);
  if (!is_folder(node)) return std::unexpected(ENOTDIR);
  if (node == kRootNode) return 1 + tree().types.size();
  const TypeFolder& folder = tree().types[node - 3];
  return folder.end - folder.first;
}

FolderEntry ArchiveView::folder_entry(NodeId node, std::size_t index) const {
  if (node == kRootNode) {
    if (index == 0) return FolderEntry{kIndexName, kIndexNode, false};
    return FolderEntry{folder::type_folder_name(tree().types[index - 1].type), NodeId{3} + (index - 1), true};
  }
  const std::size_t file = tree().types[node - 3].first + index;
  return FolderEntry{folder::member_file_name(tree().ids[file]), first_file_node() + file, false};
}

std::optional<std::uint32_t> ArchiveView::file_id(NodeId node) const {
  if (node < first_file_node() || node >= first_file_node() + tree().ids.size()) return std::nullopt;
  return tree().ids[file_index(node)];
}

std::optional<NodeId> ArchiveView::file_node(std::uint32_t id) const {
  const auto it = std::lower_bound(tree().ids.begin(), tree().ids.end(), id);
  if (it == tree().ids.end() || *it != id) return std::nullopt;
  return first_file_node() + static_cast<NodeId>(it - tree().ids.begin());
}

ReadFailure ArchiveView::fail(std::size_t index, DatError error, ReadFor purpose) const {
  const bool first = purpose == ReadFor::Request && !tree().states[index].failed.exchange(true);
  return ReadFailure{EIO, tree().ids[index], std::move(error), first};
}

std::optional<DatError> ArchiveView::known_damage(std::size_t index) const {
  if (!tree().states[index].damaged.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(damage_mutex_);
  return damage_.at(index);
}

std::optional<DatError> ArchiveView::judge(std::size_t index, const std::expected<void, DatError>& fetched,
                                           const FetchReport& report) const {
  // The strict fetch's answer: the fetch's own error when it failed, else the damage it met.
  std::optional<DatError> damage;
  if (!fetched) {
    damage = fetched.error();
  } else if (report.damaged()) {
    damage = DatError(dat_error::Damaged{tree().ids[index], report});
  } else {
    return std::nullopt;
  }
  std::lock_guard lock(damage_mutex_);
  // The first verdict stands: every read of the file fails with the same error.
  const auto [kept, added] = damage_.try_emplace(index, *damage);
  if (added) tree().states[index].damaged.store(true, std::memory_order_release);
  return kept->second;
}

std::size_t ArchiveView::files_after(NodeId node, std::size_t count) const {
  const auto id = file_id(node);
  if (!id) return 0;
  const std::size_t index = file_index(node);
  // The folder of the file: tree().types holds the ranges of tree().ids by type.
  const auto folder = std::upper_bound(tree().types.begin(), tree().types.end(), index,
                                       [](std::size_t i, const TypeFolder& f) { return i < f.first; }) - 1;
  return std::min(count, folder->end - index - 1);
}

std::expected<BoundedCache<Bytes>::Value, DatError> ArchiveView::decoded(std::size_t index, ReadFor purpose) const {
  const std::uint32_t id = tree().ids[index];
  const std::uint64_t declared = file_size(index);
  auto decode = [&]() -> std::expected<Bytes, DatError> {
    Bytes out;
    FetchReport report;
    const auto fetched = db_.get_file(id, out, &report);
    if (auto damage = judge(index, fetched, report)) return std::unexpected(std::move(*damage));
    // A sound file decodes to the length it declares; were it ever otherwise, the mount would serve
    // other bytes than the size it reported, so such a file is unreadable instead.
    if (out.size() != declared) {
      return std::unexpected(DatError(dat_error::Corruption{"compressed data decodes to " + std::to_string(out.size()) +
                                                            " of the " + std::to_string(declared) + " bytes it declares"}));
    }
    return out;
  };
  if (purpose == ReadFor::Request) return decoded_.get(id, decode);
  if (auto kept = decoded_.find(id)) return kept;
  auto fresh = decode();
  if (!fresh) return std::unexpected(std::move(fresh).error());
  return std::make_shared<const Bytes>(std::move(*fresh));
}

std::expected<BoundedCache<ChainView>::Value, DatError> ArchiveView::chain(std::size_t index) const {
  const DatFileEntry& entry = *tree().entries[index];
  return chains_.get(tree().ids[index], [&]() -> std::expected<ChainView, DatError> {
    // The one walk of the chain that finds the blocks also says whether it is damaged; a damaged
    // chain is never kept.
    FetchReport report;
    auto opened = ChainView::open(db_, entry.offset, entry.size, &report);
    const std::expected<void, DatError> fetched =
        opened ? std::expected<void, DatError>() : std::expected<void, DatError>(std::unexpect, opened.error());
    if (auto damage = judge(index, fetched, report)) return std::unexpected(std::move(*damage));
    return opened;
  });
}

std::expected<std::size_t, ReadFailure> ArchiveView::read(NodeId node, std::uint64_t pos, std::span<std::byte> out,
                                                          ReadFor purpose) const {
  auto st = attributes(node);
  if (!st) return std::unexpected(ReadFailure{.error_number = st.error()});
  if (is_folder(node)) return std::unexpected(ReadFailure{.error_number = EISDIR});
  const auto size = static_cast<std::uint64_t>(st->st_size);
  const std::size_t n = pos >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size - pos));
  if (node == kIndexNode) {
    if (n != 0) std::memcpy(out.data(), index_text().data() + pos, n);  // an empty buffer may have no address
    return n;
  }
  // Every read of a file asks whether it is damaged, even one at or past its end.
  const std::size_t index = file_index(node);
  if (auto damage = known_damage(index)) return std::unexpected(fail(index, std::move(*damage), purpose));
  if (tree().entries[index]->is_compressed()) {
    auto content = decoded(index, purpose);
    if (!content) return std::unexpected(fail(index, std::move(content).error(), purpose));
    if (n != 0) std::memcpy(out.data(), (*content)->data() + pos, n);
    return n;
  }
  if (pos == 0 && n == size && n != 0) {
    // A whole file in one read (every read of a small file) is one walk of its chain, with nothing
    // kept; reading part of a file first finds where all its blocks are, so that a chain damaged
    // anywhere fails every read of its file alike.
    const DatFileEntry& entry = *tree().entries[index];
    FetchReport report;
    const auto read = db_.read_file_data_into(entry.offset, out.first(n), &report);
    if (auto damage = judge(index, read, report)) return std::unexpected(fail(index, std::move(*damage), purpose));
    return n;
  }
  auto stored = chain(index);
  if (!stored) return std::unexpected(fail(index, std::move(stored).error(), purpose));
  if (n == 0) return 0;
  const auto read = (*stored)->read_at(pos, out.first(n));
  if (auto damage = judge(index, read, FetchReport{})) return std::unexpected(fail(index, std::move(*damage), purpose));
  return n;
}

}  // namespace fenwhistle_dat::mount
