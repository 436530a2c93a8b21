// One table of damage kinds against every surface that reads a file: the library's fetch with its
// report, `cat`, `extract`, `verify`, `diff` against the clean archive, a read through a real mount
// and Python's strict fetch. Every cell either names the damaged file's id and does not report
// success, or says why that surface cannot see that kind; where a row gives the words of the
// fetch's report, every surface that passes them on says them. Clean files in the same damaged
// archive read correctly everywhere.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <iostream>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/fetch_report.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "support/bytes.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat::testing {
namespace {

const std::string kTool = FENWHISTLE_CLI_EXE;

constexpr std::uint32_t kBlockSize = 256;
constexpr std::uint32_t kPayload = kBlockSize - format::kBlockLinkSize;
constexpr std::uint32_t kStored = 0x06000001;   // many blocks, stored plain
constexpr std::uint32_t kPacked = 0x06000002;   // many blocks, compressed
constexpr std::uint32_t kCleanStored = 0x06000003;
constexpr std::uint32_t kCleanPacked = 0x0A000004;
constexpr std::uint32_t kVictim = 0x06000005;   // a stored file whose chain is made to run into kStored's

std::string hex_id(std::uint32_t id) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", id);
  return text;
}

/// Bytes that do not repeat within a block, so that misplaced blocks show.
Bytes patterned(std::size_t n, unsigned salt) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>((i * 7 + i / 251 + salt * 13) % 256);
  return out;
}

/// Text-like bytes that compress, but not into a single block.
Bytes wordy(std::size_t n, unsigned salt) {
  static constexpr const char* kWords[] = {"marsh ", "ridge ", "hollow ", "fen ", "whistle ", "stone ", "reed "};
  Bytes out;
  std::uint32_t state = 2463534242u + salt;
  while (out.size() < n) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    for (const char* c = kWords[state % 7]; *c != 0 && out.size() < n; ++c) out.push_back(static_cast<std::byte>(*c));
    if (state % 5 == 0 && out.size() < n) out.push_back(static_cast<std::byte>('0' + state % 10));
  }
  return out;
}

std::uint32_t load32(const Bytes& image, std::uint64_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | std::to_integer<std::uint32_t>(image[at + static_cast<std::uint64_t>(k)]);
  return v;
}

void store32(Bytes& image, std::uint64_t at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) image[at + static_cast<std::uint64_t>(k)] = static_cast<std::byte>(value >> (8 * k));
}

/// The clean archive and what the damage needs to know about it.
struct Fixture {
  Bytes image;
  std::map<std::uint32_t, Bytes> content;
  std::map<std::uint32_t, DatFileEntry> entries;
  /// Each file's block positions, in chain order.
  std::map<std::uint32_t, std::vector<std::uint64_t>> blocks;
  std::uint32_t root_offset = 0;
  /// Where the last directory node's bytes end.
  std::uint64_t nodes_end = 0;

  /// Where the directory holds the 24-byte entry of `id`.
  [[nodiscard]] std::uint64_t entry_at(std::uint32_t id) const {
    const DatFileEntry& e = entries.at(id);
    for (std::uint64_t at = format::kLeadingBytes; at + 16 <= image.size(); ++at) {
      if (load32(image, at + 4) == id && load32(image, at + 8) == e.offset && load32(image, at + 12) == e.size) {
        return at;
      }
    }
    ADD_FAILURE() << "no entry for " << hex_id(id);
    return 0;
  }
};

Fixture make_fixture(BlockPlacement placement) {
  {
    Fixture out;
    std::vector<ArchiveFile> files = {
        {kStored, patterned(9 * kPayload + 17, 1), false, {}},
        {kPacked, wordy(12000, 2), true, {}},
        {kCleanStored, patterned(3 * kPayload + 5, 3), false, {}},
        {kCleanPacked, wordy(5000, 4), true, {}},
        {kVictim, patterned(4 * kPayload, 5), false, {}},
    };
    ArchiveOptions options;
    options.block_size = kBlockSize;
    options.placement = placement;
    auto built = build_archive(files, options);
    EXPECT_TRUE(built.has_value()) << debug_string(built.error());
    out.image = std::move(*built);
    for (const ArchiveFile& f : files) out.content[f.id] = f.data;
    TempDir dir;
    const auto path = dir / "clean.dat";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.image.data()), static_cast<std::streamsize>(out.image.size()));
    auto db = DatDatabase::open(path);
    EXPECT_TRUE(db.has_value());
    out.root_offset = db->header().root_offset;
    out.nodes_end = db->node_ranges().back().end;
    for (const auto& [id, entry] : db->files()) {
      out.entries[id] = entry;
      std::vector<std::uint64_t>& chain = out.blocks[id];
      std::uint64_t at = entry.offset;
      for (std::uint32_t left = entry.size; left > 0;) {
        chain.push_back(at);
        left -= std::min(left, kPayload);
        at = load32(out.image, at);
      }
    }
    EXPECT_GE(out.blocks[kPacked].size(), 4u) << "the compressed file must take several blocks";
    return out;
  }
}

/// The clean archive: chains scattered over the data area, or each chain's blocks in a row (nodes
/// first, then the files in id order).
const Fixture& fixture(BlockPlacement placement) {
  static const Fixture scattered = make_fixture(BlockPlacement::Scattered);
  static const Fixture contiguous = make_fixture(BlockPlacement::Contiguous);
  return placement == BlockPlacement::Scattered ? scattered : contiguous;
}

/// A surface that cannot see a kind of damage, and why.
using Blind = std::map<std::string, std::string>;

struct Kind {
  std::string name;
  /// The damaged file.
  std::uint32_t id;
  /// Damages a copy of the clean image.
  std::function<void(const Fixture&, Bytes&)> damage;
  /// What the fetch's report says it met, in the words every surface that reads the file passes on
  /// (cat, extract, diff, Python); unset where the fetch fails or the words depend on how it fails.
  std::function<std::string(const Fixture&)> says;
  /// Surfaces that cannot see this kind: surface name -> reason.
  Blind blind;
  BlockPlacement placement = BlockPlacement::Scattered;
};

const std::string kWholePassOnly = "bytes shared by two chains show only to a pass over every chain";

std::vector<Kind> kinds() {
  return {
      {"looping links", kStored,
       [](const Fixture& f, Bytes& image) {
         const auto& b = f.blocks.at(kStored);
         store32(image, b[4], static_cast<std::uint32_t>(b[1]));
       },
       [](const Fixture&) { return std::string("its block chain's links loop back to a block already read"); }, {}},
      {"a link back into the chain's own earlier bytes", kStored,
       [](const Fixture& f, Bytes& image) {
         const auto& b = f.blocks.at(kStored);
         store32(image, b[3], static_cast<std::uint32_t>(b[0] + 100));
       },
       {}, {}},
      {"a link of 0 before the end", kStored,
       [](const Fixture& f, Bytes& image) { store32(image, f.blocks.at(kStored)[2], 0); }, {}, {}},
      {"a link of 0 before the end, the rest read on from the blocks in a row", kStored,
       [](const Fixture& f, Bytes& image) { store32(image, f.blocks.at(kStored)[2], 0); },
       // Blocks 0 to 2 are read; the rest is read on after the third, where the chain's next blocks lie.
       [](const Fixture& f) {
         return "its block chain ends with " + std::to_string(f.entries.at(kStored).size - 3 * kPayload) +
                " bytes still missing (read on from the last block)";
       },
       {}, BlockPlacement::Contiguous},
      {"an entry offset in the leading 400 bytes", kStored,
       [](const Fixture& f, Bytes& image) { store32(image, f.entry_at(kStored) + 8, 0); },
       [](const Fixture&) {
         return std::string(
             "its block chain uses offset 0, inside the archive's 400 leading bytes (zero filler and header)");
       },
       {}},
      {"a link into the header", kPacked,
       [](const Fixture& f, Bytes& image) { store32(image, f.blocks.at(kPacked)[1], format::kHeaderOffset); }, {}, {}},
      {"a link past the end", kStored,
       [](const Fixture& f, Bytes& image) { store32(image, f.blocks.at(kStored)[5], 0x7FFFFF00); }, {}, {}},
      {"an entry pointing into a directory node", kStored,
       [](const Fixture& f, Bytes& image) { store32(image, f.entry_at(kStored) + 8, f.root_offset); },
       [](const Fixture& f) {
         return "its block chain uses offset " + std::to_string(f.root_offset) + ", inside a directory node";
       },
       {}},
      {"compressed data declaring more than it holds", kPacked,
       [](const Fixture& f, Bytes& image) {
         const std::uint64_t at = f.blocks.at(kPacked)[0] + format::kBlockLinkSize;
         store32(image, at, load32(image, at) + 100);
       },
       {}, {}},
      {"compressed data declaring far more than it holds", kPacked,
       [](const Fixture& f, Bytes& image) {
         store32(image, f.blocks.at(kPacked)[0] + format::kBlockLinkSize, 0x7FFFFFFF);
       },
       {}, {}},
      {"the archive truncated inside a compressed file's chain", kPacked,
       [](const Fixture& f, Bytes& image) {
         // Chains in a row put the directory first: a cut inside the file's third block leaves it
         // readable.
         ASSERT_LT(f.nodes_end, f.blocks.at(kPacked)[2]);
         image.resize(f.blocks.at(kPacked)[2] + 8);
       },
       {}, {}, BlockPlacement::Contiguous},
      {"a cross-link into another file's chain", kVictim,
       [](const Fixture& f, Bytes& image) {
         store32(image, f.blocks.at(kVictim)[1], static_cast<std::uint32_t>(f.blocks.at(kStored)[2]));
       },
       {},
       {{"fetch", kWholePassOnly}, {"cat", kWholePassOnly}, {"extract", kWholePassOnly},
        {"mount", kWholePassOnly}, {"python", kWholePassOnly}}},
  };
}

/// The clean files whose every block survives the damage (truncation loses the blocks past the cut).
std::vector<std::uint32_t> clean_ids(const Fixture& f, const Bytes& damaged, std::uint32_t damaged_id) {
  std::vector<std::uint32_t> out;
  for (const auto& [id, chain] : f.blocks) {
    if (id == damaged_id || id == kVictim) continue;
    if (std::all_of(chain.begin(), chain.end(), [&](std::uint64_t b) { return b + kBlockSize <= damaged.size(); })) {
      out.push_back(id);
    }
  }
  return out;
}

Bytes read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes_of(text);
}

void write_all(const std::filesystem::path& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string folder_of(std::uint32_t id) {
  char text[32];
  std::snprintf(text, sizeof text, "%02X/%08X.bin", format::file_type(id), id);
  return text;
}

/// What a surface said about a damaged file: it names the id and does not report success.
void expect_named(const std::string& surface, const ProcessResult& r, std::uint32_t id) {
  SCOPED_TRACE(surface);
  EXPECT_NE(r.exit_code, 0) << "reported success\nstdout: " << r.out << "\nstderr: " << r.err;
  EXPECT_NE((r.out + r.err).find(hex_id(id)), std::string::npos)
      << "does not name " << hex_id(id) << "\nstdout: " << r.out << "\nstderr: " << r.err;
}

bool is_blind(const Kind& kind, const std::string& surface) { return kind.blind.contains(surface); }

/// What a surface said about a damaged file contains the words of the fetch's report, when the row
/// gives them.
void expect_says(const std::string& surface, const std::string& said, const Kind& kind, const Fixture& f) {
  if (!kind.says) return;
  SCOPED_TRACE(surface);
  EXPECT_NE(said.find(kind.says(f)), std::string::npos) << "does not say \"" << kind.says(f) << "\"\n" << said;
}

std::optional<std::string> why_no_mount() {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse";
  if (::geteuid() != 0 && ::access("/usr/bin/fusermount3", X_OK) != 0) return "not root and no fusermount3";
  return std::nullopt;
}

/// A detached mount of `archive` at `mountpoint`, unmounted when it goes.
class Mounted {
 public:
  Mounted(const std::filesystem::path& archive, const std::filesystem::path& mountpoint) : mountpoint_(mountpoint) {
    std::filesystem::create_directories(mountpoint);
    const ProcessResult r = run_process({kTool, "mount", archive.string(), mountpoint.string()});
    ok_ = r.exit_code == 0;
    error_ = r.err;
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  ~Mounted() {
    if (!ok_) return;
    if (run_process({kTool, "unmount", mountpoint_.string()}).exit_code != 0) ::umount2(mountpoint_.c_str(), MNT_DETACH);
  }
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  std::filesystem::path mountpoint_;
  bool ok_ = false;
  std::string error_;
};

/// Reads the whole file at `path` with read(2); the errno of the first failed read, or 0.
int read_errno(const std::filesystem::path& path, Bytes* out) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return errno;
  std::byte buffer[4096];
  int error = 0;
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    if (out != nullptr) out->insert(out->end(), buffer, buffer + n);
  }
  ::close(fd);
  return error;
}

TEST(DamageTable, EverySurfaceNamesTheDamagedFileOrSaysWhyItCannotSeeIt) {
  TempDir dir;
  const auto no_mount = why_no_mount();
  if (no_mount) std::cout << "[ mount column left out: " << *no_mount << " ]\n";
#ifndef FENWHISTLE_PYTHON_EXE
  std::cout << "[ python column left out: the module is not built in this configuration ]\n";
#endif

  int n = 0;
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    const Fixture& f = fixture(kind.placement);
    const std::string tag = "k" + std::to_string(n++);
    const auto clean_path = dir / (tag + ".clean.dat");
    write_all(clean_path, f.image);
    Bytes image = f.image;
    kind.damage(f, image);
    const auto path = dir / (tag + ".dat");
    write_all(path, image);
    const std::vector<std::uint32_t> clean = clean_ids(f, image, kind.id);
    ASSERT_FALSE(clean.empty());

    // The library: the fetch fails, or its report names damage.
    auto db = DatDatabase::open(path);
    ASSERT_TRUE(db.has_value()) << debug_string(db.error());
    {
      Bytes out;
      FetchReport report;
      const auto fetched = db->get_file(kind.id, out, &report);
      if (!is_blind(kind, "fetch")) {
        EXPECT_TRUE(!fetched || report.damaged()) << "the fetch reads as clean";
        expect_says("fetch", report.describe(), kind, f);
      } else {
        EXPECT_FALSE(report.damaged()) << "a fetch cannot see this; the table is out of date";
      }
      for (const std::uint32_t id : clean) {
        Bytes good;
        FetchReport none;
        ASSERT_TRUE(db->get_file(id, good, &none).has_value()) << hex_id(id);
        EXPECT_FALSE(none.damaged()) << hex_id(id) << ": " << none.describe();
        EXPECT_EQ(hex(good), hex(f.content.at(id))) << hex_id(id);
      }
    }

    // cat: the damaged file warns and exits non-zero; a clean one is exact.
    {
      const auto out = dir / (tag + ".cat");
      const ProcessResult r = run_process({kTool, "cat", path.string(), hex_id(kind.id), "-o", out.string()});
      if (!is_blind(kind, "cat")) {
        expect_named("cat", r, kind.id);
        expect_says("cat", r.err, kind, f);
      }
      const auto good = dir / (tag + ".good");
      const ProcessResult g = run_process({kTool, "cat", path.string(), hex_id(clean.front()), "-o", good.string()});
      // A truncated archive is itself damaged: the clean file's bytes are right, and the warning about
      // the archive makes the status 1.
      EXPECT_EQ(g.exit_code, image.size() < f.image.size() ? 1 : 0) << g.err;
      EXPECT_EQ(hex(read_all(good)), hex(f.content.at(clean.front())));
    }

    // extract: names the damaged file; every clean file is written exactly.
    {
      const auto folder = dir / (tag + ".x");
      const ProcessResult r = run_process({kTool, "extract", path.string(), folder.string()});
      if (!is_blind(kind, "extract")) {
        expect_named("extract", r, kind.id);
        expect_says("extract", r.err, kind, f);
      }
      for (const std::uint32_t id : clean) EXPECT_EQ(hex(read_all(folder / folder_of(id))), hex(f.content.at(id)));
    }

    // verify: an error naming the file.
    expect_named("verify", run_process({kTool, "verify", path.string()}), kind.id);

    // diff against the clean archive: never "identical".
    {
      const ProcessResult r = run_process({kTool, "diff", clean_path.string(), path.string()});
      if (!is_blind(kind, "diff")) {
        expect_named("diff", r, kind.id);
        expect_says("diff", r.err, kind, f);
      }
      EXPECT_EQ(r.out.find("identical"), std::string::npos) << r.out;
    }

    // A read through a real mount fails with EIO; clean files read exactly.
    if (!no_mount && !is_blind(kind, "mount")) {
      const auto mountpoint = dir / (tag + ".mnt");
      Mounted mounted(path, mountpoint);
      ASSERT_TRUE(mounted.ok()) << mounted.error();
      Bytes got;
      EXPECT_EQ(read_errno(mountpoint / folder_of(kind.id), &got), EIO)
          << "the mount served " << got.size() << " bytes of a damaged file";
      for (const std::uint32_t id : clean) {
        Bytes good;
        EXPECT_EQ(read_errno(mountpoint / folder_of(id), &good), 0) << hex_id(id);
        EXPECT_EQ(hex(good), hex(f.content.at(id))) << hex_id(id);
      }
    }

#ifdef FENWHISTLE_PYTHON_EXE
    // Python's strict fetch raises DamagedFileError (or the fetch's own error) carrying the id.
    if (!is_blind(kind, "python")) {
      std::string script =
          "import sys, fenwhistle_dat as f\n"
          "db = f.DatDatabase(sys.argv[1])\n"
          "bad = int(sys.argv[2], 16)\n"
          "for good in sys.argv[3:]:\n"
          "    db.get_file(int(good, 16), strict=True)\n"
          "try:\n"
          "    db.get_file(bad, strict=True)\n"
          "except f.DatError as e:\n"
          "    assert e.id == bad, (e.id, bad)\n"
          "    print(type(e).__name__, e)\n"
          "    sys.exit(3)\n"
          "print('read as clean')\n";
      std::vector<std::string> argv = {FENWHISTLE_PYTHON_EXE, "-c", script, path.string(), hex_id(kind.id)};
      for (const std::uint32_t id : clean) argv.push_back(hex_id(id));
      ProcessOptions options;
      options.env["PYTHONPATH"] = FENWHISTLE_PYTHONPATH;
      options.env["PYTHONDONTWRITEBYTECODE"] = "1";
      const ProcessResult r = run_process(argv, options);
      EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
      EXPECT_NE(r.out.find(hex_id(kind.id)), std::string::npos) << r.out << r.err;
      expect_says("python", r.out, kind, f);
    }
#endif
  }
}

TEST(NamedPipe, EveryCommandThatOpensAnArchiveRefusesItAtOnce) {
  TempDir dir;
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto clean = dir / "clean.dat";
  write_all(clean, fixture(BlockPlacement::Contiguous).image);
  std::filesystem::create_directory(dir / "mnt");
  // Should a command wait for a writer after all, one comes after 20 s, so that the test fails
  // instead of hanging.
  const ProcessResult rescue_started = run_process({"/bin/sh", "-c", "(sleep 20; : > \"$0\") >/dev/null 2>&1 &", fifo.string()});
  ASSERT_EQ(rescue_started.exit_code, 0);
  const std::string f = fifo.string();
  const std::vector<std::vector<std::string>> commands = {
      {"info", f}, {"ls", f}, {"cat", f, "0x06000001"}, {"extract", f, (dir / "x").string()}, {"region", f},
      {"survey", f}, {"verify", f}, {"diff", f, clean.string()}, {"diff", clean.string(), f},
      {"mount", f, (dir / "mnt").string()},
  };
  for (std::vector<std::string> words : commands) {
    SCOPED_TRACE(words.front());
    words.insert(words.begin(), kTool);
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult r = run_process(words);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "waited for a writer";
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("named pipe"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
  }
}

}  // namespace
}  // namespace fenwhistle_dat::testing
