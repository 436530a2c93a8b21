#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <ranges>
#include <span>
#include <unordered_map>
#include <vector>

#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/fetch_report.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "fenwhistle_dat/archive_file.hpp"
#include "fenwhistle_dat/archive_source.hpp"
#include "fenwhistle_dat/byte_range.hpp"
#include "fenwhistle_dat/bytes.hpp"
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

/// The 80-byte archive header found at byte 320. No field is validated.
struct FENWHISTLE_DAT_EXPORT DatHeader {
  std::uint32_t magic = 0;
  std::uint32_t block_size = 0;
  std::uint32_t file_size = 0;
  std::uint32_t dataset = 0;
  std::uint32_t subset = 0;
  std::uint32_t free_head = 0;
  std::uint32_t free_tail = 0;
  std::uint32_t free_count = 0;
  std::uint32_t root_offset = 0;
  std::uint32_t new_lru = 0;
  std::uint32_t old_lru = 0;
  std::uint32_t use_lru = 0;
  std::uint32_t master_map_id = 0;
  std::uint32_t engine_version = 0;
  std::uint32_t game_version = 0;
  std::array<std::uint8_t, format::kVersionStringSize> version_string{};
  std::uint32_t version_minor = 0;

  friend bool operator==(const DatHeader&, const DatHeader&) = default;
};

/// One line of `name=value` pairs in field order, numbers in decimal and the version string as 32
/// hex digits: `magic=21570 block_size=1024 ... version_string=0000... version_minor=0`.
FENWHISTLE_DAT_EXPORT std::ostream& operator<<(std::ostream& out, const DatHeader& header);

/// One directory entry (24 bytes on disk, six little-endian u32 fields in this order).
struct FENWHISTLE_DAT_EXPORT DatFileEntry {
  std::uint32_t bit_flags = 0;
  std::uint32_t id = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t version = 0;

  /// True when bit 0 of bit_flags is set (the stored bytes are LRS-compressed).
  [[nodiscard]] bool is_compressed() const { return (bit_flags & format::kCompressedFlag) != 0; }

  friend bool operator==(const DatFileEntry&, const DatFileEntry&) = default;
};

/// One line of `name=value` pairs in field order, the flags and the id as 0x and 8 hex digits:
/// `bit_flags=0x00000001 id=0x06000010 offset=1024 size=300 timestamp=0 version=0`.
FENWHISTLE_DAT_EXPORT std::ostream& operator<<(std::ostream& out, const DatFileEntry& entry);

/// Reads the header field by field from the file's current position. A field that cannot be read
/// fails with the context "While parsing field '<name>' in DatHeader" and the position is put back
/// where the header began.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::expected<DatHeader, DecodeError> read_dat_header(FileSource& source);
/// read_dat_header over bytes in memory, the cursor on the header's first byte: the same fields and
/// the same errors, the cursor put back where the header began when one fails.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::expected<DatHeader, DecodeError> read_dat_header(Cursor& cursor);

/// Reads one 24-byte entry; a short field fails with "While parsing field '<name>' in DatFileEntry"
/// and the cursor back on the entry's first byte.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::expected<DatFileEntry, DecodeError> read_dat_file_entry(Cursor& cursor);

/// Decodes the stored bytes of the file `entry` describes into `out` as get_file does (compressed
/// data decoded, plain bytes copied), noting in `report` (when given; not reset) compressed data that
/// decodes short of its declared length or leaves stored bytes over.
FENWHISTLE_DAT_EXPORT void decode_stored(const DatFileEntry& entry, std::span<const std::byte> stored, Bytes& out, FetchReport* report);

/// An open portal archive: its header, its directory, and the read-only file.
///
/// Thread safety: once open() has returned, the const members may be called from several threads at
/// once on one database; in particular concurrent get_file and read_file_data calls are safe. Each
/// call reads with positional reads (pread64), which neither use nor move the shared file position,
/// keeps its read window and buffers to itself, and only reads the header, the directory and the
/// length. Anything that modifies the database (moving from it, assigning to it, destroying it) must
/// not overlap with any other use.
class FENWHISTLE_DAT_EXPORT DatDatabase {
 public:
  /// The directory walk fails with Corruption below this many levels (the root is level 1). Real
  /// trees hold millions of ids in a handful of levels; only a damaged archive goes deeper.
  static constexpr std::uint32_t kMaxTreeDepth = 64;

  /// Opens the archive at `path`, reads its header and indexes its whole directory tree.
  [[nodiscard]] static std::expected<DatDatabase, DatError> open(const std::filesystem::path& path);

  /// Opens the archive whose whole file is `archive`, bytes the caller keeps alive and unchanged
  /// for as long as the database (and any view of it) is used. Every result and every error is the
  /// one opening and reading a file of these bytes gives; only a failure to open a path cannot
  /// happen. archive_length() is archive.size().
  [[nodiscard]] static std::expected<DatDatabase, DatError> open(std::span<const std::byte> archive);

  /// The header as read at open.
  [[nodiscard]] const DatHeader& header() const { return header_; }

  /// Every file id in the directory tree and its entry; iteration order unspecified. Read-only: the
  /// directory is what open() found, and nothing outside the database changes it.
  [[nodiscard]] const std::unordered_map<std::uint32_t, DatFileEntry>& files() const { return files_; }

  /// The entry of file `id`, or nullptr when the directory does not hold `id`. The pointer stays
  /// valid as long as the database (a moved-to database keeps its entries).
  [[nodiscard]] const DatFileEntry* find(std::uint32_t id) const;

  /// Every file id in the directory, ascending.
  [[nodiscard]] std::vector<std::uint32_t> ids() const;
  /// The ids of type `type` (the id's top byte, id >> 24), ascending; empty when the directory holds
  /// none of that type.
  [[nodiscard]] std::vector<std::uint32_t> ids(std::uint32_t type) const;

  /// Reads `size` bytes of the block chain starting at `offset`. Fails with the short-read Io when
  /// the chain runs past the end of the archive or `size` exceeds the archive length (checked before
  /// reading), and with Corruption when a chain with a non-zero link meets a block size of 4 or less.
  [[nodiscard]] std::expected<Bytes, DatError> read_file_data(std::uint32_t offset, std::uint32_t size) const;

  /// read_file_data into memory the caller owns: fills all of `out` with the first out.size() bytes
  /// of the chain at `offset`, with the same failures (a size beyond the archive length fails before
  /// reading). After a failure the content of `out` is unspecified. With `report`, notes there (reset
  /// first) the damage the chain met, as get_file does.
  [[nodiscard]] std::expected<void, DatError> read_file_data_into(std::uint32_t offset, std::span<std::byte> out,
                                                                  FetchReport* report = nullptr) const;

  /// The content of file `id`, decompressed when its entry is flagged compressed; NotFound(id)
  /// without reading anything when the directory does not hold `id`.
  ///
  /// The bytes are those the format's reading rules give, even for a damaged file: a chain cut short
  /// is read on from its last block, looping links are followed until the size is met, compressed
  /// data that ends early decodes short. Fetch with a FetchReport (below) to learn whether that
  /// happened, or with get_file_strict to fail on it.
  [[nodiscard]] std::expected<Bytes, DatError> get_file(std::uint32_t id) const;

  /// get_file into `out`, for loops over many files: on success `out` holds the content, on failure
  /// (the same errors) it is empty; either way its capacity is kept for the next call. The stored
  /// bytes of a compressed file go through a buffer kept per thread, so a loop allocates only when
  /// a file is larger than any before it.
  [[nodiscard]] std::expected<void, DatError> get_file(std::uint32_t id, Bytes& out) const;

  /// get_file into `out`, also filling `report` (when not nullptr; reset first) with the damage the
  /// fetch met (see FetchReport). The bytes and errors are those of get_file(id, out); a report is
  /// filled as far as the fetch got, so a failed fetch still names what it met. This is the one
  /// answer to "is this file damaged" short of a whole-archive verify.
  [[nodiscard]] std::expected<void, DatError> get_file(std::uint32_t id, Bytes& out, FetchReport* report) const;

  /// get_file into a buffer of another type (std::vector<std::byte>, std::vector<unsigned char>,
  /// std::string, ...), with the same bytes, errors and report: on success `out` holds the content, on
  /// failure it is empty. The content is fetched into Bytes and copied once into `out`; loops that
  /// care for that copy fetch into Bytes.
  template <ResizableByteBuffer Buffer>
  [[nodiscard]] std::expected<void, DatError> get_file(std::uint32_t id, Buffer& out, FetchReport* report) const {
    out.clear();
    Bytes content;
    auto got = get_file(id, content, report);
    if (!got) return got;
    out.resize(content.size());
    if (!content.empty()) std::memcpy(std::ranges::data(out), content.data(), content.size());
    return {};
  }

  /// get_file(id, out, nullptr) into a buffer of another type.
  template <ResizableByteBuffer Buffer>
  [[nodiscard]] std::expected<void, DatError> get_file(std::uint32_t id, Buffer& out) const {
    return get_file(id, out, nullptr);
  }

  /// get_file that also fails when the fetch met damage: Damaged{id, report} in place of the bytes
  /// the reading rules would give.
  [[nodiscard]] std::expected<Bytes, DatError> get_file_strict(std::uint32_t id) const;

  /// The stored bytes of file `id` as they are (compressed ones not decoded), with `report` (when
  /// not nullptr; reset first) naming the damage the chain met. NotFound(id) as get_file.
  [[nodiscard]] std::expected<void, DatError> get_stored(std::uint32_t id, Bytes& out, FetchReport* report) const;

  /// The length file `id`'s content has when it decodes as declared: the stored size of a file stored
  /// plain (or compressed but too short to hold the 4-byte length), else the length its compressed
  /// data declares in its first 4 bytes. NotFound(id), or the error of reading those 4 bytes; never a
  /// made-up size.
  [[nodiscard]] std::expected<std::uint64_t, DatError> declared_size(std::uint32_t id) const;
  /// declared_size of the file `entry` describes.
  [[nodiscard]] std::expected<std::uint64_t, DatError> declared_size(const DatFileEntry& entry) const;

  /// The archive's length when it was opened.
  [[nodiscard]] std::uint64_t archive_length() const { return archive_length_; }

  /// Where the directory nodes' blocks lie, sorted and disjoint.
  [[nodiscard]] const std::vector<ByteRange>& node_ranges() const { return node_ranges_; }

 private:
  // The chain view reads the archive through the database's own source.
  friend class ChainView;

  DatDatabase(DatHeader header, File file, ArchiveSource source, std::uint64_t archive_length);
  /// Where the archive's bytes are read from.
  [[nodiscard]] ArchiveSource source() const { return source_; }
  [[nodiscard]] std::expected<void, DatError> read_directory();
  /// read_file_data into `out` (its content replaced, its capacity reused).
  /// With `report`, notes there what the chain met.
  [[nodiscard]] std::expected<void, DatError> read_chain(std::uint32_t offset, std::uint32_t size, Bytes& out,
                                                         FetchReport* report = nullptr) const;
  void keep_node_ranges(std::vector<ByteRange> blocks);

  DatHeader header_;
  /// Every file id in the directory tree and its entry.
  std::unordered_map<std::uint32_t, DatFileEntry> files_;
  /// The archive file, opened read-only and owned by the database (none for an archive in memory).
  File file_;
  /// The file's descriptor or the caller's bytes: every read of the archive goes through it.
  ArchiveSource source_;
  std::uint64_t archive_length_ = 0;
  std::vector<ByteRange> node_ranges_;
};

}  // namespace fenwhistle_dat
