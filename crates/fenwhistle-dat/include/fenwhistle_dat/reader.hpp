#pragma once

// Field readers: the in-memory cursor, a byte source over an open file, the little-endian scalar
// readers, counted arrays and fixed-count byte arrays. Every reader returns its value or a
// DecodeError; a scalar that runs short puts the position back where the scalar began.

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "fenwhistle_dat/bytes.hpp"
#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/io_error.hpp"
#include "fenwhistle_dat/export.hpp"

/// Marks a parameter that a returned or constructed view goes on referring to, so that compilers
/// that know the attribute warn when the argument is a temporary.
#if defined(__clang__)
#define FENWHISTLE_LIFETIMEBOUND [[clang::lifetimebound]]
#else
#define FENWHISTLE_LIFETIMEBOUND
#endif

namespace fenwhistle_dat {

/// A read position over a byte buffer owned by the caller. The position may pass the end (the
/// alignment step can move it there); any read from there fails as a short read.
class FENWHISTLE_DAT_EXPORT Cursor {
 public:
  Cursor() = default;
  explicit Cursor(std::span<const std::byte> data FENWHISTLE_LIFETIMEBOUND) : data_(data) {}
  /// A cursor over a buffer that dies at the end of the statement would read freed memory: build it
  /// over a buffer that outlives it (or decode straight from the bytes, e.g. Region::unpack(bytes)).
  template <class Owner>
    requires(!std::is_lvalue_reference_v<Owner> && std::ranges::contiguous_range<Owner> &&
             !std::ranges::borrowed_range<Owner>)
  explicit Cursor(Owner&&) = delete;

  /// The offset of the next byte to read, counted from the buffer's first byte.
  [[nodiscard]] std::uint64_t position() const { return pos_; }
  /// Bytes between the position and the end; 0 when the position is at or past the end.
  [[nodiscard]] std::uint64_t remaining() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }
  [[nodiscard]] std::span<const std::byte> data() const { return data_; }

  /// Copies up to out.size() bytes and advances past them; returns how many were copied.
  [[nodiscard]] std::expected<std::size_t, IoError> read_up_to(std::span<std::byte> out) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining()));
    if (n != 0) std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

  /// Returns a view of the next n bytes and advances past them; on a short buffer returns nothing
  /// and leaves the position unchanged.
  [[nodiscard]] std::optional<std::span<const std::byte>> take(std::uint64_t n) {
    if (n > remaining()) return std::nullopt;
    auto view = data_.subspan(static_cast<std::size_t>(pos_), static_cast<std::size_t>(n));
    pos_ += n;
    return view;
  }

  /// Moves the position forward by n bytes; never fails, may pass the end.
  void skip(std::uint64_t n) { pos_ += n; }

  /// Sets the position (used to rewind a failed scalar read); never fails on a cursor.
  [[nodiscard]] std::expected<void, IoError> set_position(std::uint64_t pos) {
    pos_ = pos;
    return {};
  }

 private:
  std::span<const std::byte> data_;
  std::uint64_t pos_ = 0;
};

/// A byte source over an open file descriptor that reads from the descriptor's current position
/// with read(2) and rewinds with lseek(2). It does not own the descriptor.
class FENWHISTLE_DAT_EXPORT FileSource {
 public:
  /// `position` is the descriptor's current offset (for a pipe, the bytes consumed so far).
  explicit FileSource(int fd, std::uint64_t position = 0) : fd_(fd), pos_(position) {}

  [[nodiscard]] std::uint64_t position() const { return pos_; }

  /// Reads until out is full or the file ends (EINTR retried); returns the count read.
  [[nodiscard]] std::expected<std::size_t, IoError> read_up_to(std::span<std::byte> out);

  /// Moves the descriptor's offset to pos with lseek(2).
  [[nodiscard]] std::expected<void, IoError> set_position(std::uint64_t pos);

 private:
  int fd_;
  std::uint64_t pos_;
};

/// What every field reader needs from its source.
template <class S>
concept ByteSource = requires(S& s, std::span<std::byte> out, std::uint64_t pos) {
  { s.position() } -> std::convertible_to<std::uint64_t>;
  { s.read_up_to(out) } -> std::same_as<std::expected<std::size_t, IoError>>;
  { s.set_position(pos) } -> std::same_as<std::expected<void, IoError>>;
};

namespace detail {

/// Fills `out` from the source; on a short read moves back to where the read began.
template <ByteSource S>
[[nodiscard]] std::expected<void, DecodeError> read_scalar_bytes(S& source, std::span<std::byte> out) {
  const std::uint64_t start = source.position();
  auto got = source.read_up_to(out);
  if (!got) return std::unexpected(DecodeError(std::move(got.error())));
  if (*got == out.size()) return {};
  const IoError short_read = IoError::unexpected_eof();
  if (auto back = source.set_position(start); !back) {
    return std::unexpected(DecodeError::rewind_failed(std::move(back.error()), short_read));
  }
  return std::unexpected(DecodeError(short_read));
}

/// Assembles an unsigned integer from little-endian bytes.
template <std::unsigned_integral U>
constexpr U load_le(std::span<const std::byte, sizeof(U)> bytes) {
  U value = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) value |= static_cast<U>(std::to_integer<U>(bytes[i]) << (8 * i));
  return value;
}

/// The little-endian 32-bit value in the 4 bytes at p.
inline std::uint32_t load_u32(const std::byte* p) { return load_le<std::uint32_t>(std::span<const std::byte, 4>(p, 4)); }

template <class T>
using UnsignedOf = std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                      std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;

/// Reads one little-endian scalar of type T (an integer or an IEEE-754 float).
template <class T, ByteSource S>
[[nodiscard]] std::expected<T, DecodeError> read_le(S& source) {
  using U = UnsignedOf<T>;
  std::array<std::byte, sizeof(T)> buf;
  if (auto r = read_scalar_bytes(source, buf); !r) return std::unexpected(std::move(r.error()));
  return std::bit_cast<T>(load_le<U>(std::span<const std::byte, sizeof(T)>(buf)));
}

}  // namespace detail

/// Reads an unsigned 16-bit little-endian value; advances 2 bytes on success, stays put on failure.
template <ByteSource S> [[nodiscard]] std::expected<std::uint16_t, DecodeError> read_u16_le(S& s) { return detail::read_le<std::uint16_t>(s); }
/// Reads an unsigned 32-bit little-endian value; advances 4 bytes on success, stays put on failure.
template <ByteSource S> [[nodiscard]] std::expected<std::uint32_t, DecodeError> read_u32_le(S& s) { return detail::read_le<std::uint32_t>(s); }
/// Reads a two's-complement 32-bit little-endian value; advances 4 bytes on success, stays put on failure.
template <ByteSource S> [[nodiscard]] std::expected<std::int32_t, DecodeError> read_i32_le(S& s) { return detail::read_le<std::int32_t>(s); }
/// Reads a binary32 float bit for bit; advances 4 bytes on success, stays put on failure.
template <ByteSource S> [[nodiscard]] std::expected<float, DecodeError> read_f32_le(S& s) { return detail::read_le<float>(s); }
/// Reads a binary64 float bit for bit; advances 8 bytes on success, stays put on failure.
template <ByteSource S> [[nodiscard]] std::expected<double, DecodeError> read_f64_le(S& s) { return detail::read_le<double>(s); }

/// Reads exactly N bytes (a fixed-count byte array); fails with "not enough bytes in reader" when
/// fewer are available, leaving the position unspecified.
template <std::size_t N, ByteSource S>
[[nodiscard]] std::expected<std::array<std::uint8_t, N>, DecodeError> read_byte_array(S& source) {
  std::array<std::byte, N> buf;
  auto got = source.read_up_to(buf);
  if (!got) return std::unexpected(DecodeError(std::move(got.error())));
  if (*got < N) return std::unexpected(DecodeError(IoError::custom(IoErrorKind::UnexpectedEof, "not enough bytes in reader")));
  return std::bit_cast<std::array<std::uint8_t, N>>(buf);
}

/// Reads a counted array: an unsigned 32-bit count, then that many elements decoded by
/// `read_element(cursor)`. Reserves no more elements than the bytes left could hold at
/// `min_element_size` bytes each. The first failing element fails the whole array.
template <class F>
[[nodiscard]] auto read_counted(Cursor& cursor, std::size_t min_element_size, F&& read_element)
    -> std::expected<std::vector<typename std::invoke_result_t<F&, Cursor&>::value_type>, DecodeError> {
  using T = typename std::invoke_result_t<F&, Cursor&>::value_type;
  auto count = read_u32_le(cursor);
  if (!count) return std::unexpected(std::move(count.error()));
  std::vector<T> out;
  const std::uint64_t fits = cursor.remaining() / std::max<std::size_t>(min_element_size, 1);
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*count, fits)));
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto element = read_element(cursor);
    if (!element) return std::unexpected(std::move(element.error()));
    out.push_back(std::move(*element));
  }
  return out;
}

}  // namespace fenwhistle_dat
