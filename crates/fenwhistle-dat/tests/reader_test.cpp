// Field readers over the in-memory cursor and over a file descriptor: scalars, counted and fixed
// arrays, the rewind after a short read, and the text form of DecodeError.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat {

namespace {

using testing::bytes;
using testing::LeBytes;

// Serves both as the whole text of an error without context and as a frame message once a failed
// rewind has taken the place of the short read.
const std::string kShortReadText = "failed to fill whole buffer";

// `width` counts characters. U+2501 is three bytes in UTF-8, so the string-fill constructor, which
// repeats a single char, can't build this.
std::string rule(int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out += "\u2501";
  return out;
}
// Between the end caps are 20 + 1 + 11 + 1 + 20 = 53 characters, the 11 being the word with its
// two spaces. That is the 53 of the lower rule, so both lines come out equally wide; change them
// together.
const std::string kUpperRule = " \u257A" + rule(20) + "\u2505 Backtrace \u2505" + rule(20) + "\u2578\n";
const std::string kLowerRule = " \u257A" + rule(53) + "\u2578\n";
// Terminal sequences: this one turns bold on and the next returns to normal intensity.
constexpr const char* B = "\x1b[1m";
constexpr const char* U = "\x1b[22m";

TEST(CursorScalars, ValuesAndPositions) {
  const Bytes data = LeBytes()
                         .u16(0xBEEF)
                         .u32(0xDEADBEEF)
                         .u32(0xFFFFFFFE)  // -2
                         .u32(std::bit_cast<std::uint32_t>(1.5f))
                         .u64(std::bit_cast<std::uint64_t>(-2.25))
                         .take();
  Cursor c(data);
  // Comparing a result with a plain value is false when it holds an error, so these lines also
  // check that the read succeeded.
  EXPECT_EQ(read_u16_le(c), 0xBEEF);
  EXPECT_EQ(c.position(), 2u);
  EXPECT_EQ(read_u32_le(c), 0xDEADBEEFu);
  EXPECT_EQ(c.position(), 6u);
  EXPECT_EQ(read_i32_le(c), -2);
  EXPECT_EQ(c.position(), 10u);
  EXPECT_EQ(read_f32_le(c), 1.5f);
  EXPECT_EQ(c.position(), 14u);
  EXPECT_EQ(read_f64_le(c), -2.25);
  EXPECT_EQ(c.position(), 22u);
  EXPECT_EQ(c.remaining(), 0u);
}

TEST(CursorScalars, LittleEndianByteOrder) {
  const Bytes data = bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  Cursor c(data);
  // The first two bytes, 01 02, give 0x0201. The next read starts at offset 2 without any
  // alignment and takes 03 04 05 06.
  EXPECT_EQ(read_u16_le(c), 0x0201);
  EXPECT_EQ(read_u32_le(c), 0x06050403u);
  Cursor c2(data);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*read_f64_le(c2)), 0x0807060504030201u);
  Cursor c3(data);
  EXPECT_EQ(read_i32_le(c3), 0x04030201);
  // The last byte is the most significant one, so 0x80 there sets only the sign bit.
  const Bytes min_i32 = bytes({0x00, 0x00, 0x00, 0x80});
  Cursor c4(min_i32);
  EXPECT_EQ(read_i32_le(c4), std::numeric_limits<std::int32_t>::min());
}

TEST(CursorScalars, FloatsAreTakenBitForBit) {
  const std::uint32_t f32_patterns[] = {0x7FC00001u /* quiet NaN with payload */, 0x7F800001u /* signalling NaN */,
                                        0xFFC12345u /* negative NaN */, 0x7F800000u /* +inf */,
                                        0x80000000u /* -0 */, 0x00000001u /* smallest subnormal */};
  for (std::uint32_t bits : f32_patterns) {
    SCOPED_TRACE(bits);
    const Bytes data = LeBytes().u32(bits).take();
    Cursor c(data);
    auto value = read_f32_le(c);
    ASSERT_TRUE(value.has_value());
    // Bits are compared because NaN never equals itself and -0 equals +0, so comparing the floats
    // would fail on the right result or miss a lost sign. Arithmetic on a signalling NaN could
    // also set its quiet bit, turning 0x7F800001 into 0x7FC00001.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*value), bits);
  }
  const std::uint64_t f64_patterns[] = {0x7FF8000000000123u, 0x7FF0000000000001u, 0xFFF0000000000000u,
                                        0x8000000000000000u};
  for (std::uint64_t bits : f64_patterns) {
    SCOPED_TRACE(bits);
    const Bytes data = LeBytes().u64(bits).take();
    Cursor c(data);
    auto value = read_f64_le(c);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*value), bits);
  }
}

TEST(CursorScalars, ShortReadKeepsThePosition) {
  struct Case {
    const char* name;
    std::size_t size;
    std::uint64_t start;
    int width;  // 2, 4 or 8
  };
  const Case cases[] = {
      {"u32 over a 3-byte remainder", 3, 0, 4},
      {"u32 over 3 bytes after a 2-byte skip", 5, 2, 4},
      {"u16 over 1 byte", 1, 0, 2},
      {"u16 over nothing", 4, 4, 2},
      {"f64 over 7 bytes", 9, 2, 8},
      {"u32 from past the end", 4, 9, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data(c.size, std::byte{0xAB});
    Cursor cursor(data);
    cursor.skip(c.start);
    // Starts out as success, so a read that wrongly succeeds leaves it untouched and the assertion
    // after the switch catches it. It also gives the three value types one common error to check.
    std::expected<void, DecodeError> outcome;
    switch (c.width) {
      case 2: if (auto r = read_u16_le(cursor); !r) outcome = std::unexpected(r.error()); break;
      case 4: if (auto r = read_u32_le(cursor); !r) outcome = std::unexpected(r.error()); break;
      default: if (auto r = read_f64_le(cursor); !r) outcome = std::unexpected(r.error()); break;
    }
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), DecodeError::unexpected_eof());
    EXPECT_EQ(to_string(outcome.error()), kShortReadText);
    EXPECT_EQ(outcome.error().io_error().kind, IoErrorKind::UnexpectedEof);
    // A failed read consumes nothing, even when it began past the end, as in the last row with
    // position 9 in 4 bytes.
    EXPECT_EQ(cursor.position(), c.start);
  }
  // i32 and f32 share the same path; one check each that they fail the same way.
  const Bytes three = bytes({1, 2, 3});
  Cursor a(three), b(three);
  EXPECT_FALSE(read_i32_le(a).has_value());
  EXPECT_FALSE(read_f32_le(b).has_value());
  EXPECT_EQ(a.position(), 0u);
  EXPECT_EQ(b.position(), 0u);
}

// The scalar readers work on both Cursor and FileSource; the lambda settles on Cursor and gives
// read_counted a single callable to use for each element.
auto read_u32_element = [](Cursor& c) { return read_u32_le(c); };

TEST(CountedArray, CountZeroConsumesOnlyTheCount) {
  // The word after the count is bait: reading even one element would move the position to 8.
  const Bytes data = LeBytes().u32(0).u32(0x11111111).take();
  Cursor c(data);
  auto array = read_counted(c, 4, read_u32_element);
  ASSERT_TRUE(array.has_value());
  EXPECT_TRUE(array->empty());
  EXPECT_EQ(c.position(), 4u);
}

TEST(CountedArray, ElementsInStreamOrder) {
  const Bytes data = LeBytes().u32(3).u32(10).u32(20).u32(30).u32(99).take();
  Cursor c(data);
  auto array = read_counted(c, 4, read_u32_element);
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(*array, (std::vector<std::uint32_t>{10, 20, 30}));
  // Four bytes of count and three elements of four; the 99 stays unread.
  EXPECT_EQ(c.position(), 16u);
}

TEST(CountedArray, HugeCountOverAShortBufferFailsWithoutExhaustingMemory) {
  // Thirteen bytes: the count, two whole elements and one byte of a third. Reserving room for the
  // announced count would ask for about 16 GiB, so the count alone must not decide how much is
  // allocated.
  const Bytes data = LeBytes().u32(0xFFFFFFFF).u32(1).u32(2).raw({0x03}).take();
  Cursor c(data);
  auto array = read_counted(c, 4, read_u32_element);
  ASSERT_FALSE(array.has_value());
  EXPECT_EQ(array.error(), DecodeError::unexpected_eof());
  // The failing element rewound to its first byte.
  EXPECT_EQ(c.position(), 12u);
}

TEST(CountedArray, ZeroSizedElementsStillBoundTheReservation) {
  // A count of 0xFFFFFFFF of elements that may take no bytes: the first element read that needs a
  // byte fails, and the reservation was limited by the bytes left.
  const Bytes data = LeBytes().u32(0xFFFFFFFF).take();
  Cursor c(data);
  // The size given is 0 while the callback needs two bytes. Nothing follows the count, so the
  // first element already fails and ends the loop long before 0xFFFFFFFF rounds.
  auto array = read_counted(c, 0, [](Cursor& cur) { return read_u16_le(cur); });
  ASSERT_FALSE(array.has_value());
  EXPECT_EQ(array.error(), DecodeError::unexpected_eof());
}

TEST(CountedArray, MissingCount) {
  const Bytes data = bytes({0x01, 0x00});
  Cursor c(data);
  auto array = read_counted(c, 4, read_u32_element);
  ASSERT_FALSE(array.has_value());
  // Two of the four count bytes were there, and the cursor is back in front of them.
  EXPECT_EQ(c.position(), 0u);
}

TEST(FixedByteArray, ExactFitAndOneShort) {
  const Bytes sixteen = LeBytes().raw({'v', '1', '.', '0'}).zeros(12).take();
  Cursor c(sixteen);
  auto full = read_byte_array<16>(c);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ((*full)[0], 'v');
  EXPECT_EQ((*full)[3], '0');
  EXPECT_EQ((*full)[15], 0);
  EXPECT_EQ(c.position(), 16u);

  const Bytes fifteen(15, std::byte{0x41});
  Cursor d(fifteen);
  // The kind is the same as for a short scalar read but the message differs, so code or tests that
  // match on the text must keep the two apart.
  auto shorter = read_byte_array<16>(d);
  ASSERT_FALSE(shorter.has_value());
  EXPECT_EQ(to_string(shorter.error()), "not enough bytes in reader");
  EXPECT_EQ(shorter.error().io_error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_FALSE(shorter.error().has_context());
}

// Keeps the temporary directory and the descriptors opened in it. The tests lend a descriptor to
// FileSource and the fixture closes it; a test that opens its own adds it to `fds_`. TearDown runs
// before the members are destroyed, so the files are closed before `dir_` goes away.
class FileSourceTest : public ::testing::Test {
 protected:
  int open_file(const Bytes& content) {
    const auto path = dir_.write_file("data.bin", content);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and can't be used in
    // a function that returns int.
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    return fd;
  }
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
  }
  testing::TempDir dir_;
  std::vector<int> fds_;
};

TEST_F(FileSourceTest, ReadsScalarsAndRewindsAShortReadWithLseek) {
  // Seven bytes: after the first u32 three remain, enough to start a second one but not to finish
  // it.
  const int fd = open_file(LeBytes().u32(0x01020304).u16(0xAAAA).raw({0x55}).take());
  FileSource source(fd);
  EXPECT_EQ(read_u32_le(source), 0x01020304u);
  EXPECT_EQ(source.position(), 4u);
  auto short_read = read_u32_le(source);
  ASSERT_FALSE(short_read.has_value());
  EXPECT_EQ(short_read.error(), DecodeError::unexpected_eof());
  EXPECT_EQ(source.position(), 4u);
  // A seek by 0 from the current offset only reports it. The source's own position would not show
  // whether the descriptor really moved, and the next read depends on that.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 4) << "the descriptor's offset was moved back too";
  // The bytes are still there for a narrower read.
  EXPECT_EQ(read_u16_le(source), 0xAAAA);
  EXPECT_EQ(source.position(), 6u);
}

TEST_F(FileSourceTest, FixedByteArrayShortOnAFile) {
  const int fd = open_file(Bytes(10, std::byte{1}));
  FileSource source(fd);
  auto r = read_byte_array<16>(source);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(to_string(r.error()), "not enough bytes in reader");
}

TEST_F(FileSourceTest, ReadErrorOfTheSystemComesBackAsAnOsError) {
  // Linux lets a directory be opened for reading and fails only at read(), with EISDIR, number 21.
  // This gives a real system error without any special file.
  const int fd = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fds_.push_back(fd);
  FileSource source(fd);
  auto r = read_u32_le(source);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().io_error().kind, IoErrorKind::IsADirectory);
  EXPECT_EQ(to_string(r.error()), "Is a directory (os error 21)");
}

TEST(FileSourcePipe, ShortReadWhoseRewindFailsCarriesBothFailures) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const unsigned char three[] = {1, 2, 3};
  // Three bytes fit in the pipe's buffer, so the write returns before anyone reads. The write end
  // is closed next because the 4-byte read would otherwise block waiting for more instead of
  // meeting the end.
  ASSERT_EQ(::write(fds[1], three, 3), 3);
  ::close(fds[1]);
  FileSource source(fds[0]);
  auto r = read_u32_le(source);
  ::close(fds[0]);
  ASSERT_FALSE(r.has_value());
  const DecodeError& error = r.error();
  // The failed seek becomes the main error, since the source is no longer where the caller expects
  // it. The short read that came first survives only as the text of the outer frame.
  EXPECT_EQ(error.io_error().kind, IoErrorKind::NotSeekable);
  ASSERT_EQ(error.frames().size(), 2u);
  EXPECT_EQ(error.frames()[0], (ContextFrame{"rewinding after a failure", std::nullopt}));
  EXPECT_EQ(error.frames()[1], (ContextFrame{kShortReadText, std::nullopt}));
  // The error line and the first frame share the number 0; further frames count from 1. Neither
  // frame has a source position, so there are no "at" lines.
  const std::string expected = "\n" + kUpperRule + "\n" +
                               " 0: " + B + B + "Error: Illegal seek (os error 29)" + U + "\n" +
                               "           " + B + "rewinding after a failure" + U + U + "\n" +
                               " 1: " + B + kShortReadText + U + "\n" +
                               "\n" + kLowerRule + "\n";
  EXPECT_EQ(to_string(error), expected);
}

TEST(DecodeErrorText, PlainErrorIsItsIoText) {
  // Without frames the text is the bare message, with no rules, numbers or escape sequences. Only
  // errors made from a system number get the "(os error N)" ending.
  EXPECT_EQ(to_string(DecodeError::unexpected_eof()), kShortReadText);
  EXPECT_EQ(to_string(DecodeError(IoError::from_os(5))), "Input/output error (os error 5)");
  EXPECT_EQ(to_string(DecodeError(IoError::custom(IoErrorKind::InvalidInput, "odd"))), "odd");
}

TEST(DecodeErrorText, OneFrameWithASourcePosition) {
  const DecodeError error = DecodeError::unexpected_eof().with_context(
      {"While parsing field 'root_offset' in DatHeader", SourceLocation{"crates/fenwhistle-dat/src/lib", 184}});
  const std::string expected = "\n" + kUpperRule + "\n" +
                               " 0: " + B + B + "Error: failed to fill whole buffer" + U + "\n" +
                               "           " + B + "While parsing field 'root_offset' in DatHeader" + U + U + "\n" +
                               "     at crates/fenwhistle-dat/src/lib:184\n" +
                               "\n" + kLowerRule + "\n";
  EXPECT_EQ(to_string(error), expected);
}

TEST(DecodeErrorText, FramesAreAppendedOutwardsAndNumbered) {
  DecodeError error = DecodeError::unexpected_eof();
  EXPECT_FALSE(error.has_context());
  // Eleven frames take the numbering to 10, its first two-digit value, and the alternating
  // positions show that a frame without one prints no "at" line.
  for (int i = 0; i < 11; ++i) {
    std::optional<SourceLocation> at;
    if (i % 2 == 0) at = SourceLocation{"f.cpp", static_cast<std::uint32_t>(100 + i)};
    error = std::move(error).with_context({"frame " + std::to_string(i), at});
  }
  ASSERT_EQ(error.frames().size(), 11u);
  EXPECT_EQ(error.frames().front().message, "frame 0");
  EXPECT_EQ(error.frames().back().message, "frame 10");
  // Adding context leaves the underlying error unchanged, so callers can still test its kind.
  EXPECT_EQ(error.io_error(), IoError::unexpected_eof());

  std::string expected = "\n" + kUpperRule + "\n" + " 0: " + B + B + "Error: failed to fill whole buffer" + U +
                         "\n" + "           " + B + "frame 0" + U + U + "\n" + "     at f.cpp:100\n";
  // Starts at 1 because frame 0 is printed under the error line. The number is not padded: " 10: "
  // keeps the same single leading space as " 1: ".
  for (int i = 1; i < 11; ++i) {
    expected += " " + std::to_string(i) + ": " + B + "frame " + std::to_string(i) + U + "\n";
    if (i % 2 == 0) expected += "     at f.cpp:" + std::to_string(100 + i) + "\n";
  }
  expected += "\n" + kLowerRule + "\n";
  EXPECT_EQ(to_string(error), expected);
}

}  // namespace
}  // namespace fenwhistle_dat
