/*
 * Replays sequences of reads against two read-ahead policies and checks what each wants pushed
 * next. FileReadahead works on whole files by number: on_read() tells whether files are waiting,
 * and next_to_push() hands them out one by one until it gives nothing. StreamReadahead works on
 * byte offsets within a file, and its on_read() returns the range to push at once. Both keep the
 * current run and window between calls, so the order of reads matters and each case starts with a
 * new object.
 */
#include "file_readahead.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace fenwhistle_dat::mount {
namespace {

/// One read and the files pushed after it (all that next_to_push() gives).
struct Step {
  std::uint64_t file;
  std::vector<std::uint64_t> pushed;
};

struct ReadaheadCase {
  const char* name;
  /// The folder's files end before this node.
  std::uint64_t folder_end;
  std::vector<Step> steps;
};

// `end` is left out: range(15, 19) gives 15, 16, 17 and 18.
std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t end) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t f = first; f < end; ++f) out.push_back(f);
  return out;
}

// Windows here count files after the one read. In the doubling case, 11 pushes two files, 14 is
// the first file past them and pushes four, 19 pushes eight and 28 sixteen. In the last case, 14
// has pushed up to 18; reading 16 moves the end of the four-file window to 20, so only 19 and 20
// are new. Then 21 lies past everything pushed, and the window doubles to eight.
const ReadaheadCase kCases[] = {
    {"a single read pushes nothing", 100, {{10, {}}}},
    {"the second read in a row pushes two, then the window doubles each time the reader reaches its end",
     1000,
     {{10, {}}, {11, {12, 13}}, {14, range(15, 19)}, {19, range(20, 28)}, {28, range(29, 45)}}},
    {"reads out of order push nothing", 100, {{10, {}}, {12, {}}, {11, {}}, {13, {}}, {20, {}}}},
    {"the same file read again pushes nothing", 100, {{10, {}}, {10, {}}, {10, {}}}},
    {"a jump ends the run, and a new run starts small", 1000,
     {{10, {}}, {11, {12, 13}}, {14, range(15, 19)}, {50, {}}, {51, {52, 53}}}},
    {"a jump back ends the run", 1000, {{10, {}}, {11, {12, 13}}, {5, {}}, {6, {7, 8}}}},
    {"pushes stop at the folder's end", 16, {{10, {}}, {11, {12, 13}}, {14, {15}}, {15, {}}}},
    {"the last file of a folder pushes nothing", 12, {{10, {}}, {11, {}}}},
    {"a reader ahead of the pushes slides the window without taking back what it read", 1000,
     {{10, {}}, {11, {12, 13}}, {14, range(15, 19)}, {16, {19, 20}}, {21, range(22, 30)}}},
};

TEST(FileReadahead, PushesAheadOnlyWhileReadsKeepToTheOrder) {
  for (const ReadaheadCase& c : kCases) {
    SCOPED_TRACE(c.name);
    FileReadahead readahead;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.file);
      const bool waiting = readahead.on_read(step.file, c.folder_end);
      // Taking everything before the next read keeps files left waiting by one step out of the
      // next step's list.
      std::vector<std::uint64_t> pushed;
      while (const auto file = readahead.next_to_push()) pushed.push_back(*file);
      EXPECT_EQ(waiting, !pushed.empty());
      EXPECT_EQ(pushed, step.pushed);
    }
  }
}

TEST(FileReadahead, WindowStopsGrowingAtItsBound) {
  FileReadahead readahead;
  std::uint64_t file = 0;
  // The largest possible folder end keeps the folder from cutting the window short, so only the
  // bound can.
  readahead.on_read(file, ~std::uint64_t{0});
  std::uint64_t window = 0;
  // Starting from two files, twelve rounds of doubling would end at 4096 if nothing stopped them.
  for (int round = 0; round < 12; ++round) {
    ++file;
    readahead.on_read(file, ~std::uint64_t{0});
    // Reset each round, so after the loop it holds the size of the last push alone.
    window = 0;
    while (readahead.next_to_push()) ++window;
    file += window;  // the reader finds every pushed file in the kernel and asks for the next one
  }
  EXPECT_EQ(window, FileReadahead::kMaxFiles);
}

TEST(FileReadahead, ReadsWhilePushingSlideTheWindowWithoutRepeats) {
  FileReadahead readahead;
  readahead.on_read(10, 1000);
  ASSERT_TRUE(readahead.on_read(11, 1000));
  EXPECT_EQ(readahead.next_to_push(), 12u);
  // The reader asks for 13 before its push: the pushes go on after it, up to the same distance.
  EXPECT_TRUE(readahead.on_read(13, 1000));
  // File 13 was still waiting when its own read came, so it is skipped. The window of two now ends
  // at 13 + 2 = 15.
  EXPECT_EQ(readahead.next_to_push(), 14u);
  EXPECT_EQ(readahead.next_to_push(), 15u);
  EXPECT_EQ(readahead.next_to_push(), std::nullopt);
}

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;

/// One read of a file and the bytes pushed after it.
struct StreamStep {
  std::uint64_t file;
  std::uint64_t offset;
  std::uint64_t size;
  // `to` is one past the last byte, so the length is to - from. An empty range means no push.
  StreamReadahead::Range pushed;
};

struct StreamCase {
  const char* name;
  std::uint64_t length;  // of every file read
  std::vector<StreamStep> steps;
};

// In the doubling case, the third read ends at 384 KiB and pushes 1 MiB, up to 1408 KiB. The read
// that starts there ends at 1536 KiB and pushes 2 MiB from that point. A new run needs three reads
// again: after the jump to 512 KiB, only the read at 768 KiB pushes. The same offset in another
// file counts as a jump, and coming back to the first file starts from one.
const StreamCase kStreamCases[] = {
    {"a single read pushes nothing", 64 * kMiB, {{7, 0, 128 * kKiB, {}}}},
    // A random read of a few KiB often reaches the mount as the kernel's request and its own
    // read-ahead of what follows: two requests in a row that say nothing about the reader.
    {"two reads in a row push nothing", 64 * kMiB, {{7, 21981424, 12 * kKiB, {}}, {7, 21993712, 16 * kKiB, {}}}},
    {"the third read in a row pushes 1 MiB after it, then the window doubles each time the reads reach its end",
     64 * kMiB,
     {{7, 0, 128 * kKiB, {}},
      {7, 128 * kKiB, 128 * kKiB, {}},
      {7, 256 * kKiB, 128 * kKiB, {384 * kKiB, 384 * kKiB + kMiB}},
      {7, 384 * kKiB + kMiB, 128 * kKiB, {512 * kKiB + kMiB, 512 * kKiB + 3 * kMiB}},
      {7, 512 * kKiB + 3 * kMiB, 128 * kKiB, {640 * kKiB + 3 * kMiB, 640 * kKiB + 7 * kMiB}}}},
    {"reads inside what was pushed push nothing more", 64 * kMiB,
     {{7, 0, 128 * kKiB, {}},
      {7, 128 * kKiB, 128 * kKiB, {}},
      {7, 256 * kKiB, 128 * kKiB, {384 * kKiB, 384 * kKiB + kMiB}},
      {7, 384 * kKiB, 128 * kKiB, {}},
      {7, 0, 4 * kKiB, {}},
      {7, 384 * kKiB + kMiB, 128 * kKiB, {512 * kKiB + kMiB, 512 * kKiB + 3 * kMiB}}}},
    {"pushes stop at the end of the file", 512 * kKiB,
     {{7, 0, 128 * kKiB, {}},
      {7, 128 * kKiB, 128 * kKiB, {}},
      {7, 256 * kKiB, 128 * kKiB, {384 * kKiB, 512 * kKiB}},
      {7, 512 * kKiB, 4 * kKiB, {}}}},
    {"a read at the end of the file pushes nothing", 256 * kKiB,
     {{7, 0, 128 * kKiB, {}}, {7, 128 * kKiB, 64 * kKiB, {}}, {7, 192 * kKiB, 128 * kKiB, {}}}},
    {"a jump ahead ends the run", 64 * kMiB,
     {{7, 0, 128 * kKiB, {}},
      {7, 128 * kKiB, 128 * kKiB, {}},
      {7, 512 * kKiB, 128 * kKiB, {}},
      {7, 640 * kKiB, 128 * kKiB, {}},
      {7, 768 * kKiB, 128 * kKiB, {896 * kKiB, 896 * kKiB + kMiB}}}},
    {"a read before the run ends it", 64 * kMiB,
     {{7, kMiB, 128 * kKiB, {}},
      {7, kMiB + 128 * kKiB, 128 * kKiB, {}},
      {7, 0, 128 * kKiB, {}},
      {7, 128 * kKiB, 128 * kKiB, {}},
      {7, 256 * kKiB, 128 * kKiB, {384 * kKiB, 384 * kKiB + kMiB}}}},
    {"another file ends the run", 64 * kMiB,
     {{7, 0, 128 * kKiB, {}},
      {7, 128 * kKiB, 128 * kKiB, {}},
      {8, 256 * kKiB, 128 * kKiB, {}},
      {7, 256 * kKiB, 128 * kKiB, {}},
      {7, 384 * kKiB, 128 * kKiB, {}},
      {7, 512 * kKiB, 128 * kKiB, {640 * kKiB, 640 * kKiB + kMiB}}}},
};

TEST(StreamReadahead, PushesAheadOnlyWhileReadsFollowOneAnother) {
  for (const StreamCase& c : kStreamCases) {
    SCOPED_TRACE(c.name);
    StreamReadahead readahead;
    for (const StreamStep& step : c.steps) {
      SCOPED_TRACE(step.offset);
      const StreamReadahead::Range pushed = readahead.on_read(step.file, step.offset, step.size, c.length);
      EXPECT_EQ(pushed.empty(), step.pushed.empty());
      // For an empty range only the emptiness counts; its bounds are not compared.
      if (!step.pushed.empty()) {
        EXPECT_EQ(pushed.from, step.pushed.from);
        EXPECT_EQ(pushed.to, step.pushed.to);
      }
    }
  }
}

TEST(StreamReadahead, WindowStopsGrowingAtItsBound) {
  StreamReadahead readahead;
  std::uint64_t pos = 0;
  // Starts at 1 to make one read fewer than a run needs, so the first read of the next loop is the
  // one that starts pushing.
  for (std::uint64_t read = 1; read < StreamReadahead::kReadsInARow; ++read) {
    ASSERT_TRUE(readahead.on_read(1, pos, 128 * kKiB, ~std::uint64_t{0} / 2).empty());
    pos += 128 * kKiB;
  }
  std::uint64_t window = 0;
  for (int round = 0; round < 12; ++round) {
    // Half the 64-bit range as the file length keeps the end of the file out of reach and leaves
    // room to add a window to an offset without overflow.
    const StreamReadahead::Range pushed = readahead.on_read(1, pos, 128 * kKiB, ~std::uint64_t{0} / 2);
    ASSERT_FALSE(pushed.empty());
    window = pushed.to - pushed.from;
    pos = pushed.to;  // the reader finds the pushed bytes in the kernel and asks for what follows
  }
  // Twelve rounds of doubling from 1 MiB would reach 2048 MiB without a bound.
  EXPECT_EQ(window, StreamReadahead::kMaxBytes);
}

}  // namespace
}  // namespace fenwhistle_dat::mount
