#pragma once

// The destinations of the block-chain readers: they only append, through grow() (n bytes to be
// filled in place) and append() (n bytes copied in).

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <span>

#include "fenwhistle_dat/bytes.hpp"

namespace fenwhistle_dat::detail {

/// Where a chain's bytes go: the end of a growing Bytes (fetches that return a new buffer, directory
/// nodes). The chain readers only append, through grow() and append().
class BytesSink {
 public:
  explicit BytesSink(Bytes& out) : out_(out) {}
  void clear() { out_.clear(); }
  void reserve(std::size_t n) { out_.reserve(n); }
  [[nodiscard]] std::size_t size() const { return out_.size(); }
  /// Extends the output by `n` bytes and returns them, to be filled.
  std::span<std::byte> grow(std::size_t n) {
    const std::size_t at = out_.size();
    out_.resize(at + n);
    return std::span(out_).subspan(at, n);
  }
  /// grow() and a copy: Bytes leaves grown bytes unset, so each byte is written once.
  void append(const std::byte* bytes, std::size_t n) {
    if (n != 0) std::memcpy(grow(n).data(), bytes, n);
  }

 private:
  Bytes& out_;
};

/// Where a chain's bytes go: a caller's buffer of exactly the chain's size, filled from the front.
class SpanSink {
 public:
  explicit SpanSink(std::span<std::byte> out) : out_(out) {}
  void clear() { used_ = 0; }
  void reserve(std::size_t /*n*/) {}
  [[nodiscard]] std::size_t size() const { return used_; }
  std::span<std::byte> grow(std::size_t n) {
    assert(n <= out_.size() - used_ && "a chain supplies exactly the size it was asked for");
    const std::span<std::byte> part = out_.subspan(used_, n);
    used_ += n;
    return part;
  }
  void append(const std::byte* bytes, std::size_t n) { std::copy_n(bytes, n, grow(n).data()); }

 private:
  std::span<std::byte> out_;
  std::size_t used_ = 0;
};

}  // namespace fenwhistle_dat::detail
