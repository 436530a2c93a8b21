// The floor of the mount's targets: a FUSE server that does nothing but answer. It holds one file
// in memory and serves it at FOLDER/NAME under the mountpoint, answering each read with one reply
// straight from memory, over the same libfuse options, connection settings and request loop as
// `fenwhistle-dat mount` (fuse_loop.hpp). What the mount costs beyond this server is what the mount
// itself adds to FUSE's own cost on this kernel.
//
//   fenwhistle_fuse_floor FILE FOLDER/NAME MOUNTPOINT
//
// Like the mount, it returns once mounted and serves from the background (a session of its own: the
// scheduler treats it as it treats the mount) until unmounted or SIGINT/SIGTERM. Exits 1, saying
// why, when it cannot mount.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuse_loop.hpp"
#include "fuse_messages.hpp"

namespace {

using fenwhistle_dat::mount::Agreed;

/// Nodes: the root, the one folder, the one file.
constexpr fuse_ino_t kRoot = FUSE_ROOT_ID;
constexpr fuse_ino_t kFolder = 2;
constexpr fuse_ino_t kFile = 3;
constexpr double kCacheSeconds = 86400.0;

struct Floor {
  std::vector<char> bytes;
  std::string folder;
  std::string name;
  Agreed agreed;
};

Floor& floor_of(fuse_req_t req) { return *static_cast<Floor*>(fuse_req_userdata(req)); }

bool attributes(const Floor& floor, fuse_ino_t ino, struct stat* st) {
  *st = {};
  st->st_ino = ino;
  st->st_uid = ::getuid();
  st->st_gid = ::getgid();
  st->st_blksize = 4096;
  if (ino == kRoot || ino == kFolder) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
    return true;
  }
  if (ino != kFile) return false;
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(floor.bytes.size());
  st->st_blocks = (st->st_size + 511) / 512;
  return true;
}

void reply_entry(fuse_req_t req, fuse_ino_t ino) {
  fuse_entry_param e{};
  e.ino = ino;
  e.generation = 1;
  e.attr_timeout = kCacheSeconds;
  e.entry_timeout = kCacheSeconds;
  attributes(floor_of(req), ino, &e.attr);
  fuse_reply_entry(req, &e);
}

void on_init(void* userdata, fuse_conn_info* conn) {
  static_cast<Floor*>(userdata)->agreed = fenwhistle_dat::mount::negotiate(conn);
}

void on_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  const Floor& floor = floor_of(req);
  if (parent == kRoot && floor.folder == name) return reply_entry(req, kFolder);
  if (parent == kFolder && floor.name == name) return reply_entry(req, kFile);
  fuse_reply_err(req, ENOENT);
}

void on_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  struct stat st {};
  if (!attributes(floor_of(req), ino, &st)) return static_cast<void>(fuse_reply_err(req, ENOENT));
  fuse_reply_attr(req, &st, kCacheSeconds);
}

void on_open(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  if (floor_of(req).agreed.no_open) return static_cast<void>(fuse_reply_err(req, ENOSYS));
  fi->keep_cache = 1;
  fuse_reply_open(req, fi);
}

void on_opendir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  if (floor_of(req).agreed.no_opendir) return static_cast<void>(fuse_reply_err(req, ENOSYS));
  fuse_reply_open(req, fi);
}

void on_readdirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  const Floor& floor = floor_of(req);
  std::vector<char> buffer(size);
  std::size_t used = 0;
  if (offset == 0 && (ino == kRoot || ino == kFolder)) {
    fuse_entry_param e{};
    e.ino = ino == kRoot ? kFolder : kFile;
    e.generation = 1;
    e.attr_timeout = kCacheSeconds;
    e.entry_timeout = kCacheSeconds;
    attributes(floor, e.ino, &e.attr);
    const std::string& name = ino == kRoot ? floor.folder : floor.name;
    used = fuse_add_direntry_plus(req, buffer.data(), size, name.c_str(), &e, 1);
    if (used > size) used = 0;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void on_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  const Floor& floor = floor_of(req);
  if (ino != kFile) return static_cast<void>(fuse_reply_err(req, EISDIR));
  const auto pos = static_cast<std::size_t>(offset);
  const std::size_t n = pos >= floor.bytes.size() ? 0 : std::min(size, floor.bytes.size() - pos);
  fuse_reply_buf(req, floor.bytes.data() + (n == 0 ? 0 : pos), n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE FOLDER/NAME MOUNTPOINT\n", argv[0]);
    return 1;
  }
  Floor floor;
  {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
      return 1;
    }
    floor.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::filesystem::path relative(argv[2]);
  floor.folder = relative.parent_path().string();
  floor.name = relative.filename().string();
  if (floor.folder.empty() || floor.folder.find('/') != std::string::npos) {
    std::fprintf(stderr, "%s: %s is not FOLDER/NAME\n", argv[0], argv[2]);
    return 1;
  }

  fuse_lowlevel_ops ops{};
  ops.init = on_init;
  ops.lookup = on_lookup;
  ops.getattr = on_getattr;
  ops.open = on_open;
  ops.opendir = on_opendir;
  ops.readdirplus = on_readdirplus;
  ops.read = on_read;
  fenwhistle_dat::mount::keep_fuse_messages();
  const fenwhistle_dat::mount::SessionOptions options{.fsname = "fenwhistle-floor", .subtype = "fenwhistle-floor"};
  fuse_session* session = fenwhistle_dat::mount::new_session(options, ops, &floor);
  if (session == nullptr) {
    std::fprintf(stderr, "%s: %s\n", argv[0], fenwhistle_dat::mount::last_fuse_message().c_str());
    return 1;
  }
  if (fuse_session_mount(session, argv[3]) != 0) {
    std::fprintf(stderr, "%s: cannot mount at %s: %s\n", argv[0], argv[3],
                 fenwhistle_dat::mount::last_fuse_message().c_str());
    fuse_session_destroy(session);
    return 1;
  }
  if (auto moved = fenwhistle_dat::mount::move_to_background(); !moved) {
    std::fprintf(stderr, "%s: %s\n", argv[0], moved.error().c_str());
    fuse_session_unmount(session);
    fuse_session_destroy(session);
    return 1;
  }
  const auto served = fenwhistle_dat::mount::run_request_loop(session);
  fuse_session_unmount(session);
  fuse_session_destroy(session);
  return served && *served >= 0 ? 0 : 1;
}
