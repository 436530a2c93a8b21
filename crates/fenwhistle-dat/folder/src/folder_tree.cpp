/*
 * Lists the member files of an extracted folder and loads the bytes of one. scan_folder goes
 * through two levels, type folders and the files in them, sets ignored names aside, and uses the
 * member_path functions to turn names into numbers. It returns at the first entry that does not
 * fit the layout, and looks for repeated ids after sorting. read_member is independent of the scan
 * and takes a path, such as one from its result.
 */
#include "fenwhistle_dat/folder/folder_tree.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "fenwhistle_dat/debug_quote.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/folder/folder_index.hpp"
#include "fenwhistle_dat/folder/member_path.hpp"
#include "fenwhistle_dat/format.hpp"

namespace fenwhistle_dat::folder {
namespace {

constexpr std::string_view kLayout = " (expected <2 hex digits>/<8 hex digits>.bin, or index.json)";

std::string q(const std::filesystem::path& path) { return debug_quote_path(path); }

FolderError unreadable_folder(const std::filesystem::path& dir, std::error_code ec) {
  return FolderError{FolderErrorKind::Unreadable, dir, ec, "cannot read folder " + q(dir) + ": " + ec.message()};
}

FolderError misplaced(const std::filesystem::path& path, std::string what) {
  return FolderError{FolderErrorKind::Misplaced, path, {}, q(path) + what + std::string(kLayout)};
}

bool by_id(const FolderMember& a, const FolderMember& b) { return a.id < b.id; }

}  // namespace

bool is_ignored_name(std::string_view name) {
  // The suffix may follow a complete member name, so "13000001.bin~" is ignored and not reported
  // as misplaced.
  for (std::string_view suffix : {"~", ".swp", ".orig", ".bak"}) {
    if (name.ends_with(suffix)) return true;
  }
  return name.starts_with('.');
}

std::expected<FolderTree, FolderError> scan_folder(const std::filesystem::path& dir) {
  FolderTree tree;
  std::error_code ec;
  std::filesystem::directory_iterator types(dir, ec);
  if (ec) return std::unexpected(unreadable_folder(dir, ec));
  for (const auto& type_entry : types) {
    const std::filesystem::path& type_path = type_entry.path();
    const std::string type_name = type_path.filename().string();
    // The index is neither a member nor ignored. A directory with its name falls through and is
    // reported as misplaced.
    if (type_name == kIndexFileName && type_entry.is_regular_file()) continue;
    // Tested before the layout, so a hidden folder is skipped whole, without looking inside, and
    // does not fail the scan.
    if (is_ignored_name(type_name)) {
      tree.ignored.push_back(type_path);
      continue;
    }
    // Either case is accepted, so "0a" and "0A" both give type 0x0A and may stand side by side; an
    // id found in both is caught after the sort.
    const auto type = type_of_folder_name(type_name, Spelling::AnyCase);
    if (!type_entry.is_directory() || !type) return std::unexpected(misplaced(type_path, " does not belong in the folder"));
    std::filesystem::directory_iterator files(type_path, ec);
    if (ec) return std::unexpected(unreadable_folder(type_path, ec));
    for (const auto& file_entry : files) {
      const std::filesystem::path& path = file_entry.path();
      const std::string name = path.filename().string();
      if (is_ignored_name(name)) {
        tree.ignored.push_back(path);
        continue;
      }
      const auto id = id_of_file_name(name, Spelling::AnyCase);
      if (!file_entry.is_regular_file() || !id) {
        return std::unexpected(misplaced(path, " is not a file named <8 hex digits>.bin"));
      }
      // The id carries its own type, so 01/13000001.bin is refused: the id says 0x13, the folder
      // 0x01.
      if (format::file_type(*id) != *type) {
        return std::unexpected(FolderError{FolderErrorKind::WrongType, path, {},
                                           q(path) + ": id " + id_text(*id) + " is not of type " +
                                               "0x" + type_folder_name(*type) + ", the folder it is in"});
      }
      tree.members.push_back(FolderMember{*id, path});
    }
  }
  // Directory iteration has no fixed order. Sorting gives the promised id order and also puts
  // equal ids next to each other, which adjacent_find needs.
  std::sort(tree.members.begin(), tree.members.end(), by_id);
  const auto same = std::adjacent_find(tree.members.begin(), tree.members.end(),
                                       [](const FolderMember& a, const FolderMember& b) { return a.id == b.id; });
  if (same != tree.members.end()) {
    return std::unexpected(FolderError{FolderErrorKind::SameId, same[1].path, {},
                                       q(same[0].path) + " and " + q(same[1].path) + " are the same id " +
                                           id_text(same[1].id)});
  }
  return tree;
}

std::expected<Bytes, FolderError> read_member(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. Binary mode above
  // keeps line endings unchanged.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // True when the file could not be opened; an empty file is no error and gives empty Bytes.
  if (!in && !in.eof()) return std::unexpected(FolderError{FolderErrorKind::Unreadable, path, {}, "cannot read " + q(path)});
  const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
  return Bytes(bytes, bytes + text.size());
}

}  // namespace fenwhistle_dat::folder
