// Property: every field reader (scalars, pstring, alignment, counted and fixed-count arrays, directory entry, game time, text decoding) over any bytes gives a value or a DecodeError; never a crash or a huge allocation, with positions and round trips as documented.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fenwhistle_dat/writer/byte_writer.hpp"
#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/file_type/game_time.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "fenwhistle_dat/utils.hpp"
#include "fuzz_check.hpp"
#include "readers_ops.hpp"

namespace fenwhistle_dat::fuzz {
namespace {

/// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF);
/// counts its code points into `count`.
bool valid_utf8(std::string_view text, std::size_t& count) {
  // After a false return, count holds only the code points that came before the bad sequence.
  count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // The high bits of the lead byte give the sequence length and its low bits start the code
    // point. A stray continuation byte such as 0x80 matches no branch and is refused.
    if (b0 < 0x80) { len = 1; cp = b0; }
    else if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
    else return false;
    // Must come before the loop below, which indexes up to i + len - 1; a sequence cut off by the
    // end of the text is malformed.
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC starts at 0x02, becomes 0x82, then 0x20AC.
      cp = (cp << 6) | (b & 0x3F);
    }
    // Indexed by sequence length, the smallest code point that needs that many bytes. C0 80
    // decodes to 0, below 0x80, so it fails as overlong.
    static constexpr std::uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
    ++count;
  }
  return true;
}

// Knows the UTF-8 mark and both UTF-16 marks. The size tests come first so that short input is
// never indexed past its end.
bool starts_with_bom(std::span<const std::byte> bytes) {
  auto at = [&](std::size_t i) { return std::to_integer<unsigned>(bytes[i]); };
  if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return true;
  if (bytes.size() >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))) return true;
  return false;
}

void check_error(const DecodeError& error) { FENWHISTLE_FUZZ_CHECK(!to_string(error).empty()); }

/// A scalar read moves exactly its width on success and not at all on a short read.
template <class T, class Read>
void check_scalar(Cursor& cursor, Read read) {
  // Both values are taken before the read, since a successful read moves the cursor.
  const std::uint64_t start = cursor.position();
  const std::uint64_t remaining = cursor.remaining();
  auto value = read(cursor);
  if (value) {
    FENWHISTLE_FUZZ_CHECK(remaining >= sizeof(T));
    FENWHISTLE_FUZZ_CHECK(cursor.position() == start + sizeof(T));
  } else {
    FENWHISTLE_FUZZ_CHECK(remaining < sizeof(T));
    FENWHISTLE_FUZZ_CHECK(cursor.position() == start);
    FENWHISTLE_FUZZ_CHECK(value.error() == DecodeError::unexpected_eof());
  }
}

/// Writes `write` into a buffer whose first byte sits at `start` modulo 4, so that fill comes out
/// as at the original position, and reads it back with `read`. Returns the bytes written.
template <class Write, class Read>
Bytes round_trip_at(std::uint64_t start, Write write, Read read) {
  // Only the remainder matters for four-byte alignment: a start of 7 gives a lead of 3.
  const std::uint64_t lead = start % 4;
  ByteWriter writer(lead);
  write(writer);
  // The zero bytes put the reading cursor at the same offset the writer began counting from;
  // without them the two would disagree about how much fill follows.
  Bytes buffer(static_cast<std::size_t>(lead), std::byte{0});
  buffer.insert(buffer.end(), writer.bytes().begin(), writer.bytes().end());
  Cursor cursor(buffer);
  cursor.skip(lead);
  read(cursor);
  // The reader has to use up everything written, including any fill at the end.
  FENWHISTLE_FUZZ_CHECK(cursor.position() == buffer.size());
  return Bytes(writer.bytes().begin(), writer.bytes().end());
}

// Running out of bytes is the only failure accepted here. A successful read must end on a multiple
// of four, even when it started off one, and must take at least two bytes.
void check_pstring(Cursor& cursor) {
  const std::uint64_t start = cursor.position();
  auto text = read_pstring_char(cursor);
  if (!text) {
    check_error(text.error());
    FENWHISTLE_FUZZ_CHECK(text.error().io_error().kind == IoErrorKind::UnexpectedEof);
    return;
  }
  FENWHISTLE_FUZZ_CHECK(cursor.position() % 4 == 0);
  FENWHISTLE_FUZZ_CHECK(cursor.position() >= start + 2);
  std::size_t count = 0;
  FENWHISTLE_FUZZ_CHECK(valid_utf8(*text, count));
  // Trailing zero bytes are dropped before decoding, so no decoded text ends in U+0000.
  FENWHISTLE_FUZZ_CHECK(text->empty() || text->back() != '\0');
  // Compares the texts and not the stored bytes, because trailing zeros dropped by the first read
  // do not come back when the text is written again.
  round_trip_at(
      start, [&](ByteWriter& w) { w.write_pstring_char(*text); },
      [&](Cursor& c) {
        auto again = read_pstring_char(c);
        FENWHISTLE_FUZZ_CHECK(again.has_value());
        FENWHISTLE_FUZZ_CHECK(*again == *text);
      });
}

void check_align(Cursor& cursor, std::uint32_t boundary) {
  const std::uint64_t start = cursor.position();
  auto done = align_boundary(cursor, boundary);
  // A zero boundary must be refused without moving the cursor. Returning here also keeps zero away
  // from the remainder taken below.
  if (boundary == 0) {
    FENWHISTLE_FUZZ_CHECK(!done.has_value());
    FENWHISTLE_FUZZ_CHECK(done.error().io_error().kind == IoErrorKind::InvalidInput);
    FENWHISTLE_FUZZ_CHECK(cursor.position() == start);
    check_error(done.error());
    return;
  }
  // Any other boundary must succeed, however few bytes are left in the payload.
  FENWHISTLE_FUZZ_CHECK(done.has_value());
  FENWHISTLE_FUZZ_CHECK(cursor.position() % boundary == 0);
  // The fill is always shorter than the boundary: from position 5 with boundary 4 the cursor moves
  // 3 bytes to 8.
  FENWHISTLE_FUZZ_CHECK(cursor.position() >= start && cursor.position() - start < boundary);
}

void check_counted_u32(Cursor& cursor) {
  const std::uint64_t start = cursor.position();
  auto values = read_counted(cursor, 4, [](Cursor& c) { return read_u32_le(c); });
  if (!values) {
    check_error(values.error());
    return;
  }
  // Four bytes of count plus four for each element, so three values move the cursor by 16.
  FENWHISTLE_FUZZ_CHECK(cursor.position() == start + 4 + 4 * values->size());
}

void check_counted_pstring(Cursor& cursor) {
  auto values = read_counted(cursor, 2, [](Cursor& c) { return read_pstring_char(c); });
  // Strings vary in length and fill, so unlike check_counted_u32 this has no exact end position to
  // compare.
  if (!values) check_error(values.error());
}

void check_byte_array(Cursor& cursor) {
  const std::uint64_t start = cursor.position();
  const std::uint64_t remaining = cursor.remaining();
  auto bytes = read_byte_array<16>(cursor);
  if (bytes) {
    FENWHISTLE_FUZZ_CHECK(remaining >= 16);
    for (std::size_t i = 0; i < 16; ++i) {
      // cursor.data() is indexed from the start of the payload and not from the current position,
      // hence the added start.
      FENWHISTLE_FUZZ_CHECK((*bytes)[i] == std::to_integer<std::uint8_t>(cursor.data()[start + i]));
    }
    return;
  }
  FENWHISTLE_FUZZ_CHECK(remaining < 16);
  FENWHISTLE_FUZZ_CHECK(to_string(bytes.error()) == "not enough bytes in reader");
}

// A directory entry is read whole or not at all: the cursor ends either kEntrySize further on or
// back at start.
void check_file_entry(Cursor& cursor) {
  const std::uint64_t start = cursor.position();
  auto entry = read_dat_file_entry(cursor);
  if (entry) {
    FENWHISTLE_FUZZ_CHECK(cursor.position() == start + format::kEntrySize);
    return;
  }
  // A short field names itself and puts the cursor back on the entry's first byte.
  FENWHISTLE_FUZZ_CHECK(cursor.position() == start);
  // Has to hold before the next check looks at the first frame.
  FENWHISTLE_FUZZ_CHECK(entry.error().has_context());
  FENWHISTLE_FUZZ_CHECK(entry.error().frames()[0].message.starts_with("While parsing field '"));
  check_error(entry.error());
}

// Packs a decoded value, reads it back and requires the second value to pack the same. Bytes that
// do not decode only need an error with a readable text.
void check_game_time(Cursor& cursor) {
  const std::uint64_t start = cursor.position();
  auto time = GameTime::unpack(cursor);
  if (!time) {
    check_error(time.error());
    return;
  }
  const Bytes first = round_trip_at(
      start, [&](ByteWriter& w) { time->pack(w); },
      [&](Cursor& c) {
        auto again = GameTime::unpack(c);
        FENWHISTLE_FUZZ_CHECK(again.has_value());
        // Floats may be NaN: compare the packed forms of both values.
        ByteWriter a(start % 4);
        // Both writers begin at the same offset, so any fill is equal and a difference can come
        // only from the values.
        ByteWriter b(start % 4);
        time->pack(a);
        again->pack(b);
        FENWHISTLE_FUZZ_CHECK(a.bytes() == b.bytes());
      });
  FENWHISTLE_FUZZ_CHECK(!first.empty());
}

void check_decode_text(Cursor& cursor, std::uint32_t length) {
  // Clamped to what is left, so the take below must succeed, even with zero bytes.
  const std::uint64_t take = std::min<std::uint64_t>(length, cursor.remaining());
  auto bytes = cursor.take(take);
  FENWHISTLE_FUZZ_CHECK(bytes.has_value());
  const std::string text = decode_text(*bytes);
  std::size_t count = 0;
  FENWHISTLE_FUZZ_CHECK(valid_utf8(text, count));
  // Without a byte-order mark every byte is one windows-1252 character.
  if (!starts_with_bom(*bytes)) FENWHISTLE_FUZZ_CHECK(count == bytes->size());
}

}  // namespace
}  // namespace fenwhistle_dat::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenwhistle_dat;
  using namespace fenwhistle_dat::fuzz;
  // Without a first byte there is no operation count to read.
  if (size == 0) return 0;
  // Input layout: one count byte, up to 31 operation bytes, then the payload. A first byte of 37
  // asks for 5 operations, but with a size of 4 only 3 follow and the payload is empty.
  const std::size_t op_count = std::min<std::size_t>(data[0] % 32, size - 1);
  const std::span<const std::uint8_t> ops(data + 1, op_count);
  const std::span<const std::byte> payload(reinterpret_cast<const std::byte*>(data + 1 + op_count),
                                           size - 1 - op_count);

  // One cursor serves all operations, so each reader starts where the last one stopped, often at
  // an unaligned position. A failed read does not end the loop.
  Cursor cursor(payload);
  for (const std::uint8_t op : ops) {
    // One byte carries both the reader and its parameter: 2 * kOpCount + kAlign aligns to a
    // boundary of 2, and a byte below kOpCount gives parameter 0.
    const std::uint32_t param = op / kOpCount;
    switch (static_cast<ReaderOp>(op % kOpCount)) {
      case kU16: check_scalar<std::uint16_t>(cursor, [](Cursor& c) { return read_u16_le(c); }); break;
      case kU32: check_scalar<std::uint32_t>(cursor, [](Cursor& c) { return read_u32_le(c); }); break;
      case kI32: check_scalar<std::int32_t>(cursor, [](Cursor& c) { return read_i32_le(c); }); break;
      case kF32: check_scalar<float>(cursor, [](Cursor& c) { return read_f32_le(c); }); break;
      case kF64: check_scalar<double>(cursor, [](Cursor& c) { return read_f64_le(c); }); break;
      case kPstring: check_pstring(cursor); break;
      case kAlign: check_align(cursor, param); break;
      case kCountedU32: check_counted_u32(cursor); break;
      case kCountedPstring: check_counted_pstring(cursor); break;
      case kByteArray: check_byte_array(cursor); break;
      case kFileEntry: check_file_entry(cursor); break;
      case kGameTime: check_game_time(cursor); break;
      // The factor lets a small parameter reach longer texts; check_decode_text cuts the length to
      // what remains.
      case kDecodeText: check_decode_text(cursor, param * 4); break;
      // Not reached, since a remainder of kOpCount is always below it.
      case kOpCount: break;
    }
  }
  return 0;
}
