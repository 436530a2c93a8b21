#pragma once

// Read-ahead beyond what the kernel asks for. The kernel asks a mount for at most a few hundred
// KiB at a time and for each file separately, and every request is a round trip between the
// reading process and the mount's threads, which a loaded machine stretches to a millisecond. So
// where the reads show an order, the mount hands the kernel what comes next before it is asked for:
//
// - FileReadahead, across files: a program that reads a folder's files one after another in
//   listing order (cp -r, diff -r, grep -r, build from a mount) would cost one request per file.
//   Once two files in a row have been read from their start, the files that follow are pushed, up
//   to a window ahead of the last file read that doubles each time the reader catches up with it.
// - StreamReadahead, within a file: once three reads of a file follow one another, the bytes after
//   the third are pushed, a window that doubles each time the reads reach its end.
//
// Any other read ends the run: a single read, or reads in any other order, push nothing. Both are
// rules with no I/O and no lock; the caller serialises their members and pushes what they return.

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

class StreamReadahead {
 public:
  /// Reads that follow one another before anything is pushed.
  static constexpr std::uint64_t kReadsInARow = 3;
  /// The window once kReadsInARow reads follow one another; it doubles up to kMaxBytes.
  static constexpr std::uint64_t kFirstBytes = 1u << 20;
  static constexpr std::uint64_t kMaxBytes = 16u << 20;

  /// Bytes [from, to) of the file to push.
  struct Range {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    [[nodiscard]] bool empty() const { return from >= to; }
  };

  /// Notes a read of bytes [offset, offset + size) of file node `file`, `length` bytes long;
  /// returns the bytes worth pushing now.
  Range on_read(std::uint64_t file, std::uint64_t offset, std::uint64_t size, std::uint64_t length) {
    const std::uint64_t end = std::min(offset + size, length);
    if (file != file_ || offset < run_start_ || offset > pushed_end_) {
      // Another file, or a read that does not go on from the run: a new run.
      file_ = file;
      run_start_ = offset;
      pushed_end_ = end;
      window_ = 0;
      reads_ = 1;
      return {};
    }
    // Inside what was read or pushed: the kernel asked before a push came, or reads again.
    if (offset < pushed_end_) return {};
    // The kernel itself asks for what follows a read it was given, once, with its own read-ahead
    // (a random read of a few KiB often comes as two requests in a row): only a third read in a row
    // shows a reader going on.
    if (++reads_ < kReadsInARow) {
      pushed_end_ = end;
      return {};
    }
    window_ = window_ == 0 ? kFirstBytes : std::min(window_ * 2, kMaxBytes);
    const Range push{end, std::min(length, end + window_)};
    pushed_end_ = std::max(end, push.to);
    return push;
  }

 private:
  std::uint64_t file_ = 0;  // node 0 is no file
  std::uint64_t run_start_ = 0;
  std::uint64_t pushed_end_ = 0;
  std::uint64_t window_ = 0;
  std::uint64_t reads_ = 0;  // in the run
};

}  // namespace fenwhistle_dat::mount
