#pragma once

// index.json, which extract writes beside the files and build reads back: the header fields as
// read and, per file, the entry fields a folder of plain files cannot hold.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/folder/folder_error.hpp"

namespace fenwhistle_dat::folder {

inline constexpr const char* kIndexFileName = "index.json";

/// What the index keeps of one file: its entry's property fields (the others are left 0) and
/// whether it was stored compressed.
struct IndexedFile {
  DatFileEntry entry;
  bool compressed = false;
};

struct FolderIndex {
  DatHeader header;
  std::map<std::uint32_t, IndexedFile> files;
};

/// The index text: {"header": {...}, "files": [{"id": "0x13000001", "bit_flags": ..., "timestamp":
/// ..., "version": ..., "compressed": ...}, ...]} (each file's property fields in their order in the
/// entry) with the files in the order given; objects indented by two blanks, a line feed at the end.
[[nodiscard]] std::string index_text(const DatHeader& header, std::span<const DatFileEntry> files);

/// Reads and checks an index; the error names the file and what is wrong with it.
[[nodiscard]] std::expected<FolderIndex, FolderError> read_index(const std::filesystem::path& path);
/// The same for index text already read; `path` is only named in errors.
[[nodiscard]] std::expected<FolderIndex, FolderError> parse_index(std::string_view text,
                                                                  const std::filesystem::path& path);

/// The entries of `index` (each with its id and its compressed bit) with `added` taking the place of
/// any entry of the same id, in ascending id: what an index becomes when files are added to its folder.
[[nodiscard]] std::vector<DatFileEntry> merged_entries(const FolderIndex& index, std::span<const DatFileEntry> added);

}  // namespace fenwhistle_dat::folder
