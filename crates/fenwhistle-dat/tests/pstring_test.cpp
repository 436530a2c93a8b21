// read_pstring_char and align_boundary over the cursor, and ByteWriter's pstring and alignment.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fenwhistle_dat/writer/byte_writer.hpp"
#include "fenwhistle_dat/utils.hpp"
#include "support/bytes.hpp"

namespace fenwhistle_dat {

namespace {

using testing::bytes;
using testing::bytes_of;
using testing::hex;
using testing::LeBytes;

// A row that must decode. The cursor skips `start` bytes of `data`, the result must equal `text`
// as UTF-8, and the cursor must stop at `end_pos`, which counts from the start of the buffer and
// may lie past its end because the reader rounds up without needing the fill bytes to be there.
struct GoodCase {
  const char* name;
  Bytes data;
  std::uint64_t start;
  std::string text;
  std::uint64_t end_pos;
};

// The rows pin down the order of the steps: take the announced bytes, drop trailing zeros, then
// decode. With FF FE 41 00 the zero goes first, so the UTF-16LE mark is followed by one odd byte
// and the result is U+FFFD instead of "A". The position still counts all the announced bytes: 2 +
// 4 = 6, rounded up to 8.
TEST(ReadPstringChar, Successes) {
  const std::vector<GoodCase> cases = {
      {"empty text: length and fill", bytes({0x00, 0x00, 0xEE, 0xEE}), 0, "", 4},
      {"AB: no fill needed", bytes({0x02, 0x00, 0x41, 0x42}), 0, "AB", 4},
      {"trailing zeros removed but still count for the fill", bytes({0x05, 0x00, 0x41, 0x42, 0x43, 0x00, 0x00}), 0,
       "ABC", 8},
      {"long length", bytes({0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x41, 0x42, 0x43}), 0, "ABC", 12},
      {"long length may be small", bytes({0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}), 0, "", 8},
      {"all zero text", bytes({0x03, 0x00, 0x00, 0x00, 0x00}), 0, "", 8},
      {"inner zero kept", bytes({0x03, 0x00, 0x41, 0x00, 0x42}), 0, std::string("A\0B", 3), 8},
      {"0x80 is the euro sign", bytes({0x01, 0x00, 0x80}), 0, "\u20AC", 4},
      {"0x81 stays U+0081", bytes({0x01, 0x00, 0x81}), 0, "\u0081", 4},
      {"UTF-8 BOM dropped", bytes({0x04, 0x00, 0xEF, 0xBB, 0xBF, 0x41}), 0, "A", 8},
      {"FF FE 41 00: zero dropped first, leaving a lone UTF-16 byte", bytes({0x04, 0x00, 0xFF, 0xFE, 0x41, 0x00}), 0,
       "\uFFFD", 8},
      {"fill counts from the buffer start, not the string start", bytes({0xEE, 0x01, 0x00, 0x41}), 1, "A", 4},
      {"string at 2 ending at 6 fills to 8", bytes({0xEE, 0xEE, 0x02, 0x00, 0x41, 0x42, 0xEE, 0xEE}), 2, "AB", 8},
      {"text ends exactly at the end of the buffer, unaligned", bytes({0x03, 0x00, 0x41, 0x42, 0x43}), 0, "ABC", 8},
      {"fill bytes are not checked", bytes({0x01, 0x00, 0x41, 0x7A, 0x7A, 0x7A}), 0, "A", 4},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    Cursor cursor(c.data);
    // Skipping within the whole buffer, not cutting a subspan, keeps the buffer start as the
    // origin of the alignment. The row at 1 ends at 4 and needs no fill; in a subspan it would end
    // at 3 and take one.
    cursor.skip(c.start);
    auto text = read_pstring_char(cursor);
    ASSERT_TRUE(text.has_value()) << to_string(text.error());
    EXPECT_EQ(*text, c.text);
    EXPECT_EQ(cursor.position(), c.end_pos);
  }
}

// 0xFFFE is the largest length the 16-bit form can hold, because 0xFFFF in that place announces a
// 32-bit length.
TEST(ReadPstringChar, LongLengthOf0xFFFFAndMore) {
  for (std::uint32_t len : {0xFFFEu, 0xFFFFu, 0x10000u}) {
    SCOPED_TRACE(len);
    LeBytes b;
    if (len >= 0xFFFF) {
      b.u16(0xFFFF).u32(len);
    } else {
      b.u16(static_cast<std::uint16_t>(len));
    }
    // 2 for the short form, 6 for the marker with its 32-bit length.
    const std::size_t header = b.size();
    Bytes data = b.take();
    // ASCII filler decodes to one UTF-8 byte per input byte, so the size of the text can be
    // compared with `len` directly.
    data.resize(header + len, std::byte{'x'});
    Cursor cursor(data);
    auto text = read_pstring_char(cursor);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), len);
    // Rounds up to a multiple of four. 0xFFFE gives 2 + 65534 = 65536, already aligned; 0xFFFF
    // gives 6 + 65535 = 65541, so 65544, which is three bytes past the data.
    EXPECT_EQ(cursor.position(), (header + len + 3) / 4 * 4);
  }
}

TEST(ReadPstringChar, ThePositionAfterAlignmentPastTheEndFailsTheNextRead) {
  const Bytes data = bytes({0x03, 0x00, 0x41, 0x42, 0x43});
  Cursor cursor(data);
  ASSERT_TRUE(read_pstring_char(cursor).has_value());
  EXPECT_EQ(cursor.position(), 8u);
  // The position is 8 in a 5-byte buffer, so the count of bytes left has to stop at zero; an
  // unsigned 5 - 8 would wrap to a huge number.
  EXPECT_EQ(cursor.remaining(), 0u);
  auto next = read_u16_le(cursor);
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(cursor.position(), 8u);
}

// `reason` is never compared with anything; it only joins the trace printed when a row fails.
struct BadCase {
  const char* name;
  Bytes data;
  const char* reason;
};

TEST(ReadPstringChar, Failures) {
  const std::vector<BadCase> cases = {
      {"no length", bytes({}), "the 16-bit length is missing"},
      {"half a length", bytes({0x01}), "one byte of the 16-bit length"},
      {"long length missing", bytes({0xFF, 0xFF}), "0xFFFF announces a 32-bit length that is not there"},
      {"long length cut short", bytes({0xFF, 0xFF, 0x01, 0x00, 0x00}), "three bytes of the 32-bit length"},
      {"length one past the end", bytes({0x03, 0x00, 0x41, 0x42}), "two text bytes of three"},
      {"huge short length", bytes({0xFE, 0xFF, 0x41}), "0xFFFE bytes announced, one present"},
      {"huge long length", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x41}), "0xFFFFFFFF bytes announced"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(c.reason);
    Cursor cursor(c.data);
    auto text = read_pstring_char(cursor);
    ASSERT_FALSE(text.has_value());
    // A cut in the length and a cut in the text give the same error, so a caller can't tell from
    // it which part ran out.
    EXPECT_EQ(text.error(), DecodeError::unexpected_eof());
    EXPECT_EQ(to_string(text.error()), "failed to fill whole buffer");
  }
}

TEST(AlignBoundary, MovesToTheNextMultiple) {
  struct Case {
    std::uint64_t from;
    std::uint32_t boundary;
    std::uint64_t to;
  };
  const Case cases[] = {
      {0, 4, 0}, {4, 4, 4}, {8, 4, 8}, {5, 4, 8}, {7, 4, 8}, {1, 4, 4}, {6, 4, 8},
      {3, 1, 3}, {5, 2, 6}, {9, 8, 16}, {100, 4, 100},
      {0xFFFFFFFFu, 4, 0x100000000u},  // positions are 64-bit
  };
  const Bytes data(8, std::byte{0});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " to a multiple of " << c.boundary);
    Cursor cursor(data);
    // The buffer has only 8 bytes, yet rows start as far out as 0xFFFFFFFF: skip and
    // align_boundary move the position without checking it against the data. In that last row
    // 32-bit arithmetic would wrap to 0.
    cursor.skip(c.from);
    ASSERT_TRUE(align_boundary(cursor, c.boundary).has_value());
    EXPECT_EQ(cursor.position(), c.to);
  }
}

TEST(AlignBoundary, ZeroBoundaryIsRejectedAndLeavesThePosition) {
  const Bytes data(8, std::byte{0});
  Cursor cursor(data);
  cursor.skip(5);
  // Zero has no next multiple and a remainder by zero is undefined, so the boundary must be
  // refused before any arithmetic.
  auto r = align_boundary(cursor, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().io_error().kind, IoErrorKind::InvalidInput);
  EXPECT_FALSE(r.error().has_context());
  EXPECT_EQ(cursor.position(), 5u);
}

TEST(ByteWriterAlign, ZeroFillToTheNextMultiple) {
  // The argument is the position of the first byte written, not a count of bytes held. One byte
  // takes the position from 2 to 3 and the alignment adds one zero to reach 4, while the buffer
  // holds just those two bytes.
  ByteWriter w(2);
  w.write_u8(0xAA);
  w.align(4);
  EXPECT_EQ(w.position(), 4u);
  EXPECT_EQ(w.bytes(), bytes({0xAA, 0x00}));
  w.align(4);
  EXPECT_EQ(w.bytes().size(), 2u) << "already aligned: nothing added";
}

// Writes `text` at `start`, checks the bytes that came out, then reads them back at the same position.
void expect_pstring_round_trip(std::string_view text, std::uint64_t start, const Bytes& expected_bytes) {
  ByteWriter w(start);
  w.write_pstring_char(text);
  EXPECT_EQ(w.position() % 4, 0u);
  // A written string has at least its two length bytes, so an empty vector can't be a real
  // expectation and is free to mean "don't compare".
  if (!expected_bytes.empty()) {
    EXPECT_EQ(w.bytes(), expected_bytes) << hex(w.bytes());
  }

  // Filler before the string gives reader and writer the same origin. Without it the two would
  // round up from different positions and could disagree about the fill.
  Bytes buffer(start, std::byte{0xEE});
  buffer.insert(buffer.end(), w.bytes().begin(), w.bytes().end());
  Cursor cursor(buffer);
  cursor.skip(start);
  auto back = read_pstring_char(cursor);
  // ASSERT leaves only this helper, so the caller's loop still goes on to its next row.
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, text);
  EXPECT_EQ(cursor.position(), w.position());
}

TEST(ByteWriterPstring, RoundTrips) {
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t start;
    Bytes expected;  // empty: only the round trip is checked
  };
  // Text goes out as windows-1252 where it can and as UTF-8 behind a BOM otherwise. A text whose
  // windows-1252 bytes would start with EF BB BF also needs the second form, since the reader
  // would drop those bytes as a mark: the row with "x" becomes 3 + 2 + 2 + 2 + 1 = 10 bytes, hence
  // the length 0x0A.
  const std::vector<Case> cases = {
      {"empty", "", 0, bytes({0x00, 0x00, 0x00, 0x00})},
      {"ascii", "AB", 0, bytes({0x02, 0x00, 0x41, 0x42})},
      {"fill from an odd start", "A", 1, bytes({0x01, 0x00, 0x41})},
      {"windows-1252 letters", "caf\u00E9 \u20AC", 0, bytes({0x06, 0x00, 0x63, 0x61, 0x66, 0xE9, 0x20, 0x80})},
      {"unassigned 0x81 as U+0081", "\u0081", 0, bytes({0x01, 0x00, 0x81, 0x00})},
      {"not windows-1252: UTF-8 with a BOM", "\u0100", 0, bytes({0x05, 0x00, 0xEF, 0xBB, 0xBF, 0xC4, 0x80, 0x00})},
      {"emoji", "\U0001F600 ok", 2, {}},
      {"C1 control without a windows-1252 byte", "\u0080", 0, {}},
      {"starts like a UTF-8 BOM in windows-1252", "\u00EF\u00BB\u00BF" "x", 0,
       bytes({0x0A, 0x00, 0xEF, 0xBB, 0xBF, 0xC3, 0xAF, 0xC2, 0xBB, 0xC2, 0xBF, 0x78})},
      {"starts like a UTF-16LE BOM", "\u00FF\u00FE", 0, {}},
      {"starts like a UTF-16BE BOM", "\u00FE\u00FF" "abc", 3, {}},
      {"FF alone is fine in windows-1252", "\u00FF" "a", 0, bytes({0x02, 0x00, 0xFF, 0x61})},
      {"text that is a BOM character", "\uFEFF", 0, {}},
      {"inner zero", std::string("a\0b", 3), 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_pstring_round_trip(c.text, c.start, c.expected);
  }
}

TEST(ByteWriterPstring, LengthsAroundTheLongForm) {
  struct Case {
    std::size_t length;
    bool long_form;
  };
  for (const Case c : {Case{0xFFFE, false}, Case{0xFFFF, true}, Case{0x10000, true}}) {
    SCOPED_TRACE(c.length);
    const std::string text(c.length, 'q');
    ByteWriter w;
    w.write_pstring_char(text);
    const Bytes& out = w.bytes();
    // Guards the subspan(2, 4) below, which needs six bytes.
    ASSERT_GE(out.size(), 6u);
    if (c.long_form) {
      EXPECT_EQ(out[0], std::byte{0xFF});
      EXPECT_EQ(out[1], std::byte{0xFF});
      Cursor len_cursor(std::span<const std::byte>(out).subspan(2, 4));
      EXPECT_EQ(read_u32_le(len_cursor), c.length);
    } else {
      Cursor len_cursor(std::span<const std::byte>(out).first(2));
      EXPECT_EQ(read_u16_le(len_cursor), c.length);
    }
    Cursor cursor(out);
    auto back = read_pstring_char(cursor);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, text);
    EXPECT_EQ(cursor.position(), out.size());
  }
  // A text that needs UTF-8 whose encoded size reaches 0xFFFF only with its BOM: 0xFFFA + 2 + 3.
  const std::string wide = std::string(0xFFFA, 'a') + "\u0100";
  // U+0100 has no windows-1252 byte, so the BOM form is forced. Choosing the length form from
  // 0xFFFC, before the BOM is counted, would write 0xFFFF as a short length, and the reader would
  // take it for the marker.
  expect_pstring_round_trip(wide, 0, {});
}

}  // namespace
}  // namespace fenwhistle_dat
