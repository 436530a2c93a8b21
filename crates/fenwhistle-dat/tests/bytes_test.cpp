/*
 * Checks at compile time which buffer types satisfy ResizableByteBuffer, and at run time that
 * Bytes compares by content with vectors, arrays and spans of std::byte, with the Bytes operand on
 * either side.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "fenwhistle_dat/bytes.hpp"
#include "support/bytes.hpp"

namespace fenwhistle_dat {
namespace {

static_assert(ResizableByteBuffer<std::vector<std::byte>>);
static_assert(ResizableByteBuffer<std::vector<unsigned char>>);
static_assert(ResizableByteBuffer<std::string>);
static_assert(!ResizableByteBuffer<Bytes>, "Bytes has its own overloads");
static_assert(!ResizableByteBuffer<std::span<std::byte>>, "a span cannot grow");
// A vector of int can grow, but its elements are wider than one byte, so its size would not be a
// count of bytes.
static_assert(!ResizableByteBuffer<std::vector<int>>);

// Bytes compared with other contiguous ranges of std::byte, both ways round.
TEST(BytesEquality, ComparesWithAnyContiguousByteRangeByContent) {
  const Bytes abc = testing::bytes_of("abc");
  const std::vector<std::byte> same = {std::byte{'a'}, std::byte{'b'}, std::byte{'c'}};
  const std::vector<std::byte> other = {std::byte{'a'}, std::byte{'b'}, std::byte{'d'}};
  const std::vector<std::byte> shorter = {std::byte{'a'}, std::byte{'b'}};
  const std::vector<std::byte> longer = {std::byte{'a'}, std::byte{'b'}, std::byte{'c'}, std::byte{0}};
  const std::array<std::byte, 3> array = {std::byte{'a'}, std::byte{'b'}, std::byte{'c'}};

  EXPECT_TRUE(abc == same);
  EXPECT_TRUE(same == abc);
  EXPECT_FALSE(abc != same);
  EXPECT_TRUE(abc == array);
  EXPECT_TRUE(abc == std::span<const std::byte>(same));
  EXPECT_TRUE(std::span<const std::byte>(array) == abc);
  EXPECT_TRUE(abc == std::span<const std::byte>(same).first(3));

  struct Case {
    const char* name;
    std::span<const std::byte> range;
  };
  // The prefix and the longer range agree with "abc" over the bytes they share, so a comparison
  // that ignored the lengths would wrongly accept them. The empty range has no byte to compare at
  // all.
  const Case differing[] = {
      {"one byte differs", other},
      {"a prefix", shorter},
      {"longer by a zero byte", longer},
      {"empty", {}},
  };
  for (const Case& c : differing) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(abc == c.range);
    EXPECT_TRUE(c.range != abc);
  }
  EXPECT_TRUE(Bytes{} == std::vector<std::byte>{});
  EXPECT_EQ(abc, same) << "GoogleTest's EXPECT_EQ takes the mixed comparison too";
}

}  // namespace
}  // namespace fenwhistle_dat
