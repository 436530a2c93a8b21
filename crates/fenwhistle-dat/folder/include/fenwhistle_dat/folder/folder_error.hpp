#pragma once

// What can go wrong reading an extracted folder: one value naming the path, what is wrong with it
// and the whole sentence a person reads.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace fenwhistle_dat::folder {

enum class FolderErrorKind : std::uint8_t {
  /// A folder or file could not be opened or read; `code` says why when the system said.
  Unreadable,
  /// Something in the tree that is neither a type folder, a member file nor index.json.
  Misplaced,
  /// A member file named for an id of another type than its folder.
  WrongType,
  /// Two member files for one id (names differing only in the case of their hex digits).
  SameId,
  /// index.json is not JSON.
  NotJson,
  /// index.json is JSON but not an index: a missing or wrong field, an id listed twice.
  NotIndex,
};

struct FolderError {
  FolderErrorKind kind = FolderErrorKind::Unreadable;
  /// The file or folder the error is about.
  std::filesystem::path path;
  /// The system's reason, when there is one.
  std::error_code code;
  /// One line naming the path (quoted as every message quotes paths) and what is wrong.
  std::string message;
};

}  // namespace fenwhistle_dat::folder
