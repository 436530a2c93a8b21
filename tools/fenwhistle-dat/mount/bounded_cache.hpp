#pragma once

// What a mount keeps of the files it serves (decoded compressed files, the block positions of
// stored ones), shared by every reader and bounded in bytes: the least recently used values go
// first when a new one needs room.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "fenwhistle_dat/error.hpp"

namespace fenwhistle_dat::mount {

template <class T>
class BoundedCache {
 public:
  using Value = std::shared_ptr<const T>;
  /// Produces a key's value, or the reason it cannot.
  using Loader = std::function<std::expected<T, DatError>()>;
  /// The bytes a value holds (an upper bound is fine: the bound then holds with room to spare).
  using Cost = std::function<std::size_t(const T&)>;

  /// A cache keeping values whose costs add up to at most `capacity`.
  BoundedCache(std::size_t capacity, Cost cost) : capacity_(capacity), cost_(std::move(cost)) {}

  /// The value kept for `key`, or `load()`'s result when none is kept; that result is kept when its
  /// cost fits in the capacity, after dropping the least recently used values it needs room from.
  /// While one thread loads a key, other threads asking for the same key wait for its result
  /// instead of loading it again. A failure is returned to every waiting caller and not kept.
  [[nodiscard]] std::expected<Value, DatError> get(std::uint32_t key, const Loader& load) {
    std::unique_lock lock(mutex_);
    if (const auto it = entries_.find(key); it != entries_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second.age);
      return it->second.value;
    }
    if (const auto it = flights_.find(key); it != flights_.end()) {
      const std::shared_ptr<Flight> flight = it->second;  // outlives its removal from flights_
      loaded_.wait(lock, [&] { return flight->done; });
      return flight->result;
    }
    auto flight = std::make_shared<Flight>();
    flights_.emplace(key, flight);
    lock.unlock();

    std::expected<T, DatError> loaded = load();
    std::expected<Value, DatError> result = loaded ? std::expected<Value, DatError>(std::make_shared<const T>(std::move(*loaded)))
                                                   : std::unexpected(std::move(loaded).error());
    lock.lock();
    if (result) keep(key, *result);
    flight->result = result;
    flight->done = true;
    flights_.erase(key);
    lock.unlock();
    loaded_.notify_all();
    return result;
  }

  /// The value kept for `key`, without loading; nullptr when none is kept.
  [[nodiscard]] Value find(std::uint32_t key) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    lru_.splice(lru_.begin(), lru_, it->second.age);
    return it->second.value;
  }

  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  /// The cost of the values kept now (never more than capacity()).
  [[nodiscard]] std::size_t kept_bytes() const {
    std::lock_guard lock(mutex_);
    return kept_bytes_;
  }
  /// The number of values kept now.
  [[nodiscard]] std::size_t kept_count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    Value value;
    std::size_t cost;
    std::list<std::uint32_t>::iterator age;  // position in lru_, most recent first
  };
  /// A load under way: the callers asking for its key meanwhile wait for its result.
  struct Flight {
    bool done = false;
    std::expected<Value, DatError> result{nullptr};
  };

  /// Keeps `value` under `key` when it fits; the lock is held.
  void keep(std::uint32_t key, const Value& value) {
    const std::size_t cost = cost_(*value);
    if (cost > capacity_) return;  // served to its readers, never kept
    while (kept_bytes_ + cost > capacity_) {
      const auto oldest = entries_.find(lru_.back());
      kept_bytes_ -= oldest->second.cost;
      entries_.erase(oldest);
      lru_.pop_back();
    }
    lru_.push_front(key);
    entries_.emplace(key, Entry{value, cost, lru_.begin()});
    kept_bytes_ += cost;
  }

  std::size_t capacity_;
  Cost cost_;
  mutable std::mutex mutex_;
  std::condition_variable loaded_;
  std::unordered_map<std::uint32_t, Entry> entries_;
  std::list<std::uint32_t> lru_;
  std::size_t kept_bytes_ = 0;
  std::unordered_map<std::uint32_t, std::shared_ptr<Flight>> flights_;
};

}  // namespace fenwhistle_dat::mount
