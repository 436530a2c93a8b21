// Real mounts through `fenwhistle-dat mount`, of archives the writer builds, made by the harness's
// Mount objects (mount_harness.hpp). The tests skip, saying why, when the FUSE device cannot be used.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "fenwhistle_dat/writer/splitmix64.hpp"
#include "fenwhistle_dat/folder/member_path.hpp"
#include "mount_harness.hpp"
#include "mount_table.hpp"
#include "support/printers.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "tests/compressible_bytes.hpp"

namespace fenwhistle_dat::mount {
namespace {

using testing::BackgroundMount;
using testing::compressible_bytes;
using testing::force_cleanup;
using testing::kTool;
using testing::Mount;
using testing::mount_options_at;
using testing::mount_type_at;
using testing::processes_mentioning;
using testing::program;
using testing::TempDir;
using testing::wait_for;
using namespace std::chrono_literals;

/// Files of several types, stored and compressed, empty to a few blocks, and one of 3 MiB.
std::vector<ArchiveFile> sample_files(bool big) {
  // Gives 45 files, or 46 with the 3 MiB one. The loop's files grow by 397 bytes, from 100 for
  // 0x13000000 to 15583 for 0x13000027; those with even ids are compressed and those with odd ids
  // are stored as they are. Several tests rely on these sizes and ids, so a change here must be
  // carried over to their expected messages and block counts.
  std::vector<ArchiveFile> files;
  auto add = [&](std::uint32_t id, std::size_t size, bool compress) {
    ArchiveFile f;
    f.id = id;
    f.data = compressible_bytes(id, size);
    f.compress = compress;
    // The properties are derived from the id, so they differ between files and come out the same
    // on each call: 0x0A0000BC gets flags 0xB0 and 0x06000010 gets 0x10.
    f.properties.bit_flags = id & 0xF0;
    f.properties.timestamp = id * 3;
    f.properties.version = id % 7;
    files.push_back(std::move(f));
  };
  add(0x01000001, 0, false);
  add(0x01000002, 1, false);
  add(0x06000010, 70000, true);
  add(0x06000011, 2, true);
  add(0x0A0000BC, 5000, false);
  for (std::uint32_t i = 0; i < 40; ++i) add(0x13000000 + i, 100 + 397 * i, i % 2 == 0);
  if (big) add(0x0F000001, 3u << 20, false);
  return files;
}

// Writes the sample archive with its blocks scattered and returns its path. A failed write is
// recorded with EXPECT, since ASSERT cannot be used in a function that returns a value; the path
// is returned all the same, and the caller then fails when it opens the archive.
std::filesystem::path write_sample(const TempDir& dir, bool big, std::uint32_t block_size = 1024) {
  const auto path = dir / "sample.dat";
  ArchiveOptions options;
  options.block_size = block_size;
  options.placement = BlockPlacement::Scattered;
  EXPECT_TRUE(write_archive(path, sample_files(big), options).has_value());
  return path;
}

// The path of a file below the mount's root, as the library lays it out: 0x13000001 is
// 13/13000001.bin, in a folder named by the id's top byte.
std::filesystem::path relative_path(std::uint32_t id) { return folder::member_path(id); }

// Reads a whole file with plain system calls. When the file cannot be opened, this records a test
// failure and returns no bytes, so a caller comparing two files that are both absent still fails.
Bytes read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
    return {};
  }
  Bytes out;
  std::byte buffer[65536];
  // A read error ends the loop just as the end of the file does, and the bytes read so far are
  // returned; it is the caller's comparison that notices the missing rest.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.insert(out.end(), buffer, buffer + n);
  ::close(fd);
  return out;
}

// Takes the archive opened directly through DatDatabase as the reference, then walks its file
// table and compares size, mode, owner, time and contents of each mounted file with it.
TEST(MountCommand, EveryFileReadsAsGetFileWithExactAttributes) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  const auto archive = write_sample(dir, false);
  auto db = DatDatabase::open(archive);
  ASSERT_TRUE(db.has_value());
  struct stat archive_stat {};
  ASSERT_EQ(::stat(archive.c_str(), &archive_stat), 0);
  Mount mount(dir, archive);
  ASSERT_TRUE(mount.ok()) << mount.log();

  for (const auto& [id, entry] : db->files()) {
    SCOPED_TRACE(relative_path(id));
    auto expected = db->get_file(id);
    ASSERT_TRUE(expected.has_value());
    struct stat st {};
    ASSERT_EQ(::stat((mount / relative_path(id).string()).c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), expected->size());
    // The whole mode is compared, type and permission bits together, so a stray write or execute
    // bit fails the test as well.
    EXPECT_EQ(st.st_mode, S_IFREG | 0444);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_gid, ::getgid());
    // Files and folders carry the archive's own modification time, to the second, not the time of
    // mounting.
    EXPECT_EQ(st.st_mtim.tv_sec, archive_stat.st_mtim.tv_sec);
    EXPECT_EQ(read_file(mount / relative_path(id).string()), *expected);
  }
  // The empty name stands for the mount's root. The others are the top bytes of the ids in the
  // sample; 0F is absent because the archive was written without the 3 MiB file.
  for (const char* folder : {"", "01", "06", "0A", "13"}) {
    SCOPED_TRACE(folder);
    struct stat st {};
    ASSERT_EQ(::stat((mount.path() / folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode, S_IFDIR | 0555);
    EXPECT_EQ(st.st_mtim.tv_sec, archive_stat.st_mtim.tv_sec);
  }
  // mmap readers see the whole length.
  const auto mapped_path = mount / relative_path(0x06000010).string();
  const int fd = ::open(mapped_path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // This file is compressed in the archive, so the size the mount reports must be the decoded
  // 70000 bytes, which span 18 pages of 4096. With a smaller reported size, touching a page wholly
  // beyond it would end the test with SIGBUS rather than a failed comparison.
  void* mapped = ::mmap(nullptr, 70000, PROT_READ, MAP_PRIVATE, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto expected = db->get_file(0x06000010);
  EXPECT_EQ(std::memcmp(mapped, expected->data(), expected->size()), 0);
  ::munmap(mapped, 70000);
  ::close(fd);
}

// Holds the mount against the tool's other commands: the mounted tree must equal what extract
// writes, and build must be able to read the mount as its input folder and produce an archive with
// the same content.
TEST(MountCommand, TreeEqualsExtractAndBuildsTheArchiveBack) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  const auto archive = write_sample(dir, false);
  auto extracted = testing::run_process({kTool, "extract", archive.string(), (dir / "extracted").string()});
  ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
  Mount mount(dir, archive);
  ASSERT_TRUE(mount.ok()) << mount.log();

  // A recursive diff also reports names present on one side only, so exit code 0 means the same
  // set of files as well as the same bytes.
  auto diff = testing::run_process({program("diff"), "-r", (dir / "extracted").string(), mount.path().string()});
  EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;
  // The diff would also pass if both trees lacked index.json; read_file records a failure when it
  // cannot open one, which closes that gap.
  EXPECT_EQ(read_file(mount / "index.json"), read_file(dir / "extracted" / "index.json"));

  auto built = testing::run_process({kTool, "build", mount.path().string(), (dir / "copy.dat").string()});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  auto compared = testing::run_process({kTool, "diff", archive.string(), (dir / "copy.dat").string(), "--content"});
  EXPECT_EQ(compared.exit_code, 0) << compared.out << compared.err;
}

/// Reads at random offsets and lengths of a 3 MiB stored file and of compressed files, across block
/// boundaries, from four threads at once; each slice equals the same slice of get_file.
TEST(MountCommand, ConcurrentRandomSlicesEqualGetFile) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  // With blocks of 256 bytes, 4 of them the link, each block carries 252 bytes. The 3 MiB file is
  // then a chain of 12484 blocks, and most slices cross several block boundaries.
  const auto archive = write_sample(dir, true, 256);
  auto db = DatDatabase::open(archive);
  ASSERT_TRUE(db.has_value());
  Mount mount(dir, archive, {"--cache-size", "1"});
  ASSERT_TRUE(mount.ok()) << mount.log();

  const std::vector<std::uint32_t> ids = {0x0F000001, 0x06000010, 0x13000000, 0x13000026, 0x13000027};
  std::map<std::uint32_t, Bytes> expected;
  // Filled before the threads start, with each id they can pick, so the lookup expected[id] inside
  // them finds its entry and never inserts into the shared map.
  for (const std::uint32_t id : ids) expected[id] = *db->get_file(id);
  // The threads only count what goes wrong; the checks are made on the totals after the threads
  // have been joined.
  std::atomic<int> mismatches{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (std::uint64_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own generator with a fixed seed, so the threads read different slices
      // while the sequence of slices in each is the same from run to run.
      SplitMix64 rng(t + 1);
      for (int i = 0; i < 150; ++i) {
        const std::uint32_t id = ids[rng.next() % ids.size()];
        const Bytes& want = expected[id];
        // The position may lie at or up to 9 bytes past the end, to cover reads that must return
        // nothing: for the 100-byte file it runs from 0 to 109.
        const std::size_t pos = rng.next() % (want.size() + 10);
        // Every third read may ask for up to 300000 bytes, the others for up to 3000, so long
        // reads and short ones overlap in time. The 1 added keeps the length from being zero.
        const std::size_t length = 1 + rng.next() % (i % 3 == 0 ? 300000 : 3000);
        const int fd = ::open((mount / relative_path(id).string()).c_str(), O_RDONLY);
        if (fd < 0) {
          ++failures;
          continue;
        }
        Bytes got(length);
        const ssize_t n = ::pread(fd, got.data(), length, static_cast<off_t>(pos));
        ::close(fd);
        // What pread must return, cut at the end of the file. For a file of 100 bytes, position 95
        // with length 3000 gives 5, and position 104 gives 0. The comparison below clamps the
        // position in the same way, so that the iterator into the expected bytes never passes
        // their end.
        const std::size_t expected_n = pos >= want.size() ? 0 : std::min(length, want.size() - pos);
        if (n < 0) {
          ++failures;
        } else if (static_cast<std::size_t>(n) != expected_n ||
                   !std::equal(got.begin(), got.begin() + n, want.begin() + static_cast<std::ptrdiff_t>(std::min(pos, want.size())))) {
          ++mismatches;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

// Runs each kind of modifying call against the mount and expects EROFS itself, not merely some
// failure: a permission or missing-file error would mean that the call was refused for another
// reason.
TEST(MountCommand, EveryWriteFailsWithEROFS) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  const auto archive = write_sample(dir, false);
  Mount mount(dir, archive);
  ASSERT_TRUE(mount.ok()) << mount.log();
  const std::string file = (mount / "13/13000001.bin").string();
  const std::string folder = (mount / "13").string();
  // Does not exist in the archive; it serves as the name to be created and as the target of
  // rename, link, symlink and mknod.
  const std::string fresh = (mount / "13/new.bin").string();
  struct Case {
    const char* name;
    std::function<int()> call;  // -1 with errno on failure
  };
  // Makes a case out of a path and open flags. Both are captured by value, because the returned
  // function runs long after the parameters are gone. Should an open succeed, the descriptor is
  // closed and 0 returned, which fails the case without leaking it.
  auto open_with = [](const std::string& path, int flags) {
    return [path, flags] {
      const int fd = ::open(path.c_str(), flags, 0644);
      if (fd >= 0) ::close(fd);
      return fd < 0 ? -1 : 0;
    };
  };
  // The truncating open asks for read access only, so it is the truncation alone that must be
  // refused there. The lambdas refer to the strings above by reference, so those must outlive this
  // list.
  const std::vector<Case> cases = {
      {"open for writing", open_with(file, O_WRONLY)},
      {"open for reading and writing", open_with(file, O_RDWR)},
      {"open to append", open_with(file, O_WRONLY | O_APPEND)},
      {"open to truncate", open_with(file, O_RDONLY | O_TRUNC)},
      {"create", open_with(fresh, O_WRONLY | O_CREAT)},
      {"truncate", [&] { return ::truncate(file.c_str(), 0); }},
      {"mkdir", [&] { return ::mkdir((mount / "new").c_str(), 0755); }},
      {"rmdir", [&] { return ::rmdir(folder.c_str()); }},
      {"unlink", [&] { return ::unlink(file.c_str()); }},
      {"rename", [&] { return ::rename(file.c_str(), fresh.c_str()); }},
      {"link", [&] { return ::link(file.c_str(), fresh.c_str()); }},
      {"symlink", [&] { return ::symlink(file.c_str(), fresh.c_str()); }},
      {"mknod", [&] { return ::mknod(fresh.c_str(), S_IFIFO | 0644, 0); }},
      {"chmod", [&] { return ::chmod(file.c_str(), 0644); }},
      {"chown", [&] { return ::chown(file.c_str(), 1, 1); }},
      {"utimes", [&] { return ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0); }},
      {"setxattr", [&] { return ::setxattr(file.c_str(), "user.x", "1", 1, 0); }},
      {"removexattr", [&] { return ::removexattr(file.c_str(), "user.x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that the EROFS left by the previous case cannot pass for this one's result.
    errno = 0;
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(errno, EROFS) << std::strerror(errno);
  }
  // After all the refused calls, the file still reads as it does from the archive directly.
  EXPECT_EQ(read_file(file), *(*DatDatabase::open(archive)).get_file(0x13000001));
}

/// The files in 256-byte blocks as an archive image to damage in place, with where each file's
/// chain starts (read back from the image written as it was built).
struct DamageableImage {
  Bytes image;
  // Offset of each file's first block in the image, keyed by file id. The link-changing methods
  // look ids up with at(), so an id that is not in the archive throws instead of damaging
  // something else.
  std::map<std::uint32_t, std::uint32_t> first_block;

  /// Points `id`'s first link past the end of the archive.
  void break_first_link(std::uint32_t id) { set_link(first_block.at(id), 0xFFFFFFFF); }
  /// Makes `id`'s second block link back to its first: the links loop.
  void loop_back(std::uint32_t id) { set_link(link_at(first_block.at(id)), first_block.at(id)); }
  /// Ends `id`'s chain after its first block (a link of 0), however many blocks it had.
  void cut_after_first_block(std::uint32_t id) { set_link(first_block.at(id), 0); }

  /// The link at the start of the block at `pos`.
  [[nodiscard]] std::uint32_t link_at(std::uint32_t pos) const {
    // The link is stored lowest byte first: the bytes 00 04 00 00 give 0x400. There is no range
    // check, so the block position must lie at least 4 bytes before the end of the image.
    std::uint32_t link = 0;
    for (std::size_t i = 0; i < 4; ++i) link |= std::to_integer<std::uint32_t>(image[pos + i]) << (8 * i);
    return link;
  }
  // Overwrites the 4 link bytes in the order link_at reads them; the cast keeps the low 8 bits of
  // each shifted value. loop_back passes a position it has just read from a link, so it needs a
  // file of at least two blocks: the link of a chain's last block is 0, and the write would then
  // land on the first bytes of the archive.
  void set_link(std::uint32_t pos, std::uint32_t link) {
    for (std::size_t i = 0; i < 4; ++i) image[pos + i] = static_cast<std::byte>(link >> (8 * i));
  }
};

// Builds the image in memory, writes it untouched to whole.dat and opens that copy to learn the
// offsets, which hold for the image too as both have the same bytes. Callers damage the image and
// write it under another name. Gives nullopt if the build or the open fails.
std::optional<DamageableImage> damageable_image(TempDir& dir, const std::vector<ArchiveFile>& files) {
  auto image = build_archive(files, ArchiveOptions{.block_size = 256});
  if (!image) return std::nullopt;
  auto db = DatDatabase::open(dir.write_file("whole.dat", *image));
  if (!db) return std::nullopt;
  // The image may be moved only now, after whole.dat has been written from it.
  DamageableImage damageable{std::move(*image), {}};
  for (const auto& [id, entry] : db->files()) damageable.first_block.emplace(id, entry.offset);
  return damageable;
}

// Damages two files in different ways, one in its chain and one in its compressed data, and checks
// that the harm stays with them: their reads fail each time, the log names each of them once, and
// the remaining files read in full.
TEST(MountCommand, DamagedFileGivesEIOOnceLoggedWhileOthersRead) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  std::vector<ArchiveFile> files = sample_files(false);
  auto damaged = damageable_image(dir, files);
  ASSERT_TRUE(damaged.has_value());
  // 0x13000001's first link points past the end; 0x06000010 declares more than it decodes to.
  damaged->break_first_link(0x13000001);
  const std::uint32_t compressed = damaged->first_block.at(0x06000010);
  // Skips the 4-byte link and changes the third byte of the declared length, which is stored
  // lowest byte first. 70000 is 0x00011170, so its bytes are 70 11 01 00; turning 01 into 7F
  // declares 0x007F1170, or 8327536 bytes.
  damaged->image[compressed + 4 + 2] = std::byte{0x7F};  // the declared length grows by far
  const auto archive = dir.write_file("damaged.dat", damaged->image);
  Mount mount(dir, archive);
  ASSERT_TRUE(mount.ok()) << mount.log();

  // 0x13000001 holds 497 bytes, more than the 252 of one block, so reading it has to follow the
  // broken first link.
  for (const std::uint32_t id : {0x13000001u, 0x06000010u}) {
    SCOPED_TRACE(relative_path(id));
    // The second attempt shows that the error is given again, and lets the log check below prove
    // that the repeat adds no line.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const int fd = ::open((mount / relative_path(id).string()).c_str(), O_RDONLY);
      // Opening a damaged file succeeds; the damage shows at the first read.
      ASSERT_GE(fd, 0) << std::strerror(errno);
      char buffer[4096];
      errno = 0;
      EXPECT_EQ(::read(fd, buffer, sizeof buffer), -1);
      EXPECT_EQ(errno, EIO);
      ::close(fd);
    }
  }
  for (const ArchiveFile& f : files) {
    if (f.id == 0x13000001 || f.id == 0x06000010) continue;
    SCOPED_TRACE(relative_path(f.id));
    EXPECT_EQ(read_file(mount / relative_path(f.id).string()), f.data);
  }
  // One line per damaged file, however often it is read, naming the archive, the id and the path.
  std::istringstream log(mount.log());
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  // An ASSERT, because the checks below index both lines and must not run when there are fewer.
  ASSERT_EQ(lines.size(), 2u) << mount.log();
  // The lines come in the order of the reads, 13000001 first. Sorting puts folder 06 ahead of 13,
  // so the checks below do not depend on that order.
  std::sort(lines.begin(), lines.end());
  // The same byte change worked out on the number: clearing bits 16 to 23 of 70000 leaves 4464,
  // and adding 0x7F0000 gives 8327536, the length the message must quote.
  const std::uint32_t declared = (70000u & ~0xFF0000u) | 0x7F0000u;
  EXPECT_EQ(lines[0], "fenwhistle-dat: \"" + (mount / "06/06000010.bin").string() + "\": file 0x06000010 in \"" +
                          archive.string() + "\" is damaged: its compressed data decodes to 70000 of the " +
                          std::to_string(declared) + " bytes it declares");
  EXPECT_EQ(lines[1], "fenwhistle-dat: \"" + (mount / "13/13000001.bin").string() +
                          "\": cannot read file 0x13000001 from \"" + archive.string() +
                          "\": a read ran past the end of the file");
}

/// The lines of the file at `path`.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
  // A file that cannot be opened gives no lines, so a log that was never created fails the
  // comparison with the expected lines.
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// Expects reads of the file at `path` to fail with EIO, twice over: a slice from its middle, then
/// its first bytes.
void expect_every_read_fails(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const int fd = ::open(path.c_str(), O_RDONLY);
    // In a helper, ASSERT leaves only the helper: the calling test goes on with its next step.
    ASSERT_GE(fd, 0) << std::strerror(errno);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    char buffer[4096];
    errno = 0;
    // The middle is read first, so the damage has to be noticed even when a reader never asks for
    // the start. For the 5000-byte file this asks for 100 bytes at 2500. pread leaves the
    // descriptor's position alone, so the read that follows still starts at byte 0.
    EXPECT_EQ(::pread(fd, buffer, 100, st.st_size / 2), -1);
    EXPECT_EQ(errno, EIO);
    errno = 0;
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EIO);
    ::close(fd);
  }
}

// Chains the library reads to their full length but names as damaged (links that loop, a link of
// 0 long before the end) fail every read with EIO and keep their stored size; with --log, each
// one's line lands in that file, once, and nothing goes to stderr.
TEST(MountCommand, DamagedChainsFailEveryReadAndTheLogFileGetsOneLineEach) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  std::vector<ArchiveFile> files = sample_files(false);
  auto image = damageable_image(dir, files);
  ASSERT_TRUE(image.has_value());
  const std::uint32_t looped = 0x0A0000BC;  // 5000 bytes stored: 20 blocks
  const std::uint32_t cut = 0x13000003;     // 1291 bytes stored: 6 blocks
  image->loop_back(looped);
  image->cut_after_first_block(cut);
  const auto archive = dir.write_file("damaged.dat", image->image);
  const auto log_path = dir / "damage.log";
  Mount mount(dir, archive, {"--log", log_path.string()});
  ASSERT_TRUE(mount.ok()) << mount.log();
  auto db = DatDatabase::open(archive);
  ASSERT_TRUE(db.has_value());

  for (const std::uint32_t id : {looped, cut}) {
    SCOPED_TRACE(relative_path(id));
    struct stat st {};
    ASSERT_EQ(::stat((mount / relative_path(id).string()).c_str(), &st), 0);
    // Both files are stored uncompressed, so the size in the archive's file table is also the size
    // a reader must see, damaged chain or not.
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), db->files().at(id).size);
    expect_every_read_fails(mount / relative_path(id).string());
  }
  for (const ArchiveFile& f : files) {
    if (f.id == looped || f.id == cut) continue;
    SCOPED_TRACE(relative_path(f.id));
    EXPECT_EQ(read_file(mount / relative_path(f.id).string()), f.data);
  }
  auto line = [&](std::uint32_t id, const std::string& damage) {
    // Room for 0x, eight hex digits and the terminating zero: 2 + 8 + 1 = 11.
    char hex[11];
    std::snprintf(hex, sizeof hex, "0x%08X", id);
    return "fenwhistle-dat: \"" + (mount / relative_path(id).string()).string() + "\": file " + hex + " in \"" +
           archive.string() + "\" is damaged: " + damage;
  };
  // Each file was read four times above, yet has one line, and the lines stand in the order the
  // files were first read. The missing count for the cut file is its 1291 bytes less the 252 in
  // its only linked block: 1039.
  EXPECT_EQ(lines_of(log_path),
            (std::vector<std::string>{
                line(looped, "its block chain's links loop back to a block already read"),
                line(cut, "its block chain ends with 1039 bytes still missing (read on from the last block)")}));
  EXPECT_EQ(mount.log(), "") << "with --log, stderr stays quiet";
}

// Detached, the mount's lines go to the --log file; without one and without /dev/log to reach
// syslog through, mount says at the start that they will be lost.
TEST(MountCommand, DetachedMountLogsToTheLogFileOrSaysItCannotLog) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  std::vector<ArchiveFile> files = sample_files(false);
  auto image = damageable_image(dir, files);
  ASSERT_TRUE(image.has_value());
  image->loop_back(0x0A0000BC);
  const auto archive = dir.write_file("damaged.dat", image->image);
  const std::string expected_line = "fenwhistle-dat: \"" + (dir / "mnt" / "0A/0A0000BC.bin").string() +
                                    "\": file 0x0A0000BC in \"" + archive.string() +
                                    "\" is damaged: its block chain's links loop back to a block already read";
  {
    // Each variant has a block of its own, so that its BackgroundMount is destroyed before the
    // next one is created in the same temporary folder.
    SCOPED_TRACE("--log");
    const auto log_path = dir / "logs" / "mount.log";
    std::filesystem::create_directory(dir / "logs");
    // A line already in the log proves that the mount appends rather than truncates. The temporary
    // stream is closed at the end of this statement, so the line is on disk before the mount
    // starts.
    std::ofstream(log_path) << "an earlier line\n";
    BackgroundMount mount(dir, archive, {"--log", log_path.string()});
    ASSERT_EQ(mount.started.exit_code, 0) << mount.started.err;
    EXPECT_EQ(mount.started.out + mount.started.err, "");
    expect_every_read_fails(mount.mountpoint / "0A/0A0000BC.bin");
    EXPECT_EQ(lines_of(log_path), (std::vector<std::string>{"an earlier line", expected_line})) << "appended";
  }
  {
    SCOPED_TRACE("no --log");
    BackgroundMount mount(dir, archive, {});
    ASSERT_EQ(mount.started.exit_code, 0) << mount.started.err;
    EXPECT_EQ(mount.started.out, "");
    // Whether /dev/log exists depends on the machine running the test, so the expected output is
    // chosen here instead of being fixed.
    if (std::filesystem::exists("/dev/log")) {
      EXPECT_EQ(mount.started.err, "") << "the lines go to syslog";
    } else {
      EXPECT_EQ(mount.started.err,
                "fenwhistle-dat: warning: no /dev/log: damaged files will not be logged; use --log FILE\n");
    }
    // Having nowhere to log changes nothing for readers: they still get EIO.
    expect_every_read_fails(mount.mountpoint / "0A/0A0000BC.bin");
  }
}

/// True when every page of the file at `path` from byte `from` on is in the kernel's page cache;
/// reads nothing.
bool in_page_cache(const std::filesystem::path& path, std::size_t from = 0) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
    return false;
  }
  struct stat st {};
  ::fstat(fd, &st);
  const auto size = static_cast<std::size_t>(st.st_size);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) {
    ADD_FAILURE() << "cannot map " << path << ": " << std::strerror(errno);
    return false;
  }
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds up, so that a partly filled last page counts: with 4096-byte pages, 100 bytes make 1
  // page and 3 MiB makes 768.
  std::vector<unsigned char> pages((size + page - 1) / page);
  const bool asked = ::mincore(mapped, size, pages.data()) == 0;
  ::munmap(mapped, size);
  EXPECT_TRUE(asked) << std::strerror(errno);
  // Starts at the page holding byte from. With 4096-byte pages, byte 3141632 of the 3 MiB file is
  // on page 767, the last one. A start beyond the file is clamped to the end, which leaves no page
  // to check and gives true.
  return asked && std::all_of(pages.begin() + static_cast<std::ptrdiff_t>(std::min(from / page, pages.size())),
                              pages.end(), [](unsigned char p) { return (p & 1) != 0; });
}

// Reading a large stored file from its start in order: once three reads follow one another, the mount
// hands the kernel the bytes after them (1 MiB, then 2, 4, ...) before they are asked for, farther
// than the kernel's own read-ahead reaches, with the bytes get_file gives.
TEST(MountCommand, ReadsInFileOrderFindTheBytesAheadInTheKernel) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  const auto archive = write_sample(dir, true);
  auto db = DatDatabase::open(archive);
  ASSERT_TRUE(db.has_value());
  auto expected = db->get_file(0x0F000001);
  ASSERT_TRUE(expected.has_value());
  ASSERT_EQ(expected->size(), 3u << 20);
  // The final 4096 bytes, from offset 3141632. This part serves as the probe because it lies
  // farthest from where the reading starts.
  const std::size_t last_page = expected->size() - 4096;
  Mount mount(dir, archive);
  ASSERT_TRUE(mount.ok()) << mount.log();
  const auto path = mount / relative_path(0x0F000001).string();

  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  Bytes read(expected->size());
  ASSERT_EQ(::pread(fd, read.data(), 4096, 0), 4096);
  EXPECT_FALSE(in_page_cache(path, last_page)) << "one read alone pushes nothing";
  // The first 2 MiB in order: the pushes reach the end of the file, 1 MiB beyond.
  constexpr std::size_t kChunk = 128 * 1024;
  // Goes on from where the single read stopped, leaving no gap that would break the sequence. It
  // takes 16 reads: 15 of 128 KiB and a last one, at 1970176, shortened to 126976 bytes so that it
  // ends exactly at 2 MiB.
  for (std::size_t pos = 4096; pos < (2u << 20); pos += kChunk) {
    const std::size_t n = std::min(kChunk, (2u << 20) - pos);
    ASSERT_EQ(::pread(fd, read.data() + pos, n, static_cast<off_t>(pos)), static_cast<ssize_t>(n));
  }
  // The reader has not gone beyond 2 MiB, so the last page can be present only because something
  // was fetched ahead of it. The check must come before the loop below, which reads that page
  // itself.
  EXPECT_TRUE(in_page_cache(path, last_page));
  // The remaining 1 MiB is exactly 8 chunks, so no read needs shortening. These bytes are then
  // compared along with the rest, which checks the contents of what was handed over ahead of time.
  for (std::size_t pos = 2u << 20; pos < read.size(); pos += kChunk) {
    ASSERT_EQ(::pread(fd, read.data() + pos, kChunk, static_cast<off_t>(pos)), static_cast<ssize_t>(kChunk));
  }
  ::close(fd);
  EXPECT_TRUE(read == *expected);
}

// Reading a folder's files in listing order: from the second file read in a row on, the mount
// hands the kernel the files that follow before they are read (2, then 4, 8, ...), with the bytes
// get_file gives; a damaged file among them is left to its own read, which fails and logs it.
TEST(MountCommand, ReadsInFolderOrderFindTheFollowingFilesInTheKernel) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  std::vector<ArchiveFile> files = sample_files(false);
  auto image = damageable_image(dir, files);
  ASSERT_TRUE(image.has_value());
  // 0x13000006 falls in the window pushed when 0x13000004 is read; its first link points past the end.
  const std::uint32_t damaged = 0x13000006;
  image->break_first_link(damaged);
  const auto archive = dir.write_file("damaged.dat", image->image);
  Mount mount(dir, archive);
  ASSERT_TRUE(mount.ok()) << mount.log();
  auto path = [&](std::uint32_t id) { return mount / relative_path(id).string(); };
  // Returns a copy of the bytes the file was built from. The search result is used without a
  // check, so the id must be one from the sample.
  auto data = [&](std::uint32_t id) {
    return std::find_if(files.begin(), files.end(), [id](const ArchiveFile& f) { return f.id == id; })->data;
  };
  // The listing makes the kernel hold every file of the folder, none of their pages yet.
  std::size_t listed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(mount.path() / "13")) listed += entry.is_regular_file();
  ASSERT_EQ(listed, 40u);

  // The first read sets off nothing. The read of 0x13000001 is the second in a row and brings in
  // two files, 02 and 03, while 04 stays out.
  EXPECT_EQ(read_file(path(0x13000000)), data(0x13000000));
  EXPECT_FALSE(in_page_cache(path(0x13000001))) << "one read alone pushes nothing";
  EXPECT_EQ(read_file(path(0x13000001)), data(0x13000001));
  EXPECT_TRUE(in_page_cache(path(0x13000002)));
  EXPECT_TRUE(in_page_cache(path(0x13000003)));
  EXPECT_FALSE(in_page_cache(path(0x13000004)));
  // Runs to 0x13000027, the last of the 40 files. Reading 0x13000004, the first file not yet
  // cached, brings in the next four, 05 to 08, of which the damaged 06 is left out.
  for (std::uint32_t id = 0x13000002; id < 0x13000028; ++id) {
    SCOPED_TRACE(relative_path(id));
    if (id == damaged) {
      // Asked before the read, because the point is that the damaged file was passed over while
      // its neighbours were brought in.
      EXPECT_FALSE(in_page_cache(path(id)));
      const int fd = ::open(path(id).c_str(), O_RDONLY);
      ASSERT_GE(fd, 0) << std::strerror(errno);
      char buffer[4096];
      errno = 0;
      EXPECT_EQ(::read(fd, buffer, sizeof buffer), -1);
      EXPECT_EQ(errno, EIO);
      ::close(fd);
      continue;
    }
    // The intact files of the window 05 to 08. This has to be checked before read_file below,
    // which would itself put the pages in the cache.
    if (id == 0x13000005 || id == 0x13000007 || id == 0x13000008) {
      EXPECT_TRUE(in_page_cache(path(id)));
    }
    EXPECT_EQ(read_file(path(id)), data(id));
  }
  const std::string log = mount.log();
  // The whole log is compared: trying the damaged file ahead of its turn must not add a second
  // line, nor may the intact files cause one.
  EXPECT_EQ(log, "fenwhistle-dat: \"" + path(damaged).string() + "\": cannot read file 0x13000006 from \"" +
                     archive.string() + "\": a read ran past the end of the file\n");
}

TEST(MountCommand, SignalsUnmountCleanly) {
  SKIP_WITHOUT_FUSE();
  // Each signal gets its own folder, archive and mount, so that the second round does not depend
  // on how the first one ended.
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    const auto archive = write_sample(dir, false);
    Mount mount(dir, archive);
    ASSERT_TRUE(mount.ok()) << mount.log();
    // The mount has served a read by the time the signal arrives, so it is stopped after use and
    // not merely after starting.
    EXPECT_FALSE(read_file(mount / "index.json").empty());
    EXPECT_EQ(mount.stop_with(signal), 0) << mount.log();
    EXPECT_EQ(mount_type_at(mount.path()), std::nullopt);
    // With the mount gone, the path shows the underlying folder again, which must hold nothing.
    EXPECT_TRUE(std::filesystem::is_empty(mount.path()));
    EXPECT_EQ(mount.log(), "");
  }
}

TEST(MountCommand, MountIsReadOnlyAndAllowOtherReachesTheKernel) {
  SKIP_WITHOUT_FUSE();
  for (const bool allow_other : {false, true}) {
    SCOPED_TRACE(allow_other ? "--allow-other" : "default");
    TempDir dir;
    const auto archive = write_sample(dir, false);
    Mount mount(dir, archive, allow_other ? std::vector<std::string>{"--allow-other"} : std::vector<std::string>{});
    ASSERT_TRUE(mount.ok()) << mount.log();
    // Commas are put around the option list so that an option is found as a whole word wherever it
    // stands: ro,nosuid becomes ,ro,nosuid, and matches ,ro, at its start. A search for a bare ro
    // could hit the inside of another option.
    const std::string options = "," + mount_options_at(mount.path()) + ",";
    EXPECT_NE(options.find(",ro,"), std::string::npos) << options;
    // Compares two truth values, so the option must be present when asked for and absent when not.
    EXPECT_EQ(options.find(",allow_other,") != std::string::npos, allow_other) << options;
  }
}

// As other mounts show themselves: `mount` and /proc/mounts name the archive (its absolute path,
// whatever characters it holds) and the type, and df gives the archive's bytes and file count.
TEST(MountCommand, MountTableNamesTheArchiveAndDfShowsItsSize) {
  SKIP_WITHOUT_FUSE();
  // The second name holds spaces, a comma and one backslash. Commas separate mount options, and
  // /proc/mounts writes spaces and backslashes as octal escapes, so the name must survive both on
  // its way into the table and back.
  for (const char* name : {"sample.dat", "my dats, old\\one.dat"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const auto archive = dir / name;
    ASSERT_TRUE(write_archive(archive, sample_files(false), ArchiveOptions{.block_size = 1024}).has_value());
    auto db = DatDatabase::open(archive);
    ASSERT_TRUE(db.has_value());
    // Mounted through a relative path: the table still names the absolute one.
    const auto relative = std::filesystem::relative(archive, std::filesystem::current_path());
    Mount mount(dir, relative);
    ASSERT_TRUE(mount.ok()) << mount.log();

    const auto shown = mount_at(mount.path());
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->type, "fuse.fenwhistle-dat");
    EXPECT_EQ(shown->source, "fenwhistle-dat:" + std::filesystem::canonical(archive).string());

    struct statvfs st {};
    ASSERT_EQ(::statvfs(mount.path().c_str(), &st), 0) << std::strerror(errno);
    // The block size is left open, but blocks times block size must give the archive's size to the
    // byte, with no rounding up to whole blocks.
    EXPECT_EQ(st.f_blocks * st.f_frsize, std::filesystem::file_size(archive));
    EXPECT_EQ(st.f_bfree, 0u);
    EXPECT_EQ(st.f_bavail, 0u);
    // Counts the files in the archive; index.json and the folders, which the mount also shows, are
    // not included.
    EXPECT_EQ(st.f_files, db->files().size());
    EXPECT_EQ(st.f_ffree, 0u);
    EXPECT_NE(st.f_flag & ST_RDONLY, 0u);
    auto df = testing::run_process({program("df"), "-B1", "--output=size,used,itotal,iused", mount.path().string()});
    ASSERT_EQ(df.exit_code, 0) << df.err;
    // Skips df's heading line; the four numbers follow in the order given to --output. With -B1
    // the sizes are in single bytes, so they can be compared with the file size directly.
    std::istringstream numbers(df.out.substr(df.out.find('\n') + 1));
    std::uint64_t size = 0, used = 0, inodes = 0, inodes_used = 0;
    numbers >> size >> used >> inodes >> inodes_used;
    EXPECT_EQ(size, std::filesystem::file_size(archive)) << df.out;
    // Nothing is reported free, so df works out that the whole size is in use.
    EXPECT_EQ(used, size) << df.out;
    EXPECT_EQ(inodes, db->files().size()) << df.out;
    EXPECT_EQ(inodes_used, inodes) << df.out;
  }
}

// A second mount on a folder that holds one already is refused in one line naming what is mounted
// there, and the first mount goes on serving.
TEST(MountCommand, MountingOnAMountedFolderSaysAlreadyMounted) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  const auto archive = write_sample(dir, false);
  Mount mount(dir, archive);
  ASSERT_TRUE(mount.ok()) << mount.log();
  // Both ways of starting must refuse alike: the detached one has to pass the error and exit code
  // on to the command that was run.
  for (const bool foreground : {false, true}) {
    SCOPED_TRACE(foreground ? "-f" : "detached");
    std::vector<std::string> argv = {kTool, "mount", archive.string(), mount.path().string()};
    if (foreground) argv.push_back("-f");
    auto again = testing::run_process(argv);
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "fenwhistle-dat: mountpoint \"" + mount.path().string() + "\" is already mounted (fenwhistle-dat:" +
                             std::filesystem::canonical(archive).string() + ")\n");
  }
  // A second mount stacked on the same folder would show up as a second table entry with the same
  // mountpoint, so the count must be exactly one.
  const auto mounts = read_mount_table();
  EXPECT_EQ(std::count_if(mounts.begin(), mounts.end(), [&](const MountTableEntry& m) { return m.mountpoint == mount.path(); }),
            1);
  EXPECT_EQ(read_file(mount / relative_path(0x13000003).string()), *(*DatDatabase::open(archive)).get_file(0x13000003));
}

/// Without -f, mount returns once the mount is ready; unmount ends it and its process.
TEST(MountCommand, BackgroundMountIsReadyAtOnceAndUnmountEndsIt) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  const auto archive = write_sample(dir, false);
  const auto mountpoint = dir / "mnt";
  std::filesystem::create_directory(mountpoint);
  // Runs the cleanup even when an ASSERT leaves the test early. It is declared after the temporary
  // folder and is therefore destroyed before it, so the mountpoint is dealt with before the folder
  // that contains it goes away.
  struct Cleanup {
    std::filesystem::path mountpoint;
    ~Cleanup() { force_cleanup(mountpoint); }
  } cleanup{mountpoint};

  const auto log_path = dir / "mount.log";
  auto mounted = testing::run_process({kTool, "mount", archive.string(), mountpoint.string(), "--log", log_path.string()});
  ASSERT_EQ(mounted.exit_code, 0) << mounted.err;
  EXPECT_EQ(mounted.out + mounted.err, "");
  // The very next step reads: no waiting.
  auto db = DatDatabase::open(archive);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(read_file(mountpoint / "13/13000003.bin"), *db->get_file(0x13000003));
  // The command that started the mount has already exited, so the one process still naming the
  // mountpoint is the one that serves it.
  EXPECT_EQ(processes_mentioning(mountpoint.string()).size(), 1u);

  auto unmounted = testing::run_process({kTool, "unmount", mountpoint.string()});
  ASSERT_EQ(unmounted.exit_code, 0) << unmounted.err;
  EXPECT_EQ(mount_type_at(mountpoint), std::nullopt);
  // The process may still be finishing when the unmount command returns, so its end is waited for,
  // whereas the mount itself must be gone from the table at once.
  EXPECT_TRUE(wait_for([&] { return processes_mentioning(mountpoint.string()).empty(); }))
      << "the mount's process is still running";
  EXPECT_TRUE(std::filesystem::is_directory(mountpoint));
  EXPECT_TRUE(std::filesystem::is_empty(mountpoint));
}

// Runs the tool with one mistake per case and checks exit code, output and message, then that the
// path involved has no mount on it. The same empty folder serves several cases, so a mount left
// behind by one would also disturb those after it.
TEST(MountCommand, ErrorsAreOneLineAndLeaveNothingMounted) {
  SKIP_WITHOUT_FUSE();
  TempDir dir;
  const auto archive = write_sample(dir, false);
  std::filesystem::create_directory(dir / "empty");
  std::filesystem::create_directory(dir / "full");
  std::ofstream(dir / "full" / "x") << "x";
  std::ofstream(dir / "file") << "x";
  std::ofstream(dir / "garbage.dat") << "not an archive";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    // Searched for as a part of the message rather than compared in full, so a case may name just
    // the path or the option that must be mentioned.
    std::string error_part;  // in the one line
    std::filesystem::path mountpoint;
  };
  const std::string empty = (dir / "empty").string();
  const std::vector<Case> cases = {
      {"archive missing", {"mount", (dir / "missing.dat").string(), empty}, 1, (dir / "missing.dat").string(), empty},
      {"archive not an archive", {"mount", (dir / "garbage.dat").string(), empty}, 1, (dir / "garbage.dat").string(), empty},
      {"mountpoint missing", {"mount", archive.string(), (dir / "none").string()}, 1,
       "mountpoint \"" + (dir / "none").string() + "\" does not exist", dir / "none"},
      {"mountpoint a file", {"mount", archive.string(), (dir / "file").string()}, 1,
       "mountpoint \"" + (dir / "file").string() + "\" is not a folder", dir / "file"},
      {"mountpoint not empty", {"mount", archive.string(), (dir / "full").string()}, 1,
       "mountpoint \"" + (dir / "full").string() + "\" is not empty", dir / "full"},
      {"cache size negative", {"mount", archive.string(), empty, "--cache-size", "-1"}, 2, "--cache-size", empty},
      {"log file in a missing folder", {"mount", archive.string(), empty, "--log", (dir / "none" / "m.log").string()}, 1,
       "cannot open log file \"" + (dir / "none" / "m.log").string() + "\": No such file or directory", empty},
      {"log file a folder", {"mount", archive.string(), empty, "--log", empty}, 1,
       "cannot open log file \"" + empty + "\": Is a directory", empty},
      {"unmount of a plain folder", {"unmount", empty}, 1, "\"" + empty + "\" is not a mountpoint", empty},
      {"unmount of a missing path", {"unmount", (dir / "none").string()}, 1,
       "\"" + (dir / "none").string() + "\" does not exist", dir / "none"},
      {"unmount of another kind of mount", {"unmount", "/proc"}, 1, "\"/proc\" is not a fenwhistle-dat mount (it is proc)",
       "/proc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {kTool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto result = testing::run_process(argv);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.error_part), std::string::npos) << result.err;
    // Failures while doing the work exit with 1 and print a single prefixed line. A bad option
    // value exits with 2, and there only the mention of the option is checked.
    if (c.exit_code == 1) {
      EXPECT_TRUE(result.err.starts_with("fenwhistle-dat: ")) << result.err;
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    // /proc is a real mount of another kind and stays mounted, so the check for nothing mounted
    // does not apply to it.
    if (c.mountpoint != "/proc") {
      EXPECT_EQ(mount_type_at(c.mountpoint), std::nullopt);
    }
  }
}

/// The FUSE device missing or not permitted, in a mount namespace of the test's own, so that the
/// machine's /dev is never touched: a tmpfs over /dev, or a locked file over /dev/fuse and user 65534.
TEST(MountCommand, FuseDeviceMissingOrNotPermittedIsSaid) {
  SKIP_WITHOUT_FUSE();
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace of the test's own needs root";
  TempDir dir;
  // User 65534 must be able to reach the archive and the mountpoint. Without these permissions,
  // the run could be refused over them instead of the device, and the expected message would not
  // appear.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  const auto archive = write_sample(dir, false);
  std::filesystem::permissions(archive, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
  const auto mountpoint = dir / "mnt";
  std::filesystem::create_directory(mountpoint);
  std::filesystem::permissions(mountpoint, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  std::ofstream(dir / "locked") << "";
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Being root is not always enough to make a mount namespace, in a container for instance, so a
  // trial run of true decides whether to skip. Private propagation keeps mounts made inside from
  // spreading back to the machine.
  auto probe = testing::run_process({program("unshare"), "--mount", "--propagation", "private", "true"});
  if (probe.exit_code != 0) GTEST_SKIP() << "cannot make a mount namespace here: " << probe.err;

  // setup is the shell command that spoils /dev within the namespace, and run_as is a prefix put
  // before the tool's command. The prefix is empty to stay root, and otherwise ends in a space
  // because it is joined directly to what follows.
  struct Case {
    const char* name;
    std::string setup;
    std::string run_as;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing", "mount -t tmpfs none /dev", "",
       "fenwhistle-dat: \"/dev/fuse\" is missing (No such file or directory): the fuse kernel module is not loaded or "
       "the device is not available here\n"},
      {"not permitted", "mount --bind '" + (dir / "locked").string() + "' /dev/fuse",
       "setpriv --reuid=65534 --regid=65534 --clear-groups ",
       "fenwhistle-dat: no permission to use \"/dev/fuse\" (Permission denied): run as a user allowed to open it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The setup runs as root and the switch of user comes after it, since mounting needs root.
    // exec replaces the shell, so the exit code is the tool's own. The paths stand in single
    // quotes, which allows spaces in them but not a single quote.
    const std::string script = c.setup + " && exec " + c.run_as + "'" + kTool + "' mount '" + archive.string() + "' '" +
                               mountpoint.string() + "' -f";
    // The namespace lasts as long as its processes, so the mounts over /dev vanish with this run
    // and need no undoing.
    auto result = testing::run_process({program("unshare"), "--mount", "--propagation", "private", "sh", "-c", script});
    EXPECT_EQ(result.exit_code, 1) << result.err;
    // Comparing all of stderr also catches a setup that failed: the shell's or mount's own message
    // would appear in place of the tool's.
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(mount_type_at(mountpoint), std::nullopt);
  }
}

}  // namespace
}  // namespace fenwhistle_dat::mount
