// The read-only archive file and its positional reads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <utility>

#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/utils.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat {

namespace {

using testing::bytes;

// Byte i holds i modulo 256, so a test can compute the expected byte from its offset alone. The
// 300-byte archive wraps once: offset 255 holds 255, offset 256 holds 0 and offset 299 holds 43.
Bytes counting_bytes(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>(i & 0xFF);
  return out;
}

// F_GETFD fails on a number that names no open descriptor. The system hands closed numbers out
// again, so the answer is about a given file only while nothing else has been opened since.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

class FileTest : public ::testing::Test {
 protected:
  // Must stay before path_: members are initialised in declaration order, and path_ is set by
  // writing a file into this directory.
  testing::TempDir dir_;
  std::filesystem::path path_ = dir_.write_file("archive.bin", counting_bytes(300));
};

TEST_F(FileTest, OpensReadOnlyWithCloseOnExec) {
  auto file = File::open_read_only(path_);
  ASSERT_TRUE(file.has_value()) << debug_string(file.error());
  const int flags = ::fcntl(file->fd(), F_GETFL);
  // The access mode is a masked field, not a single bit: O_RDONLY is 0 on Linux, so testing it
  // with & alone would prove nothing.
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
  // The rows after the first end exactly at byte 300, the last end that can succeed. Case{256, 44}
  // also starts where the pattern wraps back to 0.
  for (const Case c : {Case{0, 4}, Case{296, 4}, Case{256, 44}, Case{0, 300}, Case{299, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes at " << c.offset);
    Bytes buf(c.size);
    const FileExtPolyfill& reader = *file;
    ASSERT_TRUE(reader.read_exact_at_compat(buf, c.offset).has_value());
    for (std::size_t i = 0; i < c.size; ++i) ASSERT_EQ(buf[i], static_cast<std::byte>((c.offset + i) & 0xFF));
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
  // At offset 297 only bytes 297 to 299 exist, so 3 of the 4 wanted bytes can be had and the whole
  // read still fails.
  for (const Case c : {Case{"one byte over", 297, 4}, Case{"at the end", 300, 1}, Case{"far beyond", 1u << 30, 8},
                       Case{"largest offset", ~std::uint64_t{0}, 1}}) {
    SCOPED_TRACE(c.name);
    Bytes buf(c.size);
    auto r = read_exact_at(file->fd(), buf, c.offset);
    ASSERT_FALSE(r.has_value());
    // 2^64 - 1 does not fit a signed 64-bit file offset, so this row expects InvalidInput instead
    // of an end of file.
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
  EXPECT_TRUE(read_exact_at(-1, {}, ~std::uint64_t{0}).has_value());
  Bytes four(4);
  // The same descriptor with a non-empty span does reach the system, which shows that the calls
  // above passed because of their empty spans.
  auto r = read_exact_at(-1, four, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), IoError::from_os(EBADF));
}

TEST(ReadExactAt, SystemFailureIsAnOsError) {
  testing::TempDir dir;
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Bytes buf(4);
  // Opening a directory succeeds and the failure comes from the read. The descriptor is closed
  // before the assertions, since a failing ASSERT_FALSE returns from the test at once.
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
  // The comparison is strict because the copy below also takes the terminating zero.
  ASSERT_LT(socket_path.native().size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.native().size() + 1);
  // Binding creates the socket's entry in the directory, which gives open_read_only an existing
  // path to fail on.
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

TEST_F(FileTest, OwnershipMovesAndClosing) {
  auto opened = File::open_read_only(path_);
  ASSERT_TRUE(opened.has_value());
  const int first_fd = opened->fd();
  int second_fd = -1;
  {
    File a = std::move(*opened);
    EXPECT_EQ(opened->fd(), -1);
    EXPECT_EQ(a.fd(), first_fd);

    // Opened while a still holds first_fd, so the two numbers differ and the closing check below
    // cannot be misled by a reused number.
    auto other = File::open_read_only(path_);
    ASSERT_TRUE(other.has_value());
    second_fd = other->fd();
    a = std::move(*other);  // closes first_fd
    EXPECT_FALSE(is_open(first_fd));
    EXPECT_EQ(a.fd(), second_fd);
    EXPECT_EQ(other->fd(), -1);

    a = std::move(a);  // self-move keeps the descriptor
    EXPECT_TRUE(is_open(second_fd));
    EXPECT_EQ(a.fd(), second_fd);

    File empty;
    EXPECT_EQ(empty.fd(), -1);
    Bytes buf(1);
    EXPECT_FALSE(empty.read_exact_at_compat(buf, 0).has_value());
  }
  // Leaving the scope closed the descriptor that `a` held.
  EXPECT_FALSE(is_open(second_fd));
}

}  // namespace
}  // namespace fenwhistle_dat
