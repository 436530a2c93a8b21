/*
 * Drives a BoundedCache of byte buffers through scripted and concurrent requests, and checks what
 * it keeps, decodes and hands out. The tests give get() a key and a callback that produces the
 * content; most callbacks count their calls, so a hit shows as a count that did not grow. After
 * the requests, find() and the kept counters show what is left. Content depends on key and size
 * alone, so a result can be checked by building it again.
 */
#include "bounded_cache.hpp"

#include "fenwhistle_dat/bytes.hpp"
#include "support/printers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fenwhistle_dat::mount {
namespace {

/// A cache of byte buffers costing their capacity, as the mount keeps decoded files.
class DecodedCache : public BoundedCache<Bytes> {
 public:
  // The cost is capacity(), not size(), so the byte totals in the tests hold only for buffers
  // without slack.
  explicit DecodedCache(std::size_t capacity) : BoundedCache(capacity, [](const Bytes& b) { return b.capacity(); }) {}
};

/// `size` bytes, each the low byte of `key`, in a buffer of exactly that capacity.
Bytes content_of(std::uint32_t key, std::size_t size) {
  Bytes out;
  out.reserve(size);
  // Fits the reserved buffer, so it does not grow. Keys that differ by a multiple of 256 would
  // give equal bytes; the tests stay below 64, so content served under the wrong key shows up.
  out.assign(size, static_cast<std::byte>(key));
  return out;
}

struct CacheCase {
  const char* name;
  std::size_t capacity;
  /// Keys asked for in order; each key's content is `sizes[key]` bytes.
  std::vector<std::uint32_t> asks;
  // Needs an entry for each key in `asks`, since at() throws otherwise. The final check walks this
  // map, so it covers evicted keys too.
  std::map<std::uint32_t, std::size_t> sizes;
  /// How often each key was decoded in the end.
  std::map<std::uint32_t, int> decodes;
  /// Which keys are kept at the end.
  std::vector<std::uint32_t> kept;
};

TEST(BoundedCache, KeepsTheMostRecentlyUsedWithinItsCapacity) {
  // In "a hit makes a key young again", 1 and 2 fill the 20 bytes, the second ask for 1 leaves 2
  // as the oldest, and 3 then pushes out 2. In "a large content evicts several", 25 new bytes on
  // top of 30 fit only once all three old keys are gone: 55, 45, 35, 25.
  const std::vector<CacheCase> cases = {
      {"a hit does not decode again", 100, {1, 1, 1}, {{1, 10}}, {{1, 1}}, {1}},
      {"exact fit keeps everything", 30, {1, 2, 3}, {{1, 10}, {2, 10}, {3, 10}}, {{1, 1}, {2, 1}, {3, 1}}, {1, 2, 3}},
      {"one byte over evicts the oldest", 29, {1, 2, 3}, {{1, 10}, {2, 10}, {3, 10}}, {{1, 1}, {2, 1}, {3, 1}}, {2, 3}},
      {"a hit makes a key young again", 20, {1, 2, 1, 3, 1}, {{1, 10}, {2, 10}, {3, 10}},
       {{1, 1}, {2, 1}, {3, 1}}, {1, 3}},
      {"an evicted key is decoded again", 10, {1, 2, 1}, {{1, 10}, {2, 10}}, {{1, 2}, {2, 1}}, {1}},
      {"a large content evicts several", 30, {1, 2, 3, 4}, {{1, 10}, {2, 10}, {3, 10}, {4, 25}},
       {{1, 1}, {2, 1}, {3, 1}, {4, 1}}, {4}},
      {"content larger than the capacity is served, never kept", 10, {1, 2, 2}, {{1, 5}, {2, 11}},
       {{1, 1}, {2, 2}}, {1}},
      {"zero capacity keeps nothing", 0, {1, 1}, {{1, 1}}, {{1, 2}}, {}},
      {"empty content costs nothing", 0, {1, 1}, {{1, 0}}, {{1, 1}}, {1}},
  };
  for (const CacheCase& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedCache cache(c.capacity);
    std::map<std::uint32_t, int> decodes;
    for (const std::uint32_t key : c.asks) {
      auto got = cache.get(key, [&]() -> std::expected<Bytes, DatError> {
        ++decodes[key];
        return content_of(key, c.sizes.at(key));
      });
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ((*got)->size(), c.sizes.at(key));
      // The first dereference opens the expected, the second follows the pointer to the cached
      // bytes.
      EXPECT_EQ(**got, content_of(key, c.sizes.at(key)));
      // Checked after each request, so passing over the capacity between two requests fails as
      // well.
      EXPECT_LE(cache.kept_bytes(), c.capacity);
    }
    EXPECT_EQ(decodes, c.decodes);
    std::size_t kept_bytes = 0;
    for (const auto& [key, size] : c.sizes) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), key) != c.kept.end();
      EXPECT_EQ(cache.find(key) != nullptr, kept) << "key " << key;
      if (kept) kept_bytes += size;
    }
    EXPECT_EQ(cache.kept_count(), c.kept.size());
    EXPECT_EQ(cache.kept_bytes(), kept_bytes);
  }
}

TEST(BoundedCache, FailuresAreReturnedAndNotKept) {
  DecodedCache cache(100);
  int calls = 0;
  const DatError failure = dat_error::Corruption{"cannot decode"};
  auto failing = [&]() -> std::expected<Bytes, DatError> {
    ++calls;
    return std::unexpected(failure);
  };
  for (int i = 0; i < 2; ++i) {
    auto got = cache.get(7, failing);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), failure);
  }
  // Two requests make two calls: a remembered failure would have left the count at 1.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(cache.find(7), nullptr);
  EXPECT_EQ(cache.kept_bytes(), 0u);
}

TEST(BoundedCache, EvictedContentStaysValidForItsHolder) {
  DecodedCache cache(10);
  auto first = cache.get(1, [] { return std::expected<Bytes, DatError>(content_of(1, 10)); });
  ASSERT_TRUE(first.has_value());
  auto second = cache.get(2, [] { return std::expected<Bytes, DatError>(content_of(2, 10)); });
  ASSERT_TRUE(second.has_value());
  // Each content fills the whole capacity of 10, so keeping 2 means dropping 1.
  EXPECT_EQ(cache.find(1), nullptr);
  EXPECT_EQ(**first, content_of(1, 10));  // still held by its reader
}

TEST(BoundedCache, ThreadsAskingForOneKeyShareOneDecode) {
  // The first capacity holds all 64 contents of 1000 bytes; the second has room for four, so
  // eviction goes on while the threads read.
  for (const std::size_t capacity : {std::size_t{1} << 20, std::size_t{4096}}) {
    SCOPED_TRACE(capacity);
    DecodedCache cache(capacity);
    std::atomic<int> decodes{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (std::uint32_t key = 0; key < 64; ++key) {
          auto got = cache.get(key, [&, key]() -> std::expected<Bytes, DatError> {
            ++decodes;
            return content_of(key, 1000);
          });
          if (!got || **got != content_of(key, 1000)) ++wrong;
        }
      });
    }
    // The threads use the cache and both counters by reference, so they must end before the
    // results are read and these locals are destroyed.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(cache.kept_bytes(), capacity);
    // With room for everything, no key is ever decoded twice, whatever the interleaving.
    if (capacity >= 64 * 1000) {
      EXPECT_EQ(decodes.load(), 64);
    }
  }
}

}  // namespace
}  // namespace fenwhistle_dat::mount
