#pragma once

// The files of an extracted folder: every <type>/<id>.bin in id order, and the bytes of one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "fenwhistle_dat/bytes.hpp"
#include "fenwhistle_dat/folder/folder_error.hpp"

namespace fenwhistle_dat::folder {

/// One member file of the folder.
struct FolderMember {
  std::uint32_t id = 0;
  std::filesystem::path path;
};

struct FolderTree {
  /// Every member, in ascending id.
  std::vector<FolderMember> members;
  /// Hidden files and editor leftovers met on the way, which are not part of the archive.
  std::vector<std::filesystem::path> ignored;
};

/// Hidden files and what editors and merge tools leave behind: never part of an archive.
[[nodiscard]] bool is_ignored_name(std::string_view name);

/// The members of the folder `dir` (hex digits of either case), or the first thing in it that does
/// not fit its layout: type folders of 2 hex digits holding files of 8 hex digits and ".bin" of
/// that type, and index.json.
[[nodiscard]] std::expected<FolderTree, FolderError> scan_folder(const std::filesystem::path& dir);

/// The bytes of one member file.
[[nodiscard]] std::expected<Bytes, FolderError> read_member(const std::filesystem::path& path);

}  // namespace fenwhistle_dat::folder
