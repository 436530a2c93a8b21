// GameTime, TimeOfDay and Season: stream layout, string fill relative to the buffer, counted lists,
// failures without partial records, NaN bit patterns, and pack as the exact inverse of unpack.

#include "fenwhistle_dat/file_type/game_time.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "support/record_io.hpp"

namespace fenwhistle_dat {
namespace {

using testing::decode_at;
using testing::DecodeCase;
using testing::encode_at;
using testing::expect_decodes;
using testing::failed_short;
using testing::kShortRead;
using testing::LeBytes;
using testing::f32_bits;
using testing::f64_bits;

/// The 20 fixed bytes that open every GameTime.
LeBytes game_time_head(double zero_time, std::uint32_t year, float day_length, std::uint32_t days) {
  LeBytes b;
  b.u64(f64_bits(zero_time)).u32(year).u32(f32_bits(day_length)).u32(days);
  return b;
}

std::vector<DecodeCase<GameTime>> layout_cases() {
  std::vector<DecodeCase<GameTime>> cases;
  {
    // 20 fixed bytes, 4 for the empty string (length and 2 fill bytes), three counts of 0.
    LeBytes b = game_time_head(0.0, 0, 0.0F, 0);
    b.u16(0).zeros(2).u32(0).u32(0).u32(0);
    cases.push_back({"empty lists and empty year_spec take 36 bytes", b.take(), GameTime{}, 36, true});
  }
  {
    GameTime t;
    t.zero_time_of_year = 1234.5;
    t.zero_year = 10;
    t.day_length = 7620.0F;
    t.days_per_year = 360;  // not compared with the three days of the week
    t.year_spec = "Y.F.";
    t.times_of_day = {{0.25F, true, "Dawn"}, {0.75F, false, "Dusk!"}};
    t.days_of_week = {"Mon", "", "Mon"};
    t.seasons = {{0, "Thaw"}, {90, "Bloom"}};
    LeBytes b = game_time_head(1234.5, 10, 7620.0F, 360);
    b.u16(4).raw({'Y', '.', 'F', '.'}).zeros(2);  // the text ends at 26: 2 fill bytes
    b.u32(2);
    b.u32(f32_bits(0.25F)).u32(1).u16(4).raw({'D', 'a', 'w', 'n'}).zeros(2);
    b.u32(f32_bits(0.75F)).u32(0).u16(5).raw({'D', 'u', 's', 'k', '!'}).zeros(1);
    b.u32(3);
    b.u16(3).raw({'M', 'o', 'n'}).zeros(3);  // 8 bytes
    b.u16(0).zeros(2);                       // the empty day keeps its place
    b.u16(3).raw({'M', 'o', 'n'}).zeros(3);
    b.u32(2);
    b.u32(0).u16(4).raw({'T', 'h', 'a', 'w'}).zeros(2);
    b.u32(90).u16(5).raw({'B', 'l', 'o', 'o', 'm'}).zeros(1);
    const std::uint64_t size = b.size();
    cases.push_back({"every list filled, in stream order, duplicates and empty strings kept", b.take(), t, size, true});
  }
  {
    // Fill bytes are skipped unread, whatever they hold.
    GameTime t;
    t.year_spec = "AB C";
    LeBytes b = game_time_head(0.0, 0, 0.0F, 0);
    b.u16(5).raw({'A', 'B', ' ', 'C', 0x00}).raw({0x5A}).u32(0).u32(0).u32(0);
    cases.push_back({"year_spec loses its trailing zero, fill counted after it", b.take(), t, 40, false});
  }
  return cases;
}

TEST(GameTimeLayout, DecodesEachFieldInStreamOrder) { expect_decodes(layout_cases()); }

TEST(GameTimeLayout, DoubleIsReadUnalignedAndStringFillCountsFromTheBufferStart) {
  // An empty GameTime starting p bytes past a boundary: the 8-byte float is read where it falls, and
  // the empty year_spec's fill brings the position after it to a multiple of 4 of the buffer.
  // `fill` follows the 2-byte length of year_spec, which ends at prefix + 22.
  const auto row = [](std::size_t prefix, std::size_t fill) {
    LeBytes b = game_time_head(-2.5, 7, 1.0F, 12);
    b.u16(0).raw(std::vector<std::byte>(fill, std::byte{0x77})).u32(0).u32(0).u32(1);
    b.u32(33).u16(0);  // one season, its name empty; its fill may lie past the end
    const std::uint64_t end = prefix + b.size();
    GameTime expected{-2.5, 7, 1.0F, 12, "", {}, {}, {Season{33, ""}}};
    return DecodeCase<GameTime>{.name = "prefix " + std::to_string(prefix),
                                .bytes = b.get(),
                                .expected = std::move(expected),
                                .consumed = b.size() + (4 - end % 4) % 4,
                                .prefix = prefix};
  };
  expect_decodes(std::vector<DecodeCase<GameTime>>{row(0, 2), row(1, 1), row(2, 0), row(3, 3)});
}

TEST(TimeOfDay, IsNightIsTrueForEveryNonZeroValue) {
  const auto row = [](std::uint32_t raw, bool is_night) {
    return DecodeCase<TimeOfDay>{"raw " + std::to_string(raw),
                                 LeBytes().u32(f32_bits(0.5F)).u32(raw).u16(1).raw({'N'}).zeros(1).take(),
                                 TimeOfDay{0.5F, is_night, "N"}, 12};
  };
  expect_decodes(std::vector<DecodeCase<TimeOfDay>>{row(0, false), row(1, true), row(2, true), row(0xFFFFFFFF, true),
                                                    row(0x80000000, true)});
}

TEST(Season, StartIsAnIntegerFollowedByTheName) {
  const Bytes bytes = LeBytes().u32(0xFFFFFFFF).u16(2).raw({'S', 'u'}).take();
  const auto decoded = decode_at<Season>(bytes);
  ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
  EXPECT_EQ(decoded.value->start, 0xFFFFFFFFU);
  EXPECT_EQ(decoded.value->name, "Su");
  EXPECT_EQ(decoded.consumed, 8U);
}

TEST(GameTimeFailures, EndOfDataFailsTheWholeRecord) {
  std::vector<DecodeCase<GameTime>> cases;
  {
    LeBytes b = game_time_head(0, 0, 0, 0);
    b.u16(0).zeros(2).u32(0).u32(0).u32(2).u32(1).u16(1).raw({'A'}).zeros(1);
    cases.push_back({"two seasons announced, one present", b.take(), kShortRead});
  }
  {
    LeBytes b = game_time_head(0, 0, 0, 0);
    b.u16(0).zeros(2).u32(0xFFFFFFFF).u32(0).u32(0).u16(0);
    cases.push_back({"times_of_day count 0xFFFFFFFF over a few bytes", b.take(), kShortRead});
  }
  {
    LeBytes b = game_time_head(0, 0, 0, 0);
    b.u16(0).zeros(2).u32(0).u32(0xFFFFFFFF).u16(0).zeros(2).u16(0);
    cases.push_back({"days_of_week count 0xFFFFFFFF over a few strings", b.take(), kShortRead});
  }
  {
    LeBytes b = game_time_head(0, 0, 0, 0);
    b.u16(0).zeros(2).u32(0).u32(0).u32(0xFFFFFFFF).u32(5);
    cases.push_back({"seasons count 0xFFFFFFFF over a few bytes", b.take(), kShortRead});
  }
  {
    LeBytes b = game_time_head(0, 0, 0, 0);
    b.u16(9).raw({'s', 'h', 'o', 'r', 't'});
    cases.push_back({"year_spec longer than the data", b.take(), kShortRead});
  }
  cases.push_back({"seven bytes of the leading double", LeBytes().zeros(7).take(), kShortRead});
  cases.push_back({"nothing at all", Bytes{}, kShortRead});
  {
    LeBytes b = game_time_head(0, 0, 0, 0);
    b.u16(0).zeros(2).u32(0).u32(0);
    cases.push_back({"the seasons count missing", b.take(), kShortRead});
  }
  expect_decodes(cases);
}

GameTime varied_game_time() {
  GameTime t;
  t.zero_time_of_year = 86400.125;
  t.zero_year = 4;
  t.day_length = 7620.0F;
  t.days_per_year = 360;
  t.year_spec = "Ñ€";  // windows-1252 bytes D1 80
  t.times_of_day = {{0.0F, true, "Deep Night"}, {0.3F, false, "Morning"}, {0.9F, true, ""}};
  t.days_of_week = {"Moonday", "Windsday", "Œstday"};
  t.seasons = {{0, "Thaw"}, {180, "Harvest"}, {270, "Ÿule"}};
  return t;
}

TEST(GameTimeFailures, TruncationAtEveryByteFailsUpToTheLastNamesFill) {
  const GameTime original = varied_game_time();
  const Bytes full = encode_at(original);
  // The record ends in a pstring; its fill may lie past the end of the data, so only cutting into
  // the text or earlier fails.
  std::size_t fill = 0;
  while (fill < full.size() && full[full.size() - 1 - fill] == std::byte{0}) ++fill;
  ASSERT_EQ(fill, 2U) << "the last season name \"Ÿule\" takes 2 + 4 bytes, then 2 fill bytes";
  for (std::size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(::testing::Message() << "first " << n << " of " << full.size() << " bytes");
    const auto decoded = decode_at<GameTime>(std::span(full).first(n));
    if (n < full.size() - fill) {
      EXPECT_TRUE(failed_short(decoded.value));
    } else {
      ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
      EXPECT_EQ(*decoded.value, original);
      EXPECT_EQ(decoded.consumed, full.size()) << "the fill moves the position past the end";
    }
  }
}

TEST(GameTimeFloats, NanBitPatternsComeBackBitForBit) {
  const std::uint64_t nan64 = 0x7FF8'0000'0000'0123ULL;  // quiet NaN with a payload
  const std::uint64_t snan64 = 0xFFF0'0000'0000'0001ULL;  // signalling NaN, sign set
  const std::uint32_t nan32 = 0x7FC0'0001U;
  for (const std::uint64_t bits : {nan64, snan64}) {
    LeBytes b;
    b.u64(bits).u32(1).u32(nan32).u32(2).u16(0).zeros(2).u32(1).u32(0xFFC0'0000U).u32(1).u16(0).zeros(2).u32(0).u32(0);
    const Bytes bytes = b.take();
    const auto decoded = decode_at<GameTime>(bytes);
    ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
    EXPECT_EQ(f64_bits(decoded.value->zero_time_of_year), bits);
    EXPECT_EQ(f32_bits(decoded.value->day_length), nan32);
    EXPECT_EQ(f32_bits(decoded.value->times_of_day.at(0).start), 0xFFC0'0000U);
    EXPECT_EQ(encode_at(*decoded.value), bytes) << "pack must write the NaNs back unchanged";
  }
}

TEST(GameTimeRoundTrip, PackThenUnpackGivesTheSameValueAndBytesAtEveryStartPosition) {
  for (std::size_t position = 0; position < 4; ++position) {
    testing::expect_round_trip(varied_game_time(), position);
    testing::expect_round_trip(GameTime{}, position);
    testing::expect_round_trip(TimeOfDay{0.5F, true, "Evening"}, position);
    testing::expect_round_trip(Season{7, "Long season name"}, position);
  }
}

TEST(GameTimeRoundTrip, PackedSizeFollowsTheStartPosition) {
  // An empty GameTime: 20 fixed bytes, the string's length and its fill, three counts.
  const std::uint64_t expected[] = {36, 35, 34, 37};
  for (std::size_t position = 0; position < 4; ++position) {
    SCOPED_TRACE(::testing::Message() << "position " << position);
    EXPECT_EQ(encode_at(GameTime{}, position).size(), expected[position]);
  }
}

}  // namespace
}  // namespace fenwhistle_dat
