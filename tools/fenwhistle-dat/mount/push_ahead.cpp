#include "push_ahead.hpp"

#include <fuse_lowlevel.h>

#include <algorithm>
#include <optional>
#include <span>

namespace fenwhistle_dat::mount {
namespace {

/// Read-ahead pushes at most this many bytes at a time: a part of a file, or a whole file up to
/// this size (a larger one is left to the read-ahead within it).
constexpr std::size_t kPushChunk = 1u << 20;

/// Hands the kernel bytes [pos, pos + data.size()) of file `node`; false when it no longer holds
/// the file or the mount is ending.
bool push(MountContext& context, NodeId node, std::uint64_t pos, std::span<const std::byte> data) {
  fuse_bufvec buffer = FUSE_BUFVEC_INIT(data.size());
  buffer.buf[0].mem = const_cast<std::byte*>(data.data());  // libfuse only reads it
  const auto at = static_cast<off_t>(pos);
  return fuse_lowlevel_notify_store(context.session, node, at, &buffer, fuse_buf_copy_flags{}) == 0;
}

}  // namespace

void push_ahead(MountContext& context, NodeId node, std::uint64_t offset, std::size_t size) {
  const ArchiveView& view = *context.view;
  auto st = view.attributes(node);
  if (!st) return;
  bool files_waiting = false;
  StreamReadahead::Range bytes;
  {
    std::lock_guard lock(context.readahead_mutex);
    if (offset == 0) {
      files_waiting = context.files_ahead.on_read(node, node + 1 + view.files_after(node, FileReadahead::kMaxFiles));
    }
    bytes = context.bytes_ahead.on_read(node, offset, size, static_cast<std::uint64_t>(st->st_size));
  }
  if (!files_waiting && bytes.empty()) return;
  std::unique_lock pushing(context.push_mutex, std::try_to_lock);
  if (!pushing.owns_lock()) return;  // the thread pushing takes the files waiting too
  if (context.push_buffer.size() < kPushChunk) context.push_buffer.resize(kPushChunk);
  const std::span<std::byte> buffer(context.push_buffer.data(), kPushChunk);

  for (std::uint64_t pos = bytes.from; pos < bytes.to;) {
    const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(kPushChunk, bytes.to - pos));
    const auto n = view.read(node, pos, buffer.first(part), ReadFor::Readahead);
    if (!n || *n == 0 || !push(context, node, pos, buffer.first(*n))) break;
    pos += *n;
  }
  while (true) {
    std::optional<std::uint64_t> file;
    {
      std::lock_guard lock(context.readahead_mutex);
      file = context.files_ahead.next_to_push();
    }
    if (!file) return;
    auto file_st = view.attributes(*file);
    if (!file_st) return;
    const auto file_size = static_cast<std::size_t>(file_st->st_size);
    // An empty file needs nothing; a larger one than a chunk is left to the read-ahead within it.
    if (file_size == 0 || file_size > kPushChunk) continue;
    const auto n = view.read(*file, 0, buffer.first(file_size), ReadFor::Readahead);
    if (!n || *n != file_size) continue;
    if (!push(context, *file, 0, buffer.first(file_size))) return;
  }
}

}  // namespace fenwhistle_dat::mount
