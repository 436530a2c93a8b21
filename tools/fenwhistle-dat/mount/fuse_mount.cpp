#define FUSE_USE_VERSION 314
#include "fuse_mount.hpp"

#include "fenwhistle_dat/debug_quote.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/folder/member_path.hpp"
#include "file_readahead.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fuse_lowlevel.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace fenwhistle_dat::mount {
namespace {

/// Nothing in the view ever changes while mounted, so the kernel may keep names and attributes.
constexpr double kCacheSeconds = 86400.0;

/// Read-ahead pushes at most this many bytes at a time: a part of a file, or a whole file up to
/// this size (a larger one is left to the read-ahead within it).
constexpr std::size_t kPushChunk = 1u << 20;

/// Paths in messages are quoted as the tool quotes them.
std::string quoted(const std::filesystem::path& path) { return debug_quote_path(path); }

/// libfuse's own last message, kept for the one-line error of a failed mount; printed nowhere.
std::mutex fuse_message_mutex;
std::string fuse_message;

void keep_fuse_message(enum fuse_log_level, const char* format, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, ap);
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  std::lock_guard lock(fuse_message_mutex);
  fuse_message = line;
}

std::string last_fuse_message() {
  std::lock_guard lock(fuse_message_mutex);
  return fuse_message.empty() ? std::string("no reason given") : fuse_message;
}

}  // namespace

struct MountContext {
  const ArchiveView* view;
  LogLine log;
  std::filesystem::path archive;
  std::filesystem::path mountpoint;
  std::mutex log_mutex;
  /// Set at init when the kernel agreed to do without open (and opendir) requests.
  bool no_open = false;
  bool no_opendir = false;
  /// The session, for handing the kernel files ahead of their reads.
  fuse_session* session = nullptr;
  std::mutex readahead_mutex;
  FileReadahead files_ahead;
  StreamReadahead bytes_ahead;
  /// Held by the one thread pushing files, with the buffer it pushes from.
  std::mutex push_mutex;
  std::vector<std::byte> push_buffer;

  /// One line for the first failure of a file: its path in the mount, then what the library says.
  void log_failure(const ReadFailure& failure) {
    if (!failure.first) return;
    const std::string line =
        quoted(mountpoint / folder::member_path(failure.id)) + ": " + error_message(failure.error, archive, failure.id);
    std::lock_guard lock(log_mutex);
    log(line);
  }
};

namespace {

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
  // Files and folders need no handle (reads go by node), so when the kernel can do without open
  // and opendir, it is told so and stops sending them and their releases: a file read once costs
  // one request instead of three.
  for (const unsigned capability : {FUSE_CAP_NO_OPEN_SUPPORT, FUSE_CAP_NO_OPENDIR_SUPPORT}) {
    if ((conn->capable & capability) != 0) conn->want |= capability;
  }
  // Listings always carry the attributes, so that reading every file of a folder needs no lookups.
  conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  context.no_open = (conn->want & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
  context.no_opendir = (conn->want & FUSE_CAP_NO_OPENDIR_SUPPORT) != 0;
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

/// Hands the kernel bytes [pos, pos + data.size()) of file `node`; false when it no longer holds
/// the file or the mount is ending.
bool push(MountContext& context, NodeId node, std::uint64_t pos, std::span<const std::byte> data) {
  fuse_bufvec buffer = FUSE_BUFVEC_INIT(data.size());
  buffer.buf[0].mem = const_cast<std::byte*>(data.data());  // libfuse only reads it
  const auto at = static_cast<off_t>(pos);
  return fuse_lowlevel_notify_store(context.session, node, at, &buffer, fuse_buf_copy_flags{}) == 0;
}

/// On a read of bytes [offset, offset + size) of file `node`: where the reads show an order, hands
/// the kernel what follows before it is asked for (file_readahead.hpp decides what), so that it
/// costs no request. One thread pushes at a time, taking files until the window is reached, while
/// the others answer reads (among them a read of what is being pushed: the kernel holds those
/// pages until the read is answered). Anything that cannot be read is left to its own read, which
/// fails and logs it.
void read_ahead(MountContext& context, NodeId node, std::uint64_t offset, std::size_t size) {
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

void on_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  thread_local std::vector<std::byte> buffer;
  if (buffer.size() < size) buffer.resize(size);
  auto n = view_of(req).read(ino, static_cast<std::uint64_t>(offset), std::span(buffer.data(), size));
  if (!n) {
    if (n.error().error_number == EIO) context_of(req).log_failure(n.error());
    fuse_reply_err(req, n.error().error_number);
    return;
  }
  // Before the answer: a reader that got its bytes first would ask for what follows while it is
  // being pushed, and wait for it as long as a request takes.
  if (view_of(req).file_id(ino)) read_ahead(context_of(req), ino, static_cast<std::uint64_t>(offset), *n);
  fuse_reply_buf(req, reinterpret_cast<const char*>(buffer.data()), *n);
}

void on_statfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs st {};
  st.f_bsize = 4096;
  st.f_frsize = 4096;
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

fuse_lowlevel_ops operations() {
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

}  // namespace

std::expected<void, std::string> check_mountpoint(const std::filesystem::path& mountpoint) {
  std::error_code ec;
  const auto status = std::filesystem::status(mountpoint, ec);
  if (!std::filesystem::exists(status)) return std::unexpected("mountpoint " + quoted(mountpoint) + " does not exist");
  if (!std::filesystem::is_directory(status)) {
    return std::unexpected("mountpoint " + quoted(mountpoint) + " is not a folder");
  }
  std::filesystem::directory_iterator it(mountpoint, ec);
  if (ec) return std::unexpected("cannot list mountpoint " + quoted(mountpoint) + ": " + ec.message());
  if (it != std::filesystem::directory_iterator()) {
    return std::unexpected("mountpoint " + quoted(mountpoint) + " is not empty");
  }
  return {};
}

std::expected<void, std::string> check_fuse_device(const std::filesystem::path& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  const int error = errno;
  const std::string reason = std::strerror(error);
  if (error == ENOENT || error == ENODEV || error == ENXIO) {
    return std::unexpected(quoted(device) + " is missing (" + reason +
                           "): the fuse kernel module is not loaded or the device is not available here");
  }
  if (error == EACCES || error == EPERM) {
    return std::unexpected("no permission to use " + quoted(device) + " (" + reason +
                           "): run as a user allowed to open it");
  }
  return std::unexpected("cannot open " + quoted(device) + ": " + reason);
}

FuseMount::FuseMount(std::unique_ptr<MountContext> context, fuse_session* session, std::filesystem::path mountpoint)
    : context_(std::move(context)), session_(session), mountpoint_(std::move(mountpoint)) {}

FuseMount::~FuseMount() {
  if (mounted_) fuse_session_unmount(session_);
  fuse_session_destroy(session_);
}

std::expected<std::unique_ptr<FuseMount>, std::string> FuseMount::mount(const ArchiveView& view,
                                                                        const std::filesystem::path& mountpoint,
                                                                        const FuseOptions& options, LogLine log) {
  if (auto ok = check_mountpoint(mountpoint); !ok) return std::unexpected(ok.error());
  if (auto ok = check_fuse_device(); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::canonical(mountpoint, ec);
  if (ec) return std::unexpected("cannot resolve mountpoint " + quoted(mountpoint) + ": " + ec.message());

  fuse_set_log_func(keep_fuse_message);
  std::string mount_options = "ro,default_permissions,fsname=fenwhistle-dat,subtype=fenwhistle-dat";
  if (options.allow_other) mount_options += ",allow_other";
  std::vector<std::string> words = {"fenwhistle-dat", "-o", mount_options};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());

  auto context = std::make_unique<MountContext>();
  context->view = &view;
  context->log = std::move(log);
  context->archive = options.archive;
  context->mountpoint = absolute;
  const fuse_lowlevel_ops ops = operations();
  fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, context.get());
  // The session keeps none of the arguments; parsing them may have given `args` memory of its own.
  fuse_opt_free_args(&args);
  if (session == nullptr) {
    return std::unexpected("cannot start a FUSE session for " + quoted(mountpoint) + ": " + last_fuse_message());
  }
  context->session = session;
  if (fuse_session_mount(session, absolute.c_str()) != 0) {
    fuse_session_destroy(session);
    return std::unexpected("cannot mount at " + quoted(mountpoint) + ": " + last_fuse_message());
  }
  return std::unique_ptr<FuseMount>(new FuseMount(std::move(context), session, std::move(absolute)));
}

std::expected<void, std::string> FuseMount::detach() {
  if (fuse_daemonize(0) != 0) return std::unexpected("cannot move into the background: " + last_fuse_message());
  return {};
}

std::expected<void, std::string> FuseMount::serve() {
  if (fuse_set_signal_handlers(session_) != 0) {
    return std::unexpected("cannot install the signal handlers: " + last_fuse_message());
  }
  fuse_loop_config* config = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(config, 16);
  const int result = fuse_session_loop_mt(session_, config);
  fuse_loop_cfg_destroy(config);
  fuse_remove_signal_handlers(session_);
  fuse_session_unmount(session_);
  mounted_ = false;
  // A signal ends the loop with its number; that is the clean way out.
  if (result < 0) return std::unexpected("serving " + quoted(mountpoint_) + " failed: " + std::strerror(-result));
  return {};
}

}  // namespace fenwhistle_dat::mount
