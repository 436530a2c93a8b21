#pragma once

// Writes complete portal archives: the 320 leading bytes, the header, a directory tree of nodes and
// every node and file as a block chain. Tests, samples and benchmarks build their archives with it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "fenwhistle_dat/bytes.hpp"
#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/lrs.hpp"
// compress_lrs: how a file with `compress` is stored.
#include "fenwhistle_dat/writer/lrs_encoder.hpp"
#include "fenwhistle_dat/writer/export.hpp"

namespace fenwhistle_dat {

/// One file to store.
struct FENWHISTLE_DAT_WRITER_EXPORT ArchiveFile {
  std::uint32_t id = 0;
  /// The file's content (uncompressed).
  Bytes data;
  /// Store LRS-compressed; sets the compressed bit (bit 0) of the entry's flags.
  bool compress = false;
  /// The entry fields the file carries from archive to archive: every field whose role is
  /// EntryFieldRole::Property is stored as given, except the compressed bit, which `compress`
  /// governs. The id and the Storage fields held here are not read; the writer sets them.
  DatFileEntry properties{};
};

/// One file to store, its content held by the caller: ArchiveFile without the copy, for content that
/// already lies in memory (a mapped file, a span into a larger buffer). The bytes must stay valid
/// until build_archive or write_archive returns.
struct ArchiveFileView {
  std::uint32_t id = 0;
  /// The file's content (uncompressed).
  std::span<const std::byte> data;
  /// As ArchiveFile::compress.
  bool compress = false;
  /// As ArchiveFile::properties.
  DatFileEntry properties{};
};

/// How file blocks are placed in the archive.
enum class BlockPlacement {
  /// Each chain's blocks follow one another.
  Contiguous,
  /// The blocks of each chain are spread over the data area in a shuffled order (deterministic).
  Scattered,
};

struct FENWHISTLE_DAT_WRITER_EXPORT ArchiveOptions {
  std::uint32_t block_size = format::kDefaultBlockSize;
  BlockPlacement placement = BlockPlacement::Contiguous;
  /// Most entries a directory node holds (1 to 61); fewer give deeper trees from fewer files.
  std::uint32_t entries_per_node = format::kMaxEntriesPerNode;
  /// Header fields written as given (block_size and root_offset are set by the writer).
  DatHeader header_template{};
  /// Replace an existing file at the destination (otherwise writing refuses to touch it).
  bool overwrite = false;
};

/// Builds the archive in memory: zero bytes up to 320, the header (file_size is the archive's length),
/// then blocks holding a B-tree of directory nodes (entries in id order, a node of n entries has n + 1
/// children, leaves have slot 0 empty) and each file's chain; an empty file gets offset 0 and no
/// blocks. Fails with InvalidInput (as DatError::Io) for a block size of 4 or less or entries_per_node
/// outside 1 to 61, or Other when the archive would pass 4 GiB. Duplicate ids are all stored; the
/// reader keeps the one it meets last.
[[nodiscard]] FENWHISTLE_DAT_WRITER_EXPORT std::expected<Bytes, DatError> build_archive(std::span<const ArchiveFile> files, const ArchiveOptions& options = {});
/// build_archive over files whose content the caller holds; the same archive, byte for byte, as from
/// ArchiveFiles holding the same content. An empty list is spelled std::span<const ArchiveFileView>{}.
[[nodiscard]] FENWHISTLE_DAT_WRITER_EXPORT std::expected<Bytes, DatError> build_archive(std::span<const ArchiveFileView> files,
                                                           const ArchiveOptions& options = {});

/// Builds the archive and writes it to `path`, a new file unless options.overwrite is set (then it
/// is written to a temporary file beside `path` and renamed over it). I/O failures come back as
/// DatError::Io or DatError::PathError.
[[nodiscard]] FENWHISTLE_DAT_WRITER_EXPORT std::expected<void, DatError> write_archive(const std::filesystem::path& path, std::span<const ArchiveFile> files,
                                            const ArchiveOptions& options = {});
/// write_archive over files whose content the caller holds.
[[nodiscard]] FENWHISTLE_DAT_WRITER_EXPORT std::expected<void, DatError> write_archive(const std::filesystem::path& path,
                                                          std::span<const ArchiveFileView> files,
                                                          const ArchiveOptions& options = {});

/// True when writing failed because something already exists at the destination (AlreadyExists),
/// which write_archive refuses to replace unless options.overwrite is set.
[[nodiscard]] FENWHISTLE_DAT_WRITER_EXPORT bool refused_existing(const DatError& error);

/// One line for people about a failed write of the archive `path` (from build_archive or
/// write_archive): `"mine.dat" already exists` when refused_existing(error), else `cannot write
/// "mine.dat": <reason>` with the operating system's or the writer's own words.
[[nodiscard]] FENWHISTLE_DAT_WRITER_EXPORT std::string write_error_message(const DatError& error, const std::filesystem::path& path);

}  // namespace fenwhistle_dat
