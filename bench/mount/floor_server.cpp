// The floor of the mount's targets: a FUSE server that does nothing but answer. It holds one file
// in memory and serves it at FOLDER/NAME under the mountpoint, answering each read with one reply
// straight from memory, over the same libfuse options, connection settings and request loop as
// `fenwhistle-dat mount` (fuse_loop.hpp). What the mount costs beyond this server is what the mount
// itself adds to FUSE's own cost on this kernel.
//
// With --archive, it is the reading floor instead: the file's bytes come from a stored file of an
// archive, read through the library as any server of the archive must read them. The file's chain is
// walked once, at the first read (ChainView::open, which the format needs to place any byte past the
// first block), and each read request reads its bytes from the archive (ChainView::read_at) into a
// buffer it answers from. What the mount costs beyond this server is the mount's own work; what this
// server costs beyond the floor is what reading the archive costs.
//
//   fenwhistle_fuse_floor FILE FOLDER/NAME MOUNTPOINT
//   fenwhistle_fuse_floor --archive ARCHIVE FOLDER/NAME MOUNTPOINT
//
// With --archive, FOLDER/NAME is the file's path in the extracted tree (0F/0F000001.bin), which
// names the file of the archive served.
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
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fenwhistle_dat/chain_view.hpp"
#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/folder/member_path.hpp"
#include "fuse_loop.hpp"
#include "fuse_messages.hpp"

namespace {

using fenwhistle_dat::mount::Agreed;

/// Nodes: the root, the one folder, the one file.
constexpr fuse_ino_t kRoot = FUSE_ROOT_ID;
constexpr fuse_ino_t kFolder = 2;
constexpr fuse_ino_t kFile = 3;
constexpr double kCacheSeconds = 86400.0;

/// The reading floor's file: a stored file of an archive, its chain walked at the first read.
struct ArchiveFile {
  fenwhistle_dat::DatDatabase db;
  fenwhistle_dat::DatFileEntry entry;
  std::once_flag walked;
  std::optional<fenwhistle_dat::ChainView> chain;  // empty when the walk failed
};

struct Floor {
  std::vector<char> bytes;                // the file, for the floor
  std::optional<ArchiveFile> archive;     // the file, for the reading floor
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
  st->st_size = static_cast<off_t>(floor.archive ? floor.archive->entry.size : floor.bytes.size());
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

/// A read of the reading floor: the chain walked once, then the request's bytes read from the archive.
void read_archive(fuse_req_t req, ArchiveFile& file, std::size_t size, std::size_t pos) {
  std::call_once(file.walked, [&file] {
    if (auto chain = fenwhistle_dat::ChainView::open(file.db, file.entry.offset, file.entry.size)) {
      file.chain.emplace(std::move(*chain));
    }
  });
  if (!file.chain) return static_cast<void>(fuse_reply_err(req, EIO));
  const std::size_t n = pos >= file.entry.size ? 0 : std::min<std::size_t>(size, file.entry.size - pos);
  thread_local std::vector<std::byte> buffer;
  if (buffer.size() < n) buffer.resize(n);
  if (!file.chain->read_at(pos, std::span(buffer.data(), n))) return static_cast<void>(fuse_reply_err(req, EIO));
  fuse_reply_buf(req, reinterpret_cast<const char*>(buffer.data()), n);
}

void on_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  Floor& floor = floor_of(req);
  if (ino != kFile) return static_cast<void>(fuse_reply_err(req, EISDIR));
  const auto pos = static_cast<std::size_t>(offset);
  if (floor.archive) return read_archive(req, *floor.archive, size, pos);
  const std::size_t n = pos >= floor.bytes.size() ? 0 : std::min(size, floor.bytes.size() - pos);
  fuse_reply_buf(req, floor.bytes.data() + (n == 0 ? 0 : pos), n);
}

/// Serves the stored file whose extracted path is `relative` (TT/IIIIIIII.bin) of the archive at
/// `path`; false, with a line saying why in `why`, when the archive holds no such file.
bool open_stored_file(Floor& floor, const std::filesystem::path& path, const std::filesystem::path& relative,
                      std::string& why) {
  const auto id = fenwhistle_dat::folder::id_of_member_path(relative);
  if (!id) {
    why = relative.string() + " is not the path of a file in the extracted tree";
    return false;
  }
  auto db = fenwhistle_dat::DatDatabase::open(path);
  if (!db) {
    why = fenwhistle_dat::error_message(db.error(), path);
    return false;
  }
  const fenwhistle_dat::DatFileEntry* entry = db->find(*id);
  if (entry == nullptr || entry->is_compressed()) {
    why = "no stored file " + fenwhistle_dat::id_text(*id) + " in the archive";
    return false;
  }
  const fenwhistle_dat::DatFileEntry kept = *entry;
  floor.archive.emplace(std::move(*db), kept);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Floor floor;
  const bool reading = argc == 5 && std::string_view(argv[1]) == "--archive";
  if (argc != 4 && !reading) {
    std::fprintf(stderr, "usage: %s FILE FOLDER/NAME MOUNTPOINT\n       %s --archive ARCHIVE FOLDER/NAME MOUNTPOINT\n",
                 argv[0], argv[0]);
    return 1;
  }
  if (reading) {
    std::string why;
    if (!open_stored_file(floor, argv[2], argv[3], why)) {
      std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
      return 1;
    }
    argv += 1;  // ARCHIVE stands where FILE does in the first form
  } else {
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
