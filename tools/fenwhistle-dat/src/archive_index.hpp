#pragma once

// DIR/index.json, which extract writes beside the files and build reads back: the header fields as
// read and, per file, the entry fields a folder of plain files cannot hold.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>

#include "fenwhistle_dat/database.hpp"

namespace fenwhistle_dat::cli {

inline constexpr const char* kIndexFileName = "index.json";

/// What the index keeps of one file: its entry's property fields (the others are left 0) and
/// whether it was stored compressed.
struct IndexedFile {
  DatFileEntry entry;
  bool compressed = false;
};

struct ArchiveIndex {
  DatHeader header;
  std::map<std::uint32_t, IndexedFile> files;
};

/// The index text: {"header": {...}, "files": [{"id": "0x13000001", "bit_flags": ..., "timestamp":
/// ..., "version": ..., "compressed": ...}, ...]} (each file's property fields in their order in the
/// entry) with the files in the order given.
std::string index_json(const DatHeader& header, std::span<const DatFileEntry> files);

/// Reads and checks an index; the error names the file and what is wrong with it.
std::expected<ArchiveIndex, std::string> read_index(const std::filesystem::path& path);

}  // namespace fenwhistle_dat::cli
