#pragma once

// Read-ahead across files. A program that reads a folder's files one after another in listing
// order (cp -r, diff -r, grep -r, build from a mount) would cost the mount one request per file; once
// two files in a row have been read from their start, the mount hands the kernel the files that
// follow before they are asked for, up to a window ahead of the last file read that doubles each
// time the reader catches up with it. A read of any other file ends the run; a single read, or
// reads in any other order, make the mount push nothing.
//
// FileReadahead is that rule with no I/O and no lock: the caller serialises its members, and the
// thread that pushes takes the files one at a time from next_to_push().

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace fenwhistle_dat::mount {

class FileReadahead {
 public:
  /// The window once two files have been read in a row; it doubles up to kMaxFiles.
  static constexpr std::uint64_t kFirstFiles = 2;
  static constexpr std::uint64_t kMaxFiles = 64;

  /// Notes a read from the start of file node `file`, whose folder's files end before node
  /// `folder_end` (a folder's files have consecutive nodes). Returns true when files wait to be
  /// pushed.
  bool on_read(std::uint64_t file, std::uint64_t folder_end) {
    // The file after the last one read, or one up to the end of the window: the reader asks for a
    // file the pushes did not reach (yet).
    const bool in_order = last_ != kNone && file > last_ && file <= std::max(end_, last_ + 1);
    if (!in_order) {
      window_ = 0;
      last_ = file;
      next_ = end_ = file + 1;
      return false;
    }
    // At the end of the window the reader caught up with everything pushed: the window grows.
    if (file == end_) window_ = window_ == 0 ? kFirstFiles : std::min(window_ * 2, kMaxFiles);
    last_ = file;
    next_ = std::max(next_, file + 1);  // nothing the reader already asked for
    end_ = std::max(end_, std::min(file + 1 + window_, folder_end));
    return next_ < end_;
  }

  /// The next file to push, or none when the pushes have reached the window's end.
  std::optional<std::uint64_t> next_to_push() {
    if (next_ >= end_) return std::nullopt;
    return next_++;
  }

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::uint64_t last_ = kNone;
  std::uint64_t next_ = 0;
  std::uint64_t end_ = 0;
  std::uint64_t window_ = 0;
};

}  // namespace fenwhistle_dat::mount
