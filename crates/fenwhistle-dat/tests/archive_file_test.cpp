// The read-only archive file and its positional reads, plain and vectored.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fenwhistle_dat/archive_file.hpp"
#include "fenwhistle_dat/error.hpp"
#include "support/archive_builder.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat {

namespace {

using testing::bytes;

using testing::counting_bytes;
using testing::hex;
using testing::TempDir;

// Byte i of the file is i & 0xFF, so any offset's expected bytes can be computed.
Bytes ramp_bytes(std::size_t n) {
  Bytes out(n, std::byte{0});
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>(i & 0xFF);
  return out;
}

// F_GETFD fails on a closed descriptor. The system reuses descriptor numbers, so the answer only
// means something if nothing was opened since the close being checked.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// GoogleTest builds a fresh fixture for each test. dir_ must stay declared before path_, because
// path_'s initializer writes into it. The 300 bytes run past 256, so the ramp wraps once: byte 256
// is 0 again and byte 299 is 43.
class FileTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  std::filesystem::path path_ = dir_.write_file("archive.bin", ramp_bytes(300));
};

TEST_F(FileTest, OpensReadOnlyWithCloseOnExec) {
  auto file = File::open_read_only(path_);
  ASSERT_TRUE(file.has_value()) << debug_string(file.error());
  const int flags = ::fcntl(file->fd(), F_GETFL);
  // F_GETFL returns the access mode mixed with other status flags, hence the mask. Close-on-exec
  // is a descriptor flag and has to be asked for separately with F_GETFD.
  EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
  EXPECT_TRUE(::fcntl(file->fd(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(file->length(), 300u);
}

TEST_F(FileTest, PositionalReadsDoNotMoveTheFilePosition) {
  auto file = File::open_read_only(path_);
  ASSERT_TRUE(file.has_value());
  struct Case {
    std::uint64_t offset;
    std::size_t size;
  };
  // The cases cover the start, the last four bytes (296 + 4 = 300), the stretch after the ramp
  // wraps, the whole file and the final byte alone.
  for (const Case c : {Case{0, 4}, Case{296, 4}, Case{256, 44}, Case{0, 300}, Case{299, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes at " << c.offset);
    Bytes buf(c.size, std::byte{0});
    const FileExtPolyfill& reader = *file;
    ASSERT_TRUE(reader.read_exact_at_compat(buf, c.offset).has_value());
    for (std::size_t i = 0; i < c.size; ++i) ASSERT_EQ(buf[i], static_cast<std::byte>((c.offset + i) & 0xFF));
    // The descriptor has only been used for positional reads, so its own position must still be 0
    // after every case.
    EXPECT_EQ(::lseek(file->fd(), 0, SEEK_CUR), 0);
  }
}

TEST_F(FileTest, ReadingPastTheEndIsAShortRead) {
  auto file = File::open_read_only(path_);
  ASSERT_TRUE(file.has_value());
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::size_t size;
  };
  // For 4 bytes at 297 the first read returns 3, and the next, at 300, returns 0, which becomes
  // the end-of-file error. The largest offset does not fit a signed 64-bit file offset, so it is
  // refused as invalid input before any system call.
  for (const Case c : {Case{"one byte over", 297, 4}, Case{"at the end", 300, 1}, Case{"far beyond", 1u << 30, 8},
                       Case{"largest offset", ~std::uint64_t{0}, 1}}) {
    SCOPED_TRACE(c.name);
    Bytes buf(c.size, std::byte{0});
    auto r = read_exact_at(file->fd(), buf, c.offset);
    ASSERT_FALSE(r.has_value());
    if (c.offset == ~std::uint64_t{0}) {
      EXPECT_EQ(r.error().kind, IoErrorKind::InvalidInput);
      continue;
    }
    EXPECT_EQ(r.error(), IoError::unexpected_eof());
    EXPECT_EQ(to_string(r.error()), "failed to fill whole buffer");
  }
}

TEST(ReadExactAt, EmptySpanSucceedsWithoutTouchingTheFile) {
  // -1 is not a descriptor: any system call would fail with EBADF.
  EXPECT_TRUE(read_exact_at(-1, {}, 0).has_value());
  // An empty buffer never enters the read loop, so even an offset that would otherwise be refused
  // goes unchecked.
  EXPECT_TRUE(read_exact_at(-1, {}, ~std::uint64_t{0}).has_value());
  Bytes four(4, std::byte{0});
  auto r = read_exact_at(-1, four, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), IoError::from_os(EBADF));
}

// A directory can be opened read-only but not read, which gives a valid descriptor whose first
// read fails with something other than end of file.
TEST(ReadExactAt, SystemFailureIsAnOsError) {
  testing::TempDir dir;
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Bytes buf(4, std::byte{0});
  auto r = read_exact_at(fd, buf, 0);
  ::close(fd);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), IoError::from_os(EISDIR));
  EXPECT_EQ(r.error().kind, IoErrorKind::IsADirectory);
}

TEST(FileOpen, FailuresCarryTheSystemError) {
  testing::TempDir dir;
  auto missing = File::open_read_only(dir / "missing.dat");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(debug_string(missing.error()), R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");

  // A Unix socket exists but cannot be opened as a file.
  const std::filesystem::path socket_path = dir / "sock";
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The strict comparison leaves room for the terminating zero, which the copy below includes by
  // taking size + 1 bytes.
  ASSERT_LT(socket_path.native().size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.native().size() + 1);
  // Binding is what creates the socket's entry in the file system; without it the open would
  // report a missing file instead of ENXIO.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto socket_open = File::open_read_only(socket_path);
  ::close(s);
  ASSERT_FALSE(socket_open.has_value());
  EXPECT_EQ(socket_open.error(), IoError::from_os(ENXIO));
  const DatError as_path_error = dat_error::PathError{socket_path, socket_open.error()};
  EXPECT_EQ(debug_string(as_path_error),
            "PathError { path: \"" + socket_path.string() +
                "\", source: Os { code: 6, kind: Uncategorized, message: \"No such device or address\" } }");

  // A directory opens read-only (reading it fails later).
  auto directory = File::open_read_only(dir.path());
  EXPECT_TRUE(directory.has_value());
}

TEST(FileOpen, WhatCannotBeReadAtAnyOffsetIsRefusedAtOnce) {
  testing::TempDir dir;
  const std::filesystem::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Should opening wait for a writer after all, one comes after 10 s, so that the test fails
  // instead of hanging.
  std::atomic<bool> done{false};
  std::thread rescue([&] {
    for (int i = 0; i < 1000 && !done; ++i) ::usleep(10'000);
    if (!done) {
      // A non-blocking open for writing succeeds on a pipe only if a reader is there. If the main
      // thread is stuck opening, this releases it; if not, the call fails at once and the helper
      // cannot hang itself.
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }
  });
  const auto started = std::chrono::steady_clock::now();
  auto pipe_open = File::open_read_only(fifo);
  // Set before the join so that the helper leaves its loop at the next 10 ms poll instead of
  // sitting out the full 10 s.
  done = true;
  rescue.join();
  // The 5 s limit lies well under the helper's 10 s, so an open that had to be rescued shows up
  // here as a failure.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "opening waited for a writer";
  ASSERT_FALSE(pipe_open.has_value());
  EXPECT_EQ(pipe_open.error().kind, IoErrorKind::Unsupported);
  EXPECT_EQ(pipe_open.error().message, "it is a named pipe, not a regular file");

  auto device = File::open_read_only("/dev/null");
  ASSERT_FALSE(device.has_value());
  EXPECT_EQ(device.error().message, "it is a character device, not a regular file");

  // The file that does open is blocking again, as every read expects.
  const std::filesystem::path plain = dir / "plain.dat";
  { std::ofstream(plain) << "data"; }
  auto file = File::open_read_only(plain);
  ASSERT_TRUE(file.has_value()) << debug_string(file.error());
  EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(FileTest, OwnershipMovesAndClosing) {
  auto opened = File::open_read_only(path_);
  ASSERT_TRUE(opened.has_value());
  const int first_fd = opened->fd();
  int second_fd = -1;
  {
    File a = std::move(*opened);
    // The moved-from object holds -1, which its destructor skips; otherwise the same descriptor
    // would be closed twice.
    EXPECT_EQ(opened->fd(), -1);
    EXPECT_EQ(a.fd(), first_fd);

    auto other = File::open_read_only(path_);
    ASSERT_TRUE(other.has_value());
    second_fd = other->fd();
    a = std::move(*other);  // closes first_fd
    // Checked before anything else is opened, so the number cannot have been handed out again.
    EXPECT_FALSE(is_open(first_fd));
    EXPECT_EQ(a.fd(), second_fd);
    EXPECT_EQ(other->fd(), -1);

    a = std::move(a);  // self-move keeps the descriptor
    // Without the self-check in the assignment, the descriptor would be closed and its number then
    // stored back. The number would still match, so only this check that it is open would notice.
    EXPECT_TRUE(is_open(second_fd));
    EXPECT_EQ(a.fd(), second_fd);

    File empty;
    EXPECT_EQ(empty.fd(), -1);
    // The buffer needs at least one byte: an empty read succeeds even without a descriptor.
    Bytes buf(1, std::byte{0});
    EXPECT_FALSE(empty.read_exact_at_compat(buf, 0).has_value());
  }
  // Leaving the scope closed the descriptor that `a` held.
  EXPECT_FALSE(is_open(second_fd));
}

// ---- Vectored reads ----

// A scripted stand-in for preadv over an in-memory file: each call first takes the next scripted
// step (an errno to fail with, or a cap on how many bytes to return), then serves bytes from `file`.
struct Step {
  // The defaults describe an undisturbed call: 0 means no failure, and SIZE_MAX puts no cap on the
  // bytes returned.
  int fail_errno = 0;
  std::size_t max_bytes = SIZE_MAX;
};

struct FakeFile {
  Bytes file;
  std::vector<Step> script;
  std::size_t next_step = 0;
  std::vector<std::uint64_t> offsets;  // the offset of every call
};
// The reader under test takes a plain function, which cannot carry state, so the fake finds its
// file and script through this pointer. It must be set before fake_preadv is called.
FakeFile* g_fake = nullptr;

// Keeps preadv's conventions: -1 with errno set on failure, 0 at end of file, otherwise the count
// over both spans. The offset is recorded before the step is applied, so failed calls are logged
// too.
long fake_preadv(int, std::span<std::byte> head, std::span<std::byte> tail, std::uint64_t offset) {
  FakeFile& f = *g_fake;
  f.offsets.push_back(offset);
  Step step;
  // Once the script runs out, the default step serves as much as the spans and the file allow.
  if (f.next_step < f.script.size()) step = f.script[f.next_step++];
  if (step.fail_errno != 0) {
    errno = step.fail_errno;
    return -1;
  }
  std::size_t served = 0;
  for (auto span : {head, tail}) {
    for (std::byte& b : span) {
      // Tested before each byte, with one count running across both spans. A cap of 7 with a
      // 4-byte head therefore fills the head and 3 bytes of the tail.
      if (served == step.max_bytes || offset + served >= f.file.size()) return static_cast<long>(served);
      b = f.file[offset + served];
      ++served;
    }
  }
  return static_cast<long>(served);
}

// One scripted run and its expected outcome. call_offsets lists the offset of every call in order,
// so it pins down retries and resumptions as well as the final bytes.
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
  // In a script, {EINTR} is a failing step and {0, 7} a read capped at 7 bytes. Caps of 7, 5 and 1
  // starting at 10 move the next call to 17, 22 and 23, where an uncapped call reads the remaining
  // 11 of 24 bytes.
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
    Bytes head(c.head_size, std::byte{0});
    Bytes tail(c.tail_size, std::byte{0});
    const auto got = detail::read_exact_at_vectored_with(&fake_preadv, -1, head, tail, c.offset);
    // fake lives only for this iteration, so the pointer is cleared before it can dangle.
    g_fake = nullptr;
    // Compared ahead of the error branch, so failing cases have their calls checked too.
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
  Bytes head(4, std::byte{0});
  Bytes tail(5000, std::byte{0});
  // The two spans are filled from one continuous range: the head takes bytes 3000 to 3003 and the
  // tail goes on from 3004.
  ASSERT_TRUE(read_exact_at_vectored(file->fd(), head, tail, 3000).has_value());
  EXPECT_EQ(hex(head), hex(std::span(content).subspan(3000, 4)));
  EXPECT_EQ(hex(tail), hex(std::span(content).subspan(3004, 5000)));
  EXPECT_EQ(::lseek(file->fd(), 0, SEEK_CUR), 0);

  Bytes past(10, std::byte{0});
  // Only 10 bytes remain from 9990, while head and tail together ask for 14, so the file ends
  // inside the tail.
  const auto short_read = read_exact_at_vectored(file->fd(), head, past, 9990);
  ASSERT_FALSE(short_read.has_value());
  EXPECT_EQ(short_read.error(), IoError::unexpected_eof());
}

}  // namespace
}  // namespace fenwhistle_dat
