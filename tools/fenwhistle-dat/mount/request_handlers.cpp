#include "request_handlers.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

#include "fuse_loop.hpp"
#include "mount_context.hpp"
#include "push_ahead.hpp"

namespace fenwhistle_dat::mount {
namespace {

/// Nothing in the view ever changes while mounted, so the kernel may keep names and attributes.
constexpr double kCacheSeconds = 86400.0;

/// A read request asks for at most this much on this kernel (libfuse's default max_read).
constexpr std::size_t kReplyBufferBytes = std::size_t{1} << 20;

MountContext& context_of(fuse_req_t req) { return *static_cast<MountContext*>(fuse_req_userdata(req)); }
const ArchiveView& view_of(fuse_req_t req) { return *context_of(req).view; }

void reply_entry(fuse_req_t req, NodeId node) {
  auto st = view_of(req).attributes(node);
  if (!st) {
    fuse_reply_err(req, st.error());
    return;
  }
  fuse_entry_param e{};
  e.ino = node;
  e.generation = 1;
  e.attr = *st;
  e.attr_timeout = kCacheSeconds;
  e.entry_timeout = kCacheSeconds;
  fuse_reply_entry(req, &e);
}

void on_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  auto node = view_of(req).lookup(parent, name);
  if (!node) {
    // A negative entry the kernel may keep: nothing appears in a read-only tree.
    if (node.error() == ENOENT) {
      fuse_entry_param e{};
      e.entry_timeout = kCacheSeconds;
      fuse_reply_entry(req, &e);
      return;
    }
    fuse_reply_err(req, node.error());
    return;
  }
  reply_entry(req, *node);
}

void on_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  auto st = view_of(req).attributes(ino);
  if (!st) {
    fuse_reply_err(req, st.error());
    return;
  }
  fuse_reply_attr(req, &*st, kCacheSeconds);
}

/// Lists folder `ino` from `offset` (the index of the next name) into `size` bytes.
void list_folder(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, bool plus) {
  const ArchiveView& view = view_of(req);
  auto count = view.folder_size(ino);
  if (!count) {
    fuse_reply_err(req, count.error());
    return;
  }
  std::vector<char> buffer(size);
  std::size_t used = 0;
  for (auto i = static_cast<std::size_t>(offset); i < *count; ++i) {
    const FolderEntry entry = view.folder_entry(ino, i);
    auto st = view.attributes(entry.node);
    if (!st) {
      fuse_reply_err(req, st.error());
      return;
    }
    const auto next = static_cast<off_t>(i + 1);
    std::size_t need = 0;
    if (plus) {
      fuse_entry_param e{};
      e.ino = entry.node;
      e.generation = 1;
      e.attr = *st;
      e.attr_timeout = kCacheSeconds;
      e.entry_timeout = kCacheSeconds;
      need = fuse_add_direntry_plus(req, buffer.data() + used, size - used, entry.name.c_str(), &e, next);
    } else {
      need = fuse_add_direntry(req, buffer.data() + used, size - used, entry.name.c_str(), &*st, next);
    }
    if (need > size - used) break;  // the entry did not fit; the next call starts with it
    used += need;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void on_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  list_folder(req, ino, size, offset, false);
}

void on_readdirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  list_folder(req, ino, size, offset, true);
}

void on_init(void* userdata, fuse_conn_info* conn) {
  auto& context = *static_cast<MountContext*>(userdata);
  const Agreed agreed = negotiate(conn);
  context.no_open = agreed.no_open;
  context.no_opendir = agreed.no_opendir;
}

void on_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0) {
    fuse_reply_err(req, EROFS);
    return;
  }
  if (context_of(req).no_open) {
    fuse_reply_err(req, ENOSYS);  // with no-open support: "open succeeds, never ask again"
    return;
  }
  if (auto st = view_of(req).attributes(ino); !st) {
    fuse_reply_err(req, st.error());
    return;
  }
  fi->keep_cache = 1;  // the archive does not change while mounted
  fuse_reply_open(req, fi);
}

void on_opendir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  if (context_of(req).no_opendir) {
    fuse_reply_err(req, ENOSYS);
    return;
  }
  fi->cache_readdir = 1;
  fi->keep_cache = 1;
  fuse_reply_open(req, fi);
}

void on_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  // Made once per thread, as large as the largest request the kernel sends here, and never zeroed:
  // only the pages reads write are ever touched. Grown a request at a time instead, each growth
  // would move the buffer to fresh pages (a new page costs more than the read that fills it).
  thread_local Bytes buffer;
  if (buffer.size() < size) buffer.resize(std::max(size, kReplyBufferBytes));
  auto n = view_of(req).read(ino, static_cast<std::uint64_t>(offset), std::span(buffer.data(), size));
  if (!n) {
    if (n.error().error_number == EIO) context_of(req).log_failure(n.error());
    fuse_reply_err(req, n.error().error_number);
    return;
  }
  // Before the answer: a reader that got its bytes first would ask for what follows while it is
  // being pushed, and wait for it as long as a request takes.
  if (view_of(req).file_id(ino)) push_ahead(context_of(req), ino, static_cast<std::uint64_t>(offset), *n);
  fuse_reply_buf(req, reinterpret_cast<const char*>(buffer.data()), *n);
}

/// The archive's size and file count, for df: its bytes in blocks of 1 byte (exact in `df -B1`),
/// all used; a node per file, all used. Read-only: nothing is free.
void on_statfs(fuse_req_t req, fuse_ino_t) {
  const ArchiveView& view = view_of(req);
  struct statvfs st {};
  st.f_bsize = 4096;
  st.f_frsize = 1;
  st.f_blocks = view.archive_bytes();
  st.f_files = view.file_count();
  st.f_namemax = 255;
  st.f_flag = ST_RDONLY;
  fuse_reply_statfs(req, &st);
}

// Every request that would change the tree or a file.
void refuse(fuse_req_t req) { fuse_reply_err(req, EROFS); }
void on_setattr(fuse_req_t req, fuse_ino_t, struct stat*, int, fuse_file_info*) { refuse(req); }
void on_mknod(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) { refuse(req); }
void on_mkdir(fuse_req_t req, fuse_ino_t, const char*, mode_t) { refuse(req); }
void on_unlink(fuse_req_t req, fuse_ino_t, const char*) { refuse(req); }
void on_rmdir(fuse_req_t req, fuse_ino_t, const char*) { refuse(req); }
void on_symlink(fuse_req_t req, const char*, fuse_ino_t, const char*) { refuse(req); }
void on_rename(fuse_req_t req, fuse_ino_t, const char*, fuse_ino_t, const char*, unsigned) { refuse(req); }
void on_link(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) { refuse(req); }
void on_write(fuse_req_t req, fuse_ino_t, const char*, size_t, off_t, fuse_file_info*) { refuse(req); }
void on_setxattr(fuse_req_t req, fuse_ino_t, const char*, const char*, size_t, int) { refuse(req); }
void on_removexattr(fuse_req_t req, fuse_ino_t, const char*) { refuse(req); }
void on_create(fuse_req_t req, fuse_ino_t, const char*, mode_t, fuse_file_info*) { refuse(req); }
void on_fallocate(fuse_req_t req, fuse_ino_t, int, off_t, off_t, fuse_file_info*) { refuse(req); }
void on_copy_file_range(fuse_req_t req, fuse_ino_t, off_t, fuse_file_info*, fuse_ino_t, off_t, fuse_file_info*, size_t,
                        int) {
  refuse(req);
}

}  // namespace

fuse_lowlevel_ops request_handlers() {
  fuse_lowlevel_ops ops{};
  ops.lookup = on_lookup;
  ops.getattr = on_getattr;
  ops.readdir = on_readdir;
  ops.readdirplus = on_readdirplus;
  ops.init = on_init;
  ops.open = on_open;
  ops.opendir = on_opendir;
  ops.read = on_read;
  ops.statfs = on_statfs;
  ops.setattr = on_setattr;
  ops.mknod = on_mknod;
  ops.mkdir = on_mkdir;
  ops.unlink = on_unlink;
  ops.rmdir = on_rmdir;
  ops.symlink = on_symlink;
  ops.rename = on_rename;
  ops.link = on_link;
  ops.write = on_write;
  ops.setxattr = on_setxattr;
  ops.removexattr = on_removexattr;
  ops.create = on_create;
  ops.fallocate = on_fallocate;
  ops.copy_file_range = on_copy_file_range;
  return ops;
}

}  // namespace fenwhistle_dat::mount
