// Writes the seed corpora of the fuzz targets: real-looking archives and Region records made with
// the project's own writer and sample generator, LRS streams, and field-reader programs.
//   fenwhistle_fuzz_seeds OUT_DIR      writes OUT_DIR/<target>/<seed name> for every target
// Seeds are regenerated on every run, so they follow the writer; nothing is checked in.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fenwhistle_dat/writer/byte_writer.hpp"
#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/writer/sample.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "readers_ops.hpp"

namespace fenwhistle_dat::fuzz {
namespace {

/// The largest seed kept for each target; scripts/fuzz passes the same numbers as -max_len.
constexpr std::size_t kMaxArchiveSeed = 64 * 1024;
constexpr std::size_t kMaxRegionSeed = 16 * 1024;
constexpr std::size_t kMaxLrsSeed = 8 * 1024;
constexpr std::size_t kMaxReadersSeed = 4 * 1024;

class SeedWriter {
 public:
  SeedWriter(std::filesystem::path root, std::string target, std::size_t max_size)
      : dir_(std::move(root) / target), max_size_(max_size) {
    std::filesystem::create_directories(dir_);
  }

  void write(const std::string& name, std::span<const std::byte> bytes) {
    if (bytes.size() > max_size_) {
      std::fprintf(stderr, "seed %s/%s: %zu bytes is over the limit of %zu, left out\n", dir_.c_str(),
                   name.c_str(), bytes.size(), max_size_);
      return;
    }
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "seed %s/%s: write failed\n", dir_.c_str(), name.c_str());
      failed_ = true;
    }
    ++count_;
  }

  [[nodiscard]] std::size_t count() const { return count_; }
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  std::filesystem::path dir_;
  std::size_t max_size_;
  std::size_t count_ = 0;
  bool failed_ = false;
};

Bytes from(std::initializer_list<unsigned> values) {
  Bytes out;
  for (unsigned v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

Bytes text_bytes(std::string_view text) {
  Bytes out;
  for (char c : text) out.push_back(static_cast<std::byte>(c));
  return out;
}

std::uint32_t get_u32(const Bytes& image, std::uint64_t at) {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= std::to_integer<std::uint32_t>(image[at + k]) << (8 * k);
  return v;
}

void put_u32(Bytes& image, std::uint64_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) image[at + k] = static_cast<std::byte>((v >> (8 * k)) & 0xFF);
}

/// Offsets inside an archive, valid for a node field that lies in the node's first block.
constexpr std::uint64_t kBlockSizeField = 324;
constexpr std::uint64_t kRootOffsetField = 352;
std::uint64_t node_data(std::uint32_t node_offset) { return std::uint64_t{node_offset} + 4; }
std::uint64_t slot(std::uint32_t node_offset, std::uint32_t i) { return node_data(node_offset) + 4 * i; }
std::uint64_t entry_count(std::uint32_t node_offset) { return node_data(node_offset) + 248; }
std::uint64_t entry_field(std::uint32_t node_offset, std::uint32_t i, std::uint32_t field) {
  return node_data(node_offset) + 252 + 24 * i + 4 * field;
}
enum EntryField : std::uint32_t { kFlags, kId, kOffset, kSize };

/// Damaged archives: each starts from a real one and breaks one rule the reader must survive, so the
/// fuzzer begins next to every defence rather than having to guess its way there.
bool write_hostile_archive_seeds(SeedWriter& seeds) {
  // One leaf root with a large compressed Region and a large plain file (chains of several blocks).
  const Bytes region = pack_region(make_sample_region(11));
  Bytes plain(5000, std::byte{0});
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::byte>((i * 31) & 0xFF);
  const ArchiveFile leaf_files[] = {{.id = 0x13000011, .data = region, .compress = true},
                                    {.id = 0x06000001, .data = plain, .compress = false}};
  auto leaf = build_archive(leaf_files, {.block_size = 2048});
  if (!leaf) return false;
  const std::uint32_t root = get_u32(*leaf, kRootOffsetField);
  if (get_u32(*leaf, root) != 0 || get_u32(*leaf, entry_count(root)) != 2) return false;  // one-block leaf
  std::uint32_t plain_index = get_u32(*leaf, entry_field(root, 0, kId)) == 0x06000001 ? 0 : 1;
  std::uint32_t region_index = 1 - plain_index;
  const std::uint32_t plain_offset = get_u32(*leaf, entry_field(root, plain_index, kOffset));
  const std::uint32_t region_offset = get_u32(*leaf, entry_field(root, region_index, kOffset));

  auto variant = [&](const char* name, auto patch) {
    Bytes image = *leaf;
    patch(image);
    seeds.write(std::string("hostile-") + name + ".dat", image);
  };
  // The root is its own child.
  variant("root-cycle", [&](Bytes& a) { put_u32(a, slot(root, 0), root); });
  // 62 entries: the last one runs past the node data.
  variant("entry-count-62", [&](Bytes& a) { put_u32(a, entry_count(root), 62); });
  // A child past the end of the archive.
  variant("child-past-end", [&](Bytes& a) { put_u32(a, slot(root, 0), 0xFFFFFFF0); });
  // Blocks of 4 bytes carry no payload, yet the plain file's first block links on.
  variant("block-size-4", [&](Bytes& a) { put_u32(a, kBlockSizeField, 4); });
  variant("block-size-5", [&](Bytes& a) { put_u32(a, kBlockSizeField, 5); });
  // The plain file's first block links to itself and its size is the whole archive.
  variant("chain-loop", [&](Bytes& a) {
    put_u32(a, plain_offset, plain_offset);
    put_u32(a, entry_field(root, plain_index, kSize), static_cast<std::uint32_t>(a.size()));
  });
  // Sizes past the archive, a file at the last 32-bit positions.
  variant("size-past-end", [&](Bytes& a) { put_u32(a, entry_field(root, plain_index, kSize), 0xFFFFFFFF); });
  variant("offset-at-top", [&](Bytes& a) { put_u32(a, entry_field(root, plain_index, kOffset), 0xFFFFFFFC); });
  // The compressed Region declares 4 GiB of output.
  variant("lrs-size-4gib", [&](Bytes& a) { put_u32(a, region_offset + 4, 0xFFFFFFFF); });
  // The Region is flagged plain, the plain file compressed.
  variant("flags-swapped", [&](Bytes& a) {
    put_u32(a, entry_field(root, region_index, kFlags), 0);
    put_u32(a, entry_field(root, plain_index, kFlags), 1);
  });

  // A root with children, all of whose slots then point at one child: a node reached 62 times.
  const std::vector<ArchiveFile> many = make_sample_archive_files(
      {.seed = 12, .region_count = 1, .other_file_count = 120, .max_other_file_size = 8});
  // Slots and the entry count lie in the first 252 bytes of a node: inside its first 256-byte block.
  auto tree = build_archive(many, {.block_size = 256});
  if (!tree) return false;
  const std::uint32_t tree_root = get_u32(*tree, kRootOffsetField);
  const std::uint32_t child = get_u32(*tree, slot(tree_root, 0));
  if (child == 0) return false;
  Bytes shared = *tree;
  put_u32(shared, entry_count(tree_root), 61);
  for (std::uint32_t i = 0; i < 62; ++i) put_u32(shared, slot(tree_root, i), child);
  seeds.write("hostile-shared-child.dat", shared);
  // The first child points back at the root.
  Bytes back = *tree;
  put_u32(back, slot(child, 0), tree_root);
  seeds.write("hostile-child-cycle.dat", back);
  return true;
}

bool write_archive_seeds(SeedWriter& seeds) {
  struct Shape {
    const char* name;
    SampleArchiveOptions sample;
    std::uint32_t block_size;
    BlockPlacement placement;
  };
  const Shape shapes[] = {
      // A directory of one leaf and a few Regions, half of them compressed.
      {"regions-only-bs1024", {.seed = 1, .region_count = 4, .other_file_count = 0, .max_other_file_size = 0},
       1024, BlockPlacement::Contiguous},
      {"regions-only-bs256-scattered", {.seed = 2, .region_count = 2, .other_file_count = 0, .max_other_file_size = 0},
       256, BlockPlacement::Scattered},
      // More than 61 files: a root with children.
      {"tree-bs64", {.seed = 3, .region_count = 2, .other_file_count = 150, .max_other_file_size = 40},
       64, BlockPlacement::Contiguous},
      {"tree-bs96-scattered", {.seed = 4, .region_count = 3, .other_file_count = 200, .max_other_file_size = 24},
       96, BlockPlacement::Scattered},
      // Small blocks: long chains for every node and file.
      {"small-blocks-bs16", {.seed = 5, .region_count = 1, .other_file_count = 20, .max_other_file_size = 60},
       16, BlockPlacement::Scattered},
      {"no-regions-bs128", {.seed = 6, .region_count = 0, .other_file_count = 70, .max_other_file_size = 90},
       128, BlockPlacement::Contiguous},
  };
  for (const Shape& shape : shapes) {
    const std::vector<ArchiveFile> files = make_sample_archive_files(shape.sample);
    ArchiveOptions options;
    options.block_size = shape.block_size;
    options.placement = shape.placement;
    auto archive = build_archive(files, options);
    if (!archive) {
      std::fprintf(stderr, "seed archive %s: %s\n", shape.name, debug_string(archive.error()).c_str());
      return false;
    }
    seeds.write(std::string(shape.name) + ".dat", *archive);
  }

  // An archive with no files, and one holding a Region stored both ways under two ids.
  auto empty = build_archive(std::span<const ArchiveFile>{});
  if (!empty) return false;
  seeds.write("empty.dat", *empty);
  const Bytes region = pack_region(make_sample_region(7, {.scale = 0}));
  const ArchiveFile pair[] = {{.id = 0x13000007, .data = region, .compress = false},
                              {.id = 0x13000008, .data = region, .compress = true}};
  auto both = build_archive(pair, {.block_size = 512});
  if (!both) return false;
  seeds.write("region-stored-both-ways.dat", *both);

  // Only the leading bytes and a zero header: root_offset 0, an empty directory.
  seeds.write("zero-header.dat", Bytes(400, std::byte{0}));
  return write_hostile_archive_seeds(seeds);
}

void write_region_seeds(SeedWriter& seeds) {
  struct Shape {
    const char* name;
    SampleRegionOptions options;
  };
  const Shape shapes[] = {
      {"all-parts", {}},
      {"no-optional-parts", {.sky = false, .sound = false, .scene = false, .misc = false}},
      {"sky-only", {.sound = false, .scene = false, .misc = false}},
      {"sound-scene", {.sky = false, .misc = false}},
      {"misc-only", {.sky = false, .sound = false, .scene = false}},
      {"control-free-bits", {.sky = false, .misc = false, .extra_mask_bits = 0x8000000C}},
      {"empty-lists", {.terrain_desc_count = 0, .scale = 0}},
      {"larger-lists", {.terrain_desc_count = 12, .scale = 2}},
  };
  std::uint32_t seed = 100;
  for (const Shape& shape : shapes) {
    seeds.write(std::string(shape.name) + ".region", pack_region(make_sample_region(seed++, shape.options)));
  }
}

void write_lrs_seeds(SeedWriter& seeds) {
  // Streams from the format's own examples: overlapping copies, distances past the output, a zero
  // distance, a control byte as the last input byte.
  seeds.write("three-literals-and-copy.lrs", from({0x06, 0, 0, 0, 0x10, 0x61, 0x62, 0x63, 0x03, 0x01}));
  seeds.write("overlapping-copy.lrs", from({0x05, 0, 0, 0, 0x40, 0x78, 0x01, 0x02}));
  seeds.write("distance-past-output.lrs", from({0x05, 0, 0, 0, 0x20, 0x61, 0x62, 0x05, 0x01}));
  seeds.write("size-reached-in-copy.lrs", from({0x04, 0, 0, 0, 0x10, 0x61, 0x62, 0x63, 0x03, 0x0F}));
  seeds.write("zero-distance.lrs", from({0x0A, 0, 0, 0, 0x10, 0x61, 0x62, 0x63, 0x00, 0x00, 0x64}));
  seeds.write("second-control-byte.lrs",
              from({0x09, 0, 0, 0, 0x00, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x00, 0x69}));
  seeds.write("huge-declared-size.lrs", from({0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0x78, 0xF1, 0x0F, 0x01}));
  seeds.write("short.lrs", from({0x01, 0x02, 0x03}));
  // Compressed real content: a Region record, repetitive text, and bytes with no repeats.
  seeds.write("region.lrs", compress_lrs(pack_region(make_sample_region(200, {.scale = 0}))));
  std::string text;
  for (int i = 0; i < 40; ++i) text += "fenwhistle terrain " + std::to_string(i % 7) + "; ";
  seeds.write("text.lrs", compress_lrs(text_bytes(text)));
  Bytes spread;
  for (unsigned i = 0; i < 256; ++i) spread.push_back(static_cast<std::byte>((i * 167u + 13u) & 0xFF));
  seeds.write("no-repeats.lrs", compress_lrs(spread));
  seeds.write("empty.lrs", compress_lrs({}));
}

void write_reader_seeds(SeedWriter& seeds) {
  auto program = [](std::initializer_list<std::uint8_t> ops, std::span<const std::byte> data) {
    Bytes out;
    out.push_back(static_cast<std::byte>(ops.size()));
    for (std::uint8_t op : ops) out.push_back(static_cast<std::byte>(op));
    out.insert(out.end(), data.begin(), data.end());
    return out;
  };

  {  // Every scalar, then an alignment.
    ByteWriter w;
    w.write_u16_le(0xBEEF);
    w.write_u32_le(0xDEADBEEF);
    w.write_i32_le(-7);
    w.write_f32_le(1.5f);
    w.write_f64_le(-0.25);
    seeds.write("scalars", program({reader_op(kU16), reader_op(kU32), reader_op(kI32), reader_op(kF32),
                                    reader_op(kF64), reader_op(kAlign, 4), reader_op(kU32)},
                                   w.bytes()));
  }
  {  // pstrings: empty, windows-1252 with non-ASCII, outside windows-1252 (UTF-8 with a mark), a longer one.
    ByteWriter w;
    w.write_u16_le(1);  // a one-byte lead so the strings do not start aligned
    w.write_pstring_char("");
    w.write_pstring_char("Caf\xC3\xA9 \xE2\x82\xAC");
    w.write_pstring_char("\xE6\x97\xA5\xE6\x9C\xAC");
    w.write_pstring_char(std::string(300, 'x'));
    seeds.write("pstrings", program({reader_op(kU16), reader_op(kPstring), reader_op(kPstring),
                                     reader_op(kPstring), reader_op(kPstring)},
                                    w.bytes()));
  }
  {  // A pstring with trailing zeros, a long length under 0xFFFF, and a length past the end.
    const Bytes data = from({0x05, 0x00, 0x41, 0x42, 0x43, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00, 0x00,
                             0x00, 0x41, 0x42, 0x43, 0x00, 0x40, 0x00, 0x41});
    seeds.write("pstring-edges", program({reader_op(kPstring), reader_op(kPstring), reader_op(kPstring)}, data));
  }
  {  // Counted arrays: three u32, two pstrings, then a count of 0xFFFFFFFF over a short rest.
    ByteWriter w;
    w.write_u32_le(3);
    for (std::uint32_t v : {1u, 2u, 3u}) w.write_u32_le(v);
    w.write_u32_le(2);
    w.write_pstring_char("north");
    w.write_pstring_char("south");
    w.write_u32_le(0xFFFFFFFF);
    w.write_u32_le(9);
    seeds.write("counted", program({reader_op(kCountedU32), reader_op(kCountedPstring), reader_op(kCountedU32)},
                                   w.bytes()));
  }
  {  // A version string, a directory entry and a cut-off entry.
    ByteWriter w;
    for (int i = 0; i < 16; ++i) w.write_u8(static_cast<std::uint8_t>(0xF0 + i));
    for (std::uint32_t v : {1u, 0x13000001u, 0x2000u, 1500u, 0x5F000000u, 3u}) w.write_u32_le(v);
    w.write_u32_le(0);
    w.write_u32_le(0x13000002);
    seeds.write("header-fields", program({reader_op(kByteArray), reader_op(kFileEntry), reader_op(kFileEntry)},
                                         w.bytes()));
  }
  {  // A game time, at an unaligned start.
    ByteWriter w(2);
    w.write_u16_le(0);
    make_sample_region(300).game_time.pack(w);
    seeds.write("game-time", program({reader_op(kU16), reader_op(kGameTime)}, w.bytes()));
  }
  {  // Text decoding: each byte-order mark, malformed sequences, the unassigned windows-1252 bytes.
    const Bytes data = from({0xEF, 0xBB, 0xBF, 0x41, 0xC3, 0x28, 0xE2, 0x82, 0xFF, 0xFE, 0x41, 0x00, 0x3D,
                             0xD8, 0x00, 0xDC, 0xFE, 0xFF, 0xD8, 0x3D, 0x00, 0x41, 0x81, 0x8D, 0x8F, 0x90,
                             0x9D, 0x80, 0x9F, 0x41});
    seeds.write("text", program({reader_op(kDecodeText, 2), reader_op(kDecodeText, 2), reader_op(kDecodeText, 2),
                                 reader_op(kDecodeText, 2)},
                                data));
  }
  seeds.write("align-zero", program({reader_op(kAlign, 0), reader_op(kU16), reader_op(kAlign, 3)}, from({1, 2, 3})));
}

}  // namespace
}  // namespace fenwhistle_dat::fuzz

int main(int argc, char** argv) {
  using namespace fenwhistle_dat::fuzz;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  SeedWriter archive(root, "archive", kMaxArchiveSeed);
  SeedWriter region(root, "region", kMaxRegionSeed);
  SeedWriter lrs(root, "lrs", kMaxLrsSeed);
  SeedWriter readers(root, "readers", kMaxReadersSeed);
  const bool archives_built = write_archive_seeds(archive);
  write_region_seeds(region);
  write_lrs_seeds(lrs);
  write_reader_seeds(readers);
  for (const SeedWriter* s : {&archive, &region, &lrs, &readers}) {
    if (s->failed() || s->count() == 0) return 1;
  }
  if (!archives_built) return 1;
  std::printf("seeds: archive %zu, region %zu, lrs %zu, readers %zu in %s\n", archive.count(), region.count(),
              lrs.count(), readers.count(), root.c_str());
  return 0;
}
