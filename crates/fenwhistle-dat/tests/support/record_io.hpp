#pragma once

// Decoding and encoding single records at a chosen position, for the record tests. A record that
// "starts p bytes past a boundary" is decoded from a buffer of p junk bytes followed by the record,
// with the cursor on the record's first byte, so alignment and pstring fill count from the buffer's
// first byte exactly as they do inside a Region file.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fenwhistle_dat/writer/byte_writer.hpp"
#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "support/bytes.hpp"
#include "support/printers.hpp"

namespace fenwhistle_dat::testing {

/// The junk value that fills the bytes before a record; never zero, so a decoder that read them
/// would see it.
inline constexpr std::byte kPrefixJunk{0xEE};

template <class T>
struct Decoded {
  std::expected<T, DecodeError> value;
  /// How far the cursor moved from the record's first byte (alignment past the end included).
  std::uint64_t consumed = 0;
};

/// Decodes a T from `record` placed `prefix` bytes into a buffer.
template <class T>
Decoded<T> decode_at(std::span<const std::byte> record, std::size_t prefix = 0) {
  Bytes buffer(prefix, kPrefixJunk);
  buffer.insert(buffer.end(), record.begin(), record.end());
  Cursor cursor(buffer);
  cursor.skip(prefix);
  auto value = T::unpack(cursor);
  return {std::move(value), cursor.position() - prefix};
}

/// Encodes `record` as if it started at `position` of the final buffer; returns only its bytes.
template <class T>
Bytes encode_at(const T& record, std::uint64_t position = 0) {
  ByteWriter out(position);
  record.pack(out);
  return std::move(out).take();
}

/// Text of a decode result for failure messages.
template <class T>
std::string describe(const std::expected<T, DecodeError>& result) {
  return result ? std::string("a value") : "error: " + to_string(result.error());
}

/// Whether `error` is the plain short-read error, without context.
inline ::testing::AssertionResult is_short_read(const DecodeError& error) {
  if (!error.has_context() && error.io_error().kind == IoErrorKind::UnexpectedEof &&
      to_string(error) == "failed to fill whole buffer") {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "expected the plain short read, got: " << to_string(error);
}

/// Whether the decode failed with the plain short-read error.
template <class T>
::testing::AssertionResult failed_short(const std::expected<T, DecodeError>& result) {
  if (result) return ::testing::AssertionFailure() << "expected a short read, got a value";
  return is_short_read(result.error());
}

/// Packs `record` at `position`, unpacks the bytes at the same position, and checks that the value
/// comes back equal and that packing it again gives the same bytes. Use with records free of NaNs.
template <class T>
void expect_round_trip(const T& record, std::size_t position = 0) {
  SCOPED_TRACE(::testing::Message() << "packed at position " << position);
  const Bytes first = encode_at(record, position);
  const Decoded<T> decoded = decode_at<T>(first, position);
  ASSERT_TRUE(decoded.value.has_value()) << describe(decoded.value);
  EXPECT_EQ(decoded.consumed, first.size());
  EXPECT_TRUE(*decoded.value == record) << "value changed in the round trip";
  EXPECT_EQ(encode_at(*decoded.value, position), first);
}

// ---- Tables of "bytes → record or error" ----

/// One row: `bytes`, placed `prefix` bytes into a buffer, decode as a T to `expected` (a record or
/// an error).
template <class T>
struct DecodeCase {
  std::string name;
  Bytes bytes;
  std::expected<T, DecodeError> expected;
  /// Where the cursor ends, counted from the record's first byte. Unset: just past `bytes` after a
  /// record, not checked after an error.
  std::optional<std::uint64_t> consumed = std::nullopt;
  /// The bytes are exactly what pack writes for the expected record (zero fill, true as 1), so
  /// packing it at the same position must give them back.
  bool canonical = false;
  std::size_t prefix = 0;
};

/// The `expected` of a row that runs out of data: the plain short read, without context.
inline const std::unexpected<DecodeError> kShortRead{DecodeError::unexpected_eof()};

/// Runs a table of DecodeCase rows, each under its name.
template <class T>
void expect_decodes(const std::vector<DecodeCase<T>>& cases) {
  for (const DecodeCase<T>& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded<T> decoded = decode_at<T>(c.bytes, c.prefix);
    if (!c.expected.has_value()) {
      ASSERT_FALSE(decoded.value.has_value()) << "expected an error, got a value";
      EXPECT_EQ(decoded.value.error(), c.expected.error());
      if (c.consumed) {
        EXPECT_EQ(decoded.consumed, *c.consumed) << "the position after the failure";
      }
      continue;
    }
    ASSERT_TRUE(decoded.value.has_value()) << describe(decoded.value);
    EXPECT_EQ(*decoded.value, *c.expected);
    EXPECT_EQ(decoded.consumed, c.consumed.value_or(c.bytes.size()));
    if (c.canonical) {
      const Bytes packed = encode_at(*c.expected, c.prefix);
      EXPECT_EQ(packed, c.bytes) << hex(packed);
    }
  }
}

/// Each row once at every start offset 0 to 3, its name followed by the offset.
template <class T>
std::vector<DecodeCase<T>> at_every_offset(const std::vector<DecodeCase<T>>& cases) {
  std::vector<DecodeCase<T>> out;
  for (std::size_t prefix = 0; prefix < 4; ++prefix) {
    for (DecodeCase<T> c : cases) {
      c.name += ", " + std::to_string(prefix) + " bytes past a boundary";
      c.prefix = prefix;
      out.push_back(std::move(c));
    }
  }
  return out;
}

}  // namespace fenwhistle_dat::testing
