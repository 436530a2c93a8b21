/*
 * Looks a key up first among the kept contents, then among the decodes under way, and decodes only
 * when both miss. One mutex guards the maps, the recency list and the byte count, but is released
 * while decoding. Contents are shared pointers, so dropping one here leaves its readers' copy
 * alive.
 */
#include "decoded_cache.hpp"

#include <utility>

namespace fenwhistle_dat::mount {

DecodedCache::DecodedCache(std::size_t capacity) : capacity_(capacity) {}

DecodedCache::Content DecodedCache::find(std::uint32_t key) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  // Splicing moves the node without invalidating the iterator stored in `age`.
  lru_.splice(lru_.begin(), lru_, it->second.age);
  return it->second.content;
}

std::expected<DecodedCache::Content, DatError> DecodedCache::get(std::uint32_t key, const Decoder& decode) {
  std::unique_lock lock(mutex_);
  if (const auto it = entries_.find(key); it != entries_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second.age);
    return it->second.content;
  }
  if (const auto it = flights_.find(key); it != flights_.end()) {
    const std::shared_ptr<Flight> flight = it->second;  // outlives its removal from flights_
    // One condition variable serves all keys, so a wake-up may be for another flight.
    decoded_.wait(lock, [&] { return flight->done; });
    return flight->result;
  }
  auto flight = std::make_shared<Flight>();
  flights_.emplace(key, flight);
  lock.unlock();

  std::expected<Bytes, DatError> decoded = decode();
  std::expected<Content, DatError> result =
      decoded ? std::expected<Content, DatError>(std::make_shared<const Bytes>(std::move(*decoded)))
              : std::unexpected(std::move(decoded).error());

  lock.lock();
  // Keeping the content and erasing the flight under one lock leaves no gap in which a second
  // caller would decode a kept key again.
  if (result) keep(key, *result);
  flight->result = result;
  flight->done = true;
  flights_.erase(key);
  lock.unlock();
  decoded_.notify_all();
  return result;
}

void DecodedCache::keep(std::uint32_t key, const Content& content) {
  const std::size_t cost = content->capacity();
  if (cost > capacity_) return;  // served to its readers, never kept
  // With capacity 100, 60 (oldest) and 30 kept, a cost of 50 drops the 60 and ends at 80.
  while (kept_bytes_ + cost > capacity_) {
    const std::uint32_t oldest = lru_.back();
    const auto it = entries_.find(oldest);
    kept_bytes_ -= it->second.content->capacity();
    entries_.erase(it);
    lru_.pop_back();
  }
  lru_.push_front(key);
  entries_.emplace(key, Entry{content, lru_.begin()});
  kept_bytes_ += cost;
}

std::size_t DecodedCache::kept_bytes() const {
  std::lock_guard lock(mutex_);
  return kept_bytes_;
}

std::size_t DecodedCache::kept_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace fenwhistle_dat::mount
