#pragma once

// The decoded content of compressed files, shared by every open file of a mount and bounded in
// bytes: the least recently used contents go first when a new one needs room.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "fenwhistle_dat/bytes.hpp"
#include "fenwhistle_dat/error.hpp"

namespace fenwhistle_dat::mount {

class DecodedCache {
 public:
  using Content = std::shared_ptr<const Bytes>;
  /// Produces a file's decoded content, or says why it cannot.
  using Decoder = std::function<std::expected<Bytes, DatError>()>;

  /// A cache that keeps at most `capacity` bytes of content (counted by the buffers' capacity).
  explicit DecodedCache(std::size_t capacity);

  /// The content kept for `key`, or `decode()`'s result when none is kept; that result is kept when
  /// it fits in the capacity, after dropping the least recently used contents it needs room from.
  /// While one thread decodes a key, other threads asking for the same key wait for its result
  /// instead of decoding it again. A failure is returned to every waiting caller and not kept.
  [[nodiscard]] std::expected<Content, DatError> get(std::uint32_t key, const Decoder& decode);

  /// The content kept for `key`, without decoding; nullptr when none is kept.
  [[nodiscard]] Content find(std::uint32_t key);

  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  /// The bytes kept now (never more than capacity()).
  [[nodiscard]] std::size_t kept_bytes() const;
  /// The number of contents kept now.
  [[nodiscard]] std::size_t kept_count() const;

 private:
  struct Entry {
    Content content;
    std::list<std::uint32_t>::iterator age;  // position in lru_, most recent first
  };
  /// Keeps `content` under `key` when it fits; the lock is held.
  void keep(std::uint32_t key, const Content& content);

  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable decoded_;
  std::unordered_map<std::uint32_t, Entry> entries_;
  std::list<std::uint32_t> lru_;
  std::size_t kept_bytes_ = 0;
  /// A decode under way: the callers asking for its key meanwhile wait for its result.
  struct Flight {
    bool done = false;
    std::expected<Content, DatError> result{nullptr};
  };
  std::unordered_map<std::uint32_t, std::shared_ptr<Flight>> flights_;
};

}  // namespace fenwhistle_dat::mount
