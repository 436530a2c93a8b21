// The open archive: its header at byte 320, the directory walk, block chains and the file fetch.

#include "fenwhistle_dat/database.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/io_error.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "fenwhistle_dat/archive_file.hpp"
#include "fenwhistle_dat/lrs.hpp"
#include "archive_layout.hpp"
#include "block_chain.hpp"
#include "chain_sinks.hpp"
#include "directory_node.hpp"
#include "file_type/record_fields.hpp"
#include "propagate.hpp"

namespace fenwhistle_dat {
namespace {

using detail::BytesSink;
using detail::ChainReader;
using detail::SpanSink;

/// The path context frames name as the place where a field was read.
constexpr std::string_view kThisFile = "crates/fenwhistle-dat/src/lib.cpp";

/// Puts the source back on the record's first byte and wraps `error` in the field's context frame.
/// A failed move back does not replace the field's error: the field is what the caller needs to see.
template <ByteSource S>
DecodeError field_failure(S& source, std::uint64_t record_start, DecodeError error, std::string_view record,
                          std::string_view field, std::uint32_t line) {
  (void)source.set_position(record_start);
  std::string message = "While parsing field '";
  message += field;
  message += "' in ";
  message += record;
  return std::move(error).with_context(ContextFrame{std::move(message), SourceLocation{std::string(kThisFile), line}});
}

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

// The field lists. A failed read names the line of its field here: keep each field on one line.
// The offsets are checked below against the sizes of the structures.

/// The archive header at byte 320.
constexpr DatHeaderField kDatHeaderFields[] = {
    {"magic", &DatHeader::magic, 0, "The format's magic number", __LINE__},
    {"block_size", &DatHeader::block_size, 4, "Bytes per block, the 4-byte link included", __LINE__},
    {"file_size", &DatHeader::file_size, 8, "The archive length the header records", __LINE__},
    {"dataset", &DatHeader::dataset, 12, "Which data set the archive holds", __LINE__},
    {"subset", &DatHeader::subset, 16, "The data set's subset", __LINE__},
    {"free_head", &DatHeader::free_head, 20, "Offset of the first free block", __LINE__},
    {"free_tail", &DatHeader::free_tail, 24, "Offset of the last free block", __LINE__},
    {"free_count", &DatHeader::free_count, 28, "Number of free blocks", __LINE__},
    {"root_offset", &DatHeader::root_offset, 32, "Offset of the directory tree's root node", __LINE__},
    {"new_lru", &DatHeader::new_lru, 36, "Cache bookkeeping field", __LINE__},
    {"old_lru", &DatHeader::old_lru, 40, "Cache bookkeeping field", __LINE__},
    {"use_lru", &DatHeader::use_lru, 44, "Cache bookkeeping field", __LINE__},
    {"master_map_id", &DatHeader::master_map_id, 48, "Id of the master map", __LINE__},
    {"engine_version", &DatHeader::engine_version, 52, "Engine version", __LINE__},
    {"game_version", &DatHeader::game_version, 56, "Game version", __LINE__},
    // 16 raw bytes: no decoding, no terminator.
    {"version_string", &DatHeader::version_string, 60, "The raw 16-byte version string", __LINE__},
    {"version_minor", &DatHeader::version_minor, 76, "Minor version", __LINE__},
};

/// A directory entry (24 bytes).
constexpr DatFileEntryField kDatFileEntryFields[] = {
    {"bit_flags", &DatFileEntry::bit_flags, 0, EntryFieldRole::Property, true, "Flag bits; bit 0 marks LRS-compressed storage", __LINE__},
    {"id", &DatFileEntry::id, 4, EntryFieldRole::Key, false, "The file id; its top byte is the file type", __LINE__},
    {"offset", &DatFileEntry::offset, 8, EntryFieldRole::Storage, false, "Offset of the first block of the file's chain", __LINE__},
    {"size", &DatFileEntry::size, 12, EntryFieldRole::Storage, false, "Stored size in bytes, before any decompression", __LINE__},
    {"timestamp", &DatFileEntry::timestamp, 16, EntryFieldRole::Property, false, "Timestamp field", __LINE__},
    {"version", &DatFileEntry::version, 20, EntryFieldRole::Property, false, "Version field", __LINE__},
};

/// True when the fields follow each other with no gap and end at `size`.
template <class Field, std::size_t N, class Width>
constexpr bool tiles(const Field (&fields)[N], std::uint64_t size, Width width) {
  std::uint64_t at = 0;
  for (const Field& f : fields) {
    if (f.offset != at) return false;
    at += width(f);
  }
  return at == size;
}
static_assert(tiles(kDatHeaderFields, format::kHeaderSize, [](const DatHeaderField& f) { return f.width(); }));
static_assert(tiles(kDatFileEntryFields, format::kEntrySize, [](const DatFileEntryField&) { return DatFileEntryField::kWidth; }));

/// Reads the fields of `list` into `record` one by one; the first that fails is named in a context
/// frame and the source is put back on the record's first byte.
template <ByteSource S, class Record, class Field, std::size_t N, class ReadField>
std::expected<void, DecodeError> read_fields(S& source, std::string_view record_name, const Field (&list)[N],
                                             Record& record, ReadField read_field) {
  const std::uint64_t start = source.position();
  for (const Field& field : list) {
    auto read = read_field(source, field, record);
    if (!read) {
      return std::unexpected(
          field_failure(source, start, std::move(read).error(), record_name, field.name, field.line));
    }
  }
  return {};
}

template <ByteSource S> std::expected<DatHeader, DecodeError> read_dat_header_fields(S& source) {
  DatHeader header;
  FENWHISTLE_TRY_VOID(read_fields(source, "DatHeader", kDatHeaderFields, header,
                                  [](S& from, const DatHeaderField& field, DatHeader& h) {
                                    return std::visit(
                                        [&](auto member) {
                                          using Value = std::remove_reference_t<decltype(h.*member)>;
                                          return detail::Wire<Value>::read(from, h.*member);
                                        },
                                        field.member);
                                  }));
  return header;
}

}  // namespace

std::span<const DatHeaderField> dat_header_fields() { return kDatHeaderFields; }

std::span<const DatFileEntryField> dat_file_entry_fields() { return kDatFileEntryFields; }

std::expected<DatFileEntry, DecodeError> read_dat_file_entry(Cursor& cursor) {
  DatFileEntry entry;
  FENWHISTLE_TRY_VOID(read_fields(cursor, "DatFileEntry", kDatFileEntryFields, entry,
                                  [](Cursor& from, const DatFileEntryField& field, DatFileEntry& e) {
                                    return detail::Wire<std::uint32_t>::read(from, e.*field.member);
                                  }));
  return entry;
}

namespace detail {

DatFileEntry load_dat_file_entry(const std::byte* bytes) {
  DatFileEntry entry;
  for (const DatFileEntryField& field : kDatFileEntryFields) entry.*field.member = load_u32(bytes + field.offset);
  return entry;
}

void store_dat_file_entry(std::byte* bytes, const DatFileEntry& entry) {
  for (const DatFileEntryField& field : kDatFileEntryFields) store_u32(bytes + field.offset, entry.*field.member);
}

void store_dat_header(std::span<std::byte, format::kHeaderSize> bytes, const DatHeader& header) {
  for (const DatHeaderField& field : kDatHeaderFields) {
    std::byte* at = bytes.data() + field.offset;
    if (const std::uint32_t* value = field.u32(header)) {
      store_u32(at, *value);
    } else {
      const VersionString& raw = *field.bytes(header);
      std::memcpy(at, raw.data(), raw.size());
    }
  }
}

}  // namespace detail

std::expected<DatHeader, DecodeError> read_dat_header(FileSource& source) {
  // The header's bytes come in with one read and are decoded from memory: the same fields and the
  // same errors as reading the file field by field, without a system call per field.
  const std::uint64_t start = source.position();
  std::array<std::byte, format::kHeaderSize> bytes{};
  auto got = source.read_up_to(bytes);
  if (!got) {
    // A read error: read again field by field, so that it is reported at the field it hits.
    (void)source.set_position(start);
    return read_dat_header_fields(source);
  }
  Cursor cursor(std::span<const std::byte>(bytes).first(*got));
  auto header = read_dat_header_fields(cursor);
  if (!header) (void)source.set_position(start);  // put back where the header began
  return header;
}

DatDatabase::DatDatabase(DatHeader header_value, File file_value, std::uint64_t archive_length)
    : header(header_value), file(std::move(file_value)), archive_length_(archive_length) {}

std::expected<DatDatabase, DatError> DatDatabase::open(const std::filesystem::path& path) {
  auto opened = File::open_read_only(path);
  if (!opened) return std::unexpected(DatError(dat_error::PathError{path, std::move(opened.error())}));
  File archive = std::move(*opened);
  if (::lseek(archive.fd(), static_cast<off_t>(format::kHeaderOffset), SEEK_SET) < 0) {
    return std::unexpected(DatError(IoError::from_os(errno)));
  }
  FileSource source(archive.fd(), format::kHeaderOffset);
  FENWHISTLE_TRY(header, read_dat_header(source));
  // Measured once: it bounds what a size or a chain read can reserve.
  FENWHISTLE_TRY(length, archive.length());
  DatDatabase db(header, std::move(archive), length);
  FENWHISTLE_TRY_VOID(db.read_directory());
  return db;
}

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
  const std::uint32_t root = header.root_offset;
  if (root == 0) return {};

  const std::uint64_t max_nodes = std::max<std::uint64_t>(archive_length_ / format::kNodeSize, 1);
  std::vector<WalkNode> nodes;
  std::unordered_map<std::uint32_t, std::uint32_t> node_at;  // offset -> index in nodes
  std::vector<std::uint32_t> children;                       // child offsets, runs per node
  EntryList entries;
  std::vector<PathFrame> path;
  path.reserve(8);
  Bytes data_buffer;
  ChainReader reader(file.fd(), header.block_size, archive_length_, true);

  // Reads the node at `offset`, keeps its entries and children, and returns its index.
  auto read_node = [&](std::uint32_t offset) -> std::expected<std::uint32_t, DatError> {
    BytesSink node_sink(data_buffer);
    FENWHISTLE_TRY_VOID(reader.read(offset, format::kNodeSize, node_sink));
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
  files.reserve(entries.size());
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
      files.try_emplace(e.id, e);
    }
    // Everything from live_end on belongs to nodes already placed, which are never met again.
    if (std::size_t{node.first_entry} + node.entry_count == live_end) {
      live_end = node.first_entry;
      entries.release_from(live_end);
    }
    back.pop_back();
  }
  return {};
}

std::expected<void, DatError> DatDatabase::read_chain(std::uint32_t offset, std::uint32_t size, Bytes& out,
                                                     FetchReport* report) const {
  // No honest chain supplies more bytes than the whole archive holds: such a size ends as the short
  // read it would meet, before anything is read or reserved, so that a chain whose links loop cannot
  // grow the buffer towards 4 GiB by repeating its payloads.
  if (size > archive_length_) return std::unexpected(DatError(IoError::unexpected_eof()));
  BytesSink sink(out);
  return ChainReader(file.fd(), header.block_size, archive_length_, false).read(offset, size, sink, report);
}

std::expected<Bytes, DatError> DatDatabase::read_file_data(std::uint32_t offset, std::uint32_t size) const {
  Bytes out;
  FENWHISTLE_TRY_VOID(read_chain(offset, size, out));
  return out;
}

std::expected<void, DatError> DatDatabase::read_file_data_into(std::uint32_t offset, std::span<std::byte> out) const {
  // The size rule of read_file_data, so that both fail alike.
  if (out.size() > archive_length_) return std::unexpected(DatError(IoError::unexpected_eof()));
  SpanSink sink(out);
  return ChainReader(file.fd(), header.block_size, archive_length_, false)
      .read(offset, static_cast<std::uint32_t>(out.size()), sink);
}

std::expected<Bytes, DatError> DatDatabase::get_file(std::uint32_t id) const {
  Bytes out;
  FENWHISTLE_TRY_VOID(get_file(id, out));
  return out;
}

std::expected<void, DatError> DatDatabase::get_file(std::uint32_t id, Bytes& out) const {
  return get_file(id, out, nullptr);
}

std::expected<void, DatError> DatDatabase::get_file(std::uint32_t id, Bytes& out, FetchReport* report) const {
  out.clear();
  if (report != nullptr) *report = FetchReport{};
  const auto it = files.find(id);
  if (it == files.end()) return std::unexpected(DatError(dat_error::NotFound{id}));
  const DatFileEntry& entry = it->second;
  if (!entry.is_compressed()) {
    auto read = read_chain(entry.offset, entry.size, out, report);
    if (!read) out.clear();
    return read;
  }
  // The stored bytes of the thread's compressed files share one buffer; one that grew past
  // kKeptStored for a rare large file is released afterwards rather than held for the thread's life.
  constexpr std::size_t kKeptStored = 4 * 1024 * 1024;
  thread_local Bytes stored;
  auto read = read_chain(entry.offset, entry.size, stored, report);
  if (read) {
    decompress_lrs_into(stored, out);
    // Data shorter than its 4-byte length declares nothing; it is handed out as it is.
    if (report != nullptr && stored.size() >= format::kLrsSizePrefix) {
      const std::uint32_t declared = detail::load_u32(stored.data());
      if (out.size() < declared) {
        report->short_decode = true;
        report->declared_size = declared;
        report->decoded_size = static_cast<std::uint32_t>(out.size());
      }
    }
  }
  if (stored.capacity() > kKeptStored) Bytes().swap(stored);
  return read;
}

}  // namespace fenwhistle_dat
