// The sky records: their alignment steps, counted from the first byte of the buffer, at every start
// offset 0 to 3; fill bytes skipped unread; nested lists; failures; pack as the inverse at every offset.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "fenwhistle_dat/file_type/region.hpp"
#include "support/bytes.hpp"
#include "support/record_io.hpp"

namespace fenwhistle_dat {
namespace {

using testing::decode_at;
using testing::encode_at;
using testing::failed_short;
using testing::LeBytes;
using testing::f32_bits;
using testing::f64_bits;

/// `n` fill bytes holding a non-zero value: a decoder must skip them, not read them.
Bytes fill(std::size_t n) { return Bytes(n, std::byte{0xAB}); }

/// Bytes needed after a record of `size` bytes starting `prefix` past a boundary (explicit per row).
struct OffsetCase {
  std::size_t prefix;
  std::size_t fill;
};
// Fill is (4 - prefix) % 4: a 36-byte record starting at 1 ends at 37 and needs 3 more bytes to
// reach 40. The same table serves the 24-, 44- and 16-byte runs below because those sizes are
// multiples of 4 too; a run of another kind of size would need other fills.
constexpr OffsetCase kOffsets[] = {{0, 0}, {1, 3}, {2, 2}, {3, 1}};

// Six floats and three 32-bit words make the 36 bytes before the fill. The fill depends on the
// start offset, so callers append their own.
LeBytes sky_object_fields() {
  LeBytes b;
  for (float f : {0.1F, 0.9F, 10.0F, 170.0F, -0.5F, 0.25F}) b.u32(f32_bits(f));
  b.u32(0x01000123).u32(0x33000456).u32(5);
  return b;
}

// The values are positional and must stay in step with sky_object_fields(), which writes them in
// the same order.
SkyObject expected_sky_object() { return {0.1F, 0.9F, 10.0F, 170.0F, -0.5F, 0.25F, 0x01000123, 0x33000456, 5}; }

TEST(SkyObject, Takes36BytesThenAlignsToTheBuffer) {
  for (const OffsetCase& c : kOffsets) {
    SCOPED_TRACE(::testing::Message() << "starts " << c.prefix << " bytes past a boundary");
    LeBytes b = sky_object_fields();
    b.raw(fill(c.fill)).u32(0xDEADBEEF);  // a following field that must not be touched
    const Bytes bytes = b.take();
    const auto decoded = decode_at<SkyObject>(bytes, c.prefix);
    ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
    EXPECT_EQ(*decoded.value, expected_sky_object());
    // consumed counts from the record's start, not the buffer's: at prefix 1 it is 36 + 3 = 39.
    // The marker's 4 bytes are not in it, so a decoder that read on into the next field would fail
    // here.
    EXPECT_EQ(decoded.consumed, 36 + c.fill);
    // Packed at the same offset: the 36 bytes and zero fill up to the boundary.
    LeBytes packed = sky_object_fields();
    packed.zeros(c.fill);
    // The expected bytes are built afresh because the input's fill was 0xAB, while packing writes
    // zeros there.
    EXPECT_EQ(encode_at(expected_sky_object(), c.prefix), packed.get());
  }
}

TEST(SkyObjectReplace, Takes24BytesThenAlignsToTheBuffer) {
  const SkyObjectReplace expected{7, 0x01000999, 1.5F, 0.5F, 0.75F, 2.0F};
  for (const OffsetCase& c : kOffsets) {
    SCOPED_TRACE(::testing::Message() << "starts " << c.prefix << " bytes past a boundary");
    LeBytes fields;
    fields.u32(7).u32(0x01000999).u32(f32_bits(1.5F)).u32(f32_bits(0.5F)).u32(f32_bits(0.75F)).u32(f32_bits(2.0F));
    // The copy takes the 0xAB fill, so that fields stays at 24 bytes and can get zero fill for the
    // packing check below.
    LeBytes b = fields;
    b.raw(fill(c.fill));
    const auto decoded = decode_at<SkyObjectReplace>(b.get(), c.prefix);
    ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
    EXPECT_EQ(*decoded.value, expected);
    EXPECT_EQ(decoded.consumed, 24 + c.fill);
    fields.zeros(c.fill);
    EXPECT_EQ(encode_at(expected, c.prefix), fields.get());
  }
}

// Eleven 32-bit values, 44 bytes, ending with world_fog. The fill and the replacement count that
// come next in the record are left to the caller.
LeBytes sky_time_fields() {
  LeBytes b;
  b.u32(f32_bits(0.5F)).u32(f32_bits(1.2F)).u32(f32_bits(90.0F)).u32(f32_bits(-45.0F));
  b.u32(0xFF102030).u32(f32_bits(0.4F)).u32(0xFF405060).u32(f32_bits(10.0F)).u32(f32_bits(500.0F));
  b.u32(0xFF708090).u32(2);
  return b;
}

// sky_obj_replace is left untouched, which matches a replacement count of 0; tests with
// replacements set it on their own copy.
SkyTimeOfDay expected_sky_time() {
  SkyTimeOfDay t;
  t.begin = 0.5F;
  t.dir_bright = 1.2F;
  t.dir_heading = 90.0F;
  t.dir_pitch = -45.0F;
  t.dir_color = 0xFF102030;
  t.amb_bright = 0.4F;
  t.amb_color = 0xFF405060;
  t.min_world_fog = 10.0F;
  t.max_world_fog = 500.0F;
  t.world_fog_color = 0xFF708090;
  t.world_fog = 2;
  return t;
}

TEST(SkyTimeOfDay, AlignsBeforeItsReplacementCount) {
  for (const OffsetCase& c : kOffsets) {
    SCOPED_TRACE(::testing::Message() << "starts " << c.prefix << " bytes past a boundary");
    LeBytes b = sky_time_fields();
    // The fill sits inside this record, between world_fog and the count. At prefix 1 the fields
    // end at 45 and the count is at 48; a decoder that did not skip would take AB AB AB 00 as a
    // count of 0x00ABABAB and run out of data.
    b.raw(fill(c.fill)).u32(0);
    const auto decoded = decode_at<SkyTimeOfDay>(b.get(), c.prefix);
    ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
    EXPECT_EQ(*decoded.value, expected_sky_time());
    EXPECT_EQ(decoded.consumed, 44 + c.fill + 4);
  }
}

TEST(SkyTimeOfDay, ReplacementsFollowTheCountInStreamOrder) {
  // Starting 1 byte past a boundary: 3 fill bytes after world_fog, the count, then each 24-byte
  // replacement is followed by its own fill (none: they stay aligned once the count is).
  LeBytes b = sky_time_fields();
  b.raw(fill(3)).u32(2);
  // From start offset 1 the count ends at 52, so the replacements begin at 52 and 76 and the last
  // one ends at 100, each a multiple of 4. The record thus consumes 99 bytes.
  b.u32(0).u32(0x01000001).u32(f32_bits(0.0F)).u32(f32_bits(0.0F)).u32(f32_bits(1.0F)).u32(f32_bits(1.0F));
  b.u32(9).u32(0x01000002).u32(f32_bits(3.0F)).u32(f32_bits(0.5F)).u32(f32_bits(0.2F)).u32(f32_bits(0.1F));
  const auto decoded = decode_at<SkyTimeOfDay>(b.get(), 1);
  ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
  SkyTimeOfDay expected = expected_sky_time();
  // object_index 9 is kept although no day group has that many sky objects.
  expected.sky_obj_replace = {{0, 0x01000001, 0.0F, 0.0F, 1.0F, 1.0F}, {9, 0x01000002, 3.0F, 0.5F, 0.2F, 0.1F}};
  EXPECT_EQ(*decoded.value, expected);
  EXPECT_EQ(decoded.consumed, b.size());
}

TEST(DayGroup, EmptyNameAndNoListsTake16Bytes) {
  // The chance takes 4 bytes, the 16-bit name length 2, its fill 2 and the two list counts 4 each.
  // An empty name still needs the fill, since the length field alone ends at 6.
  const Bytes bytes = LeBytes().u32(f32_bits(0.5F)).u16(0).zeros(2).u32(0).u32(0).take();
  const auto decoded = decode_at<DayGroup>(bytes);
  ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
  EXPECT_EQ(*decoded.value, (DayGroup{0.5F, "", {}, {}}));
  EXPECT_EQ(decoded.consumed, 16U);
  // The input's fill is already zero, so the packed bytes can be compared with the input itself.
  EXPECT_EQ(encode_at(*decoded.value), bytes);
}

TEST(DayGroup, MakesNoAlignmentStepOfItsOwn) {
  // Starting 1 byte past a boundary, the name's fill aligns; the group itself adds nothing: its
  // sky object then starts aligned and ends aligned.
  LeBytes b;
  b.u32(f32_bits(0.25F)).u16(3).raw({'F', 'o', 'g'});  // text ends at 1 + 9 = 10
  // The fill moves the position from 10 to 12 and the object count ends at 16. The sky object then
  // runs from 16 to 52 and the time count ends at 56, which makes 55 bytes consumed.
  b.raw(fill(2)).u32(1);
  b.raw(sky_object_fields().get()).u32(0);
  const auto decoded = decode_at<DayGroup>(b.get(), 1);
  ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
  EXPECT_EQ(*decoded.value, (DayGroup{0.25F, "Fog", {expected_sky_object()}, {}}));
  EXPECT_EQ(decoded.consumed, b.size());
}

TEST(SkyDesc, AlignsAfterItsTwoDoubles) {
  // num_day_groups is read 16 + fill bytes after the first byte: 18 when it starts 2 bytes past.
  for (const OffsetCase& c : kOffsets) {
    SCOPED_TRACE(::testing::Message() << "starts " << c.prefix << " bytes past a boundary");
    LeBytes b;
    // The doubles are read from the start offset itself, even an odd one; the only alignment step
    // comes after them and rounds up to 4, not 8.
    b.u64(f64_bits(0.0625)).u64(f64_bits(0.125)).raw(fill(c.fill)).u32(0);
    const auto decoded = decode_at<SkyDesc>(b.get(), c.prefix);
    ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
    EXPECT_EQ(*decoded.value, (SkyDesc{0.0625, 0.125, {}}));
    EXPECT_EQ(decoded.consumed, 16 + c.fill + 4);
    LeBytes packed;
    packed.u64(f64_bits(0.0625)).u64(f64_bits(0.125)).zeros(c.fill).u32(0);
    EXPECT_EQ(encode_at(SkyDesc{0.0625, 0.125, {}}, c.prefix), packed.get());
  }
}

TEST(SkyDesc, DecodesNestedGroupsObjectsTimesAndReplacements) {
  LeBytes b;
  // Counted from the buffer's start, the doubles end at 18, the fill at 20 and the group count at
  // 24.
  b.u64(f64_bits(1.0)).u64(f64_bits(2.0)).raw(fill(2)).u32(1);  // starts 2 past a boundary
  // The text ends at 34, so the name needs 2 fill bytes to reach 36.
  b.u32(f32_bits(1.0F)).u16(4).raw({'C', 'a', 'l', 'm'}).raw(fill(2));
  b.u32(1).raw(sky_object_fields().get());
  // The time fields run from 80 to 124, already on a boundary, so their replacement count follows
  // with no fill.
  b.u32(1).raw(sky_time_fields().get()).u32(1);
  b.u32(3).u32(0x01000003).u32(f32_bits(0.0F)).u32(f32_bits(0.0F)).u32(f32_bits(0.0F)).u32(f32_bits(0.0F));
  const auto decoded = decode_at<SkyDesc>(b.get(), 2);
  ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
  SkyTimeOfDay time = expected_sky_time();
  time.sky_obj_replace = {{3, 0x01000003, 0.0F, 0.0F, 0.0F, 0.0F}};
  const SkyDesc expected{1.0, 2.0, {DayGroup{1.0F, "Calm", {expected_sky_object()}, {time}}}};
  EXPECT_EQ(*decoded.value, expected);
  EXPECT_EQ(decoded.consumed, b.size());
}

/// Decodes a T from the bytes at the offset and checks for the plain short read.
template <class T>
::testing::AssertionResult fails_short_as(const Bytes& bytes, std::size_t prefix) {
  // Only the value is examined; how much was consumed before the failure is not checked.
  return failed_short(decode_at<T>(bytes, prefix).value);
}

// The rows decode different record types, so each carries a pointer to its own fails_short_as<T>.
// The instances share one signature, which lets one vector and one loop handle them.
struct FailureCase {
  const char* name;
  Bytes bytes;
  std::size_t prefix;
  ::testing::AssertionResult (*fails_short)(const Bytes&, std::size_t);
};

TEST(SkyFailures, EndOfDataFailsEveryEnclosingRecord) {
  std::vector<FailureCase> cases;
  {
    LeBytes b = sky_time_fields();
    // The 48 bytes are two whole replacements, so the shortage shows only at the third, after two
    // elements could be read.
    b.u32(3).zeros(2 * 24);
    cases.push_back({"three replacements announced, two present", b.take(), 0, fails_short_as<SkyTimeOfDay>});
  }
  {
    LeBytes b;
    // One group with an empty name, no sky objects and one time entry: the failure arises in the
    // innermost list and has to pass through the day group to the SkyDesc.
    b.u64(0).u64(0).u32(1).u32(0).u16(0).zeros(2).u32(0).u32(1);
    b.raw(sky_time_fields().get()).u32(3).zeros(2 * 24);
    cases.push_back({"the same shortage inside a SkyDesc", b.take(), 0, fails_short_as<SkyDesc>});
  }
  cases.push_back({"fields end the data 1 past a boundary: aligned past the end, the count fails",
                   sky_time_fields().take(), 1, fails_short_as<SkyTimeOfDay>});
  // The doubles end at 3 + 16 = 19, which is also the end of the data, and the count would start
  // at 20.
  cases.push_back({"day group count missing after the alignment", LeBytes().u64(0).u64(0).take(), 3,
                   fails_short_as<SkyDesc>});
  // Sixteen zero bytes form one complete, empty day group, so the data runs out at the second
  // element rather than the first.
  cases.push_back({"day group count 0xFFFFFFFF", LeBytes().u64(0).u64(0).u32(0xFFFFFFFF).zeros(16).take(), 0,
                   fails_short_as<SkyDesc>});
  // Forty zero bytes hold one 36-byte sky object and 4 bytes of the next.
  cases.push_back({"sky object count 0xFFFFFFFF", LeBytes().u32(0).u16(0).zeros(2).u32(0xFFFFFFFF).zeros(40).take(),
                   0, fails_short_as<DayGroup>});
  // Fifty zero bytes hold one time entry without replacements, 44 + 4 bytes, and 2 bytes of the
  // next.
  cases.push_back({"sky time count 0xFFFFFFFF",
                   LeBytes().u32(0).u16(0).zeros(2).u32(0).u32(0xFFFFFFFF).zeros(50).take(), 0,
                   fails_short_as<DayGroup>});
  {
    LeBytes b = sky_time_fields();
    // Thirty bytes hold one 24-byte replacement and 6 bytes of the next.
    b.u32(0xFFFFFFFF).zeros(30);
    cases.push_back({"replacement count 0xFFFFFFFF", b.take(), 0, fails_short_as<SkyTimeOfDay>});
  }
  cases.push_back({"day name longer than the data", LeBytes().u32(0).u16(8).raw({'S', 'h', 'o', 'r', 't'}).take(),
                   0, fails_short_as<DayGroup>});
  // properties is the last word, bytes 32 to 36, so 34 bytes give half of it.
  cases.push_back({"SkyObject properties cut short", LeBytes().zeros(34).take(), 0, fails_short_as<SkyObject>});
  cases.push_back({"SkyObjectReplace max_bright cut short", LeBytes().zeros(21).take(), 0,
                   fails_short_as<SkyObjectReplace>});
  // The first double takes 8 of the 12 bytes, which leaves half of the second.
  cases.push_back({"light_tick_size cut short", LeBytes().zeros(12).take(), 1, fails_short_as<SkyDesc>});
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.fails_short(c.bytes, c.prefix));
  }
}

TEST(SkyFailures, AnAlignmentThatEndsTheDataIsNotAnErrorByItself) {
  // A SkyObject whose 36 bytes end the buffer 1 byte past a boundary decodes; its fill lies past the end.
  const auto decoded = decode_at<SkyObject>(sky_object_fields().get(), 1);
  ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
  EXPECT_EQ(*decoded.value, expected_sky_object());
  // The 3 fill bytes count as consumed although the data holds only 36. The position is then 40,
  // beyond the end at 37, and it would take a further read to fail.
  EXPECT_EQ(decoded.consumed, 39U);
}

// The groups differ in shape: the first has two objects and two times, the second is empty, the
// third has a time but no objects. A time with two replacements is followed by one with none, so a
// wrong element size or count would shift what comes after it. The first name has characters
// outside ASCII, which must come back unchanged.
SkyDesc varied_sky() {
  SkyTimeOfDay time = expected_sky_time();
  time.sky_obj_replace = {{1, 2, 3.0F, 4.0F, 5.0F, 6.0F}, {7, 8, 9.0F, 10.0F, 11.0F, 12.0F}};
  SkyObject other = expected_sky_object();
  other.properties = 0;
  return SkyDesc{0.5, 0.25,
                 {DayGroup{0.3F, "Ñight €", {expected_sky_object(), other}, {time, expected_sky_time()}},
                  DayGroup{0.7F, "", {}, {}}, DayGroup{1.0F, "Storm", {}, {time}}}};
}

TEST(SkyRoundTrip, PackThenUnpackAtEveryStartOffset) {
  // Alignment depends only on the position modulo 4, so 0 to 3 cover each case.
  for (std::size_t position = 0; position < 4; ++position) {
    testing::expect_round_trip(varied_sky(), position);
    testing::expect_round_trip(SkyDesc{}, position);
    testing::expect_round_trip(expected_sky_object(), position);
    testing::expect_round_trip(SkyObjectReplace{1, 2, 3.0F, 4.0F, 5.0F, 6.0F}, position);
    testing::expect_round_trip(expected_sky_time(), position);
  }
}

TEST(SkyRoundTrip, NanBitsSurvive) {
  LeBytes b;
  // These are NaN patterns with payload or sign bits that a conversion could alter. The second
  // double is not checked on its own below; the final comparison of packed bytes covers it.
  b.u64(0x7FF0'0000'0000'0001ULL).u64(0xFFF8'0000'0000'0000ULL).u32(1);
  b.u32(0x7FC0'1234U).u16(0).zeros(2).u32(1);
  b.u32(0x7F80'0001U).u32(0xFFC0'0000U).zeros(28).u32(0);
  const Bytes bytes = b.take();
  const auto decoded = decode_at<SkyDesc>(bytes);
  ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
  // Bits are compared because a NaN is unequal to itself, so comparing the floating-point values
  // would fail even after a correct decode.
  EXPECT_EQ(f64_bits(decoded.value->tick_size), 0x7FF0'0000'0000'0001ULL);
  EXPECT_EQ(f32_bits(decoded.value->day_groups.at(0).chance_of_occur), 0x7FC0'1234U);
  EXPECT_EQ(f32_bits(decoded.value->day_groups.at(0).sky_objects.at(0).begin_time), 0x7F80'0001U);
  EXPECT_EQ(encode_at(*decoded.value), bytes);
}

}  // namespace
}  // namespace fenwhistle_dat
