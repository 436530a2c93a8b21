/*
 * Checks the loop that fills a head and a tail buffer from one file offset when the system call
 * under it is interrupted, returns less than asked, hits the end of the file or fails. The first
 * test drives the loop with a fake call that follows a script and records each offset, so both the
 * bytes and the exact sequence of calls can be compared. The fake finds its state through a global
 * pointer, which must be set before the loop runs. The second test repeats the read on a real
 * file.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "fenwhistle_dat/utils.hpp"
#include "support/archive_builder.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat {
namespace {

using testing::counting_bytes;
using testing::hex;
using testing::TempDir;

// A scripted stand-in for preadv over an in-memory file: each call first takes the next scripted
// step (an errno to fail with, or a cap on how many bytes to return), then serves bytes from `file`.
struct Step {
  // The defaults mean no failure and no cap. In the tables {EINTR} is thus a failing call and {0,
  // 2} one that returns at most 2 bytes.
  int fail_errno = 0;
  std::size_t max_bytes = SIZE_MAX;
};

struct FakeFile {
  Bytes file;
  std::vector<Step> script;
  std::size_t next_step = 0;
  std::vector<std::uint64_t> offsets;  // the offset of every call
};
// The fake is passed as a plain function and gets no context argument, so it reaches its state
// through here. Only one case can run at a time.
FakeFile* g_fake = nullptr;

long fake_preadv(int, std::span<std::byte> head, std::span<std::byte> tail, std::uint64_t offset) {
  FakeFile& f = *g_fake;
  f.offsets.push_back(offset);
  Step step;
  // Once the script is used up, the default step serves as much as the spans and the file allow,
  // so a script lists only the unusual calls.
  if (f.next_step < f.script.size()) step = f.script[f.next_step++];
  if (step.fail_errno != 0) {
    errno = step.fail_errno;
    return -1;
  }
  std::size_t served = 0;
  for (auto span : {head, tail}) {
    for (std::byte& b : span) {
      // Checked before each byte is stored, so a call at or past the end returns 0, the way preadv
      // signals end of file.
      if (served == step.max_bytes || offset + served >= f.file.size()) return static_cast<long>(served);
      b = f.file[offset + served];
      ++served;
    }
  }
  return static_cast<long>(served);
}

struct VectoredCase {
  std::string name;
  std::vector<Step> script;
  std::size_t file_size;
  std::size_t head_size;
  std::size_t tail_size;
  std::uint64_t offset;
  std::optional<IoError> error;  // nullopt: success
  std::vector<std::uint64_t> call_offsets;
};

TEST(ReadExactAtVectored, RetriesInterruptionsAndResumesShortReads) {
  // Each offset is the start plus the bytes already read. Caps of 7, 5 and 1 from offset 10 give
  // calls at 10, 17, 22 and 23, the last one fetching the remaining 11 of 24 bytes. With a 30-byte
  // file the first call gets 20 bytes, and the one at 30 gets none, which becomes the end-of-file
  // error.
  const std::vector<VectoredCase> cases = {
      {"one call fills both spans", {}, 100, 4, 20, 10, std::nullopt, {10}},
      {"EINTR is retried at the same offset", {{EINTR}, {EINTR}}, 100, 4, 20, 10, std::nullopt, {10, 10, 10}},
      {"short read inside the head", {{0, 2}}, 100, 4, 20, 10, std::nullopt, {10, 12}},
      {"short read ending exactly at the head's end", {{0, 4}}, 100, 4, 20, 10, std::nullopt, {10, 14}},
      {"short reads inside the tail", {{0, 7}, {0, 5}, {0, 1}}, 100, 4, 20, 10, std::nullopt, {10, 17, 22, 23}},
      {"EINTR between short reads", {{0, 3}, {EINTR}, {0, 3}}, 100, 4, 20, 10, std::nullopt, {10, 13, 13, 16}},
      {"empty head, only a tail", {}, 100, 0, 20, 10, std::nullopt, {10}},
      {"empty tail, only a head", {}, 100, 4, 0, 10, std::nullopt, {10}},
      {"two empty spans never call", {}, 100, 0, 0, 10, std::nullopt, {}},
      {"end of file inside the tail", {}, 30, 4, 20, 10, IoError::unexpected_eof(), {10, 30}},
      {"end of file before anything", {}, 5, 4, 20, 10, IoError::unexpected_eof(), {10}},
      {"another error is returned as the system gave it", {{EINTR}, {EIO}}, 100, 4, 20, 10, IoError::from_os(EIO),
       {10, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFile fake{counting_bytes(c.file_size), c.script, 0, {}};
    g_fake = &fake;
    Bytes head(c.head_size);
    Bytes tail(c.tail_size);
    // The descriptor is -1 because the fake ignores it; a real read through it would fail.
    const auto got = detail::read_exact_at_vectored_with(&fake_preadv, -1, head, tail, c.offset);
    g_fake = nullptr;
    // Compared before the outcome is looked at, so failing cases must also make exactly the listed
    // calls.
    EXPECT_EQ(fake.offsets, c.call_offsets);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << debug_string(got.error());
    const Bytes want = counting_bytes(c.file_size);
    EXPECT_EQ(hex(head), hex(std::span(want).subspan(c.offset, c.head_size)));
    EXPECT_EQ(hex(tail), hex(std::span(want).subspan(c.offset + c.head_size, c.tail_size)));
  }
}

TEST(ReadExactAtVectored, ReadsARealFileWithoutMovingItsPosition) {
  TempDir dir;
  const Bytes content = counting_bytes(10000);
  auto file = File::open_read_only(dir.write_file("data.bin", content));
  ASSERT_TRUE(file.has_value());
  Bytes head(4);
  Bytes tail(5000);
  ASSERT_TRUE(read_exact_at_vectored(file->fd(), head, tail, 3000).has_value());
  EXPECT_EQ(hex(head), hex(std::span(content).subspan(3000, 4)));
  EXPECT_EQ(hex(tail), hex(std::span(content).subspan(3004, 5000)));
  // The position is still 0 after reading at 3000, so the read did not go through the shared file
  // position.
  EXPECT_EQ(::lseek(file->fd(), 0, SEEK_CUR), 0);

  Bytes past(10);
  // 4 + 10 bytes from 9990 would end at 10004 in a file of 10000, so the data runs out 6 bytes
  // into the tail.
  const auto short_read = read_exact_at_vectored(file->fd(), head, past, 9990);
  ASSERT_FALSE(short_read.has_value());
  EXPECT_EQ(short_read.error(), IoError::unexpected_eof());
}

}  // namespace
}  // namespace fenwhistle_dat
