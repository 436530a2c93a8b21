#pragma once

// Decoding and encoding single records at a chosen position, for the record tests. A record that
// "starts p bytes past a boundary" is decoded from a buffer of p junk bytes followed by the record,
// with the cursor on the record's first byte, so alignment and pstring fill count from the buffer's
// first byte exactly as they do inside a Region file.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>

#include "fenwhistle_dat/byte_writer.hpp"
#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/reader.hpp"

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

}  // namespace fenwhistle_dat::testing
