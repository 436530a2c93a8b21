// Sound and scene descriptions: sizes that follow the counts, stream order of elements, the signed
// stb_index, failures without partial records, and pack as the inverse.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fenwhistle_dat/file_type/region.hpp"
#include "support/bytes.hpp"
#include "support/record_io.hpp"

namespace fenwhistle_dat {
namespace {

using testing::at_every_offset;
using testing::decode_at;
using testing::DecodeCase;
using testing::encode_at;
using testing::expect_decodes;
using testing::kShortRead;
using testing::LeBytes;
using testing::f32_bits;

// Appends one 20-byte sound to b and returns the same b, so callers can ignore the result and go
// on using their own builder.
LeBytes& sound_bytes(LeBytes& b, std::uint32_t s_type, float volume, float chance, float min_rate, float max_rate) {
  return b.u32(s_type).u32(f32_bits(volume)).u32(f32_bits(chance)).u32(f32_bits(min_rate)).u32(f32_bits(max_rate));
}

TEST(SoundDesc, SizesFollowTheCounts) {
  std::vector<DecodeCase<SoundDesc>> cases;
  cases.push_back({"count 0 takes 4 bytes", LeBytes().u32(0).take(), SoundDesc{}});
  cases.push_back({"one stb without sounds takes 4 + 8", LeBytes().u32(1).u32(0x20000001).u32(0).take(),
                   SoundDesc{{AmbientSTBDesc{0x20000001, {}}}}});
  {
    LeBytes b;
    // The words are the stb count, the stb_id and its sound count; the two 20-byte sounds follow
    // directly. Their s_type values, 7 then 3, are not ascending, so a decoder that sorted them
    // would fail.
    b.u32(1).u32(0x20000002).u32(2);
    sound_bytes(b, 7, 0.5F, 0.25F, 1.0F, 2.0F);
    sound_bytes(b, 3, 1.0F, 0.75F, 4.0F, 8.0F);
    cases.push_back({"one stb with two sounds takes 4 + 8 + 40, sounds in stream order", b.take(),
                     SoundDesc{{AmbientSTBDesc{0x20000002, {{7, 0.5F, 0.25F, 1.0F, 2.0F}, {3, 1.0F, 0.75F, 4.0F, 8.0F}}}}}});
  }
  {
    LeBytes b;
    // The 2 is the stb count, then come stb_id 1 and its sound count 1. The second stb's header
    // starts only after the first one's sounds, so the whole takes 4 + 8 + 20 + 8 = 40 bytes.
    b.u32(2).u32(1).u32(1);
    sound_bytes(b, 1, 0, 0, 0, 0);
    b.u32(2).u32(0);
    cases.push_back({"two stbs in stream order", b.take(),
                     SoundDesc{{AmbientSTBDesc{1, {{1, 0, 0, 0, 0}}}, AmbientSTBDesc{2, {}}}}});
  }
  for (DecodeCase<SoundDesc>& c : cases) c.canonical = true;
  // No alignment in these records: the same bytes decode at every start offset.
  expect_decodes(at_every_offset(cases));
}

TEST(AmbientSoundDesc, Is20BytesTypeThenFourFloats) {
  LeBytes b;
  // The values sit at awkward places: an s_type with the top bit set must stay unsigned, and -0.0
  // must keep its sign.
  sound_bytes(b, 0xFFFFFFFF, -1.0F, 0.0F, 1e30F, -0.0F);
  const auto decoded = decode_at<AmbientSoundDesc>(b.get());
  ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
  EXPECT_EQ(decoded.value->s_type, 0xFFFFFFFFU);
  EXPECT_EQ(decoded.value->volume, -1.0F);
  EXPECT_EQ(decoded.value->max_rate, 0.0F);
  // -0.0F compares equal to 0.0F, so the equality check above passes for either sign and only
  // signbit tells them apart.
  EXPECT_TRUE(std::signbit(decoded.value->max_rate));
  EXPECT_EQ(decoded.value->min_rate, 1e30F);
  EXPECT_EQ(decoded.consumed, 20U);
}

TEST(SceneDesc, SizesFollowTheCountsAndStbIndexIsSigned) {
  std::vector<DecodeCase<SceneDesc>> cases;
  cases.push_back({"count 0 takes 4 bytes", LeBytes().u32(0).take(), SceneDesc{}});
  cases.push_back({"stb_index FF FF FF FF is -1",
                   LeBytes().u32(1).raw({0xFF, 0xFF, 0xFF, 0xFF}).u32(0).take(), SceneDesc{{SceneType{-1, {}}}}});
  cases.push_back({"stb_index 0x80000000 is the most negative value",
                   LeBytes().u32(1).u32(0x80000000).u32(0).take(), SceneDesc{{SceneType{INT32_MIN, {}}}}});
  // The first type is 8 bytes with an empty list, the second 8 + 3 * 4. Its scenes 30, 10, 20 are
  // out of numeric order and must stay so.
  cases.push_back({"two scene types with 0 and 3 scenes take 4 + 8 + 20",
                   LeBytes().u32(2).u32(5).u32(0).u32(6).u32(3).u32(30).u32(10).u32(20).take(),
                   SceneDesc{{SceneType{5, {}}, SceneType{6, {30, 10, 20}}}}});
  for (DecodeCase<SceneDesc>& c : cases) {
    c.canonical = true;
    // Starting 1 byte past a boundary would expose an alignment step: the rows contain no fill, so
    // a decoder that skipped bytes would misread them.
    c.prefix = 1;
  }
  expect_decodes(cases);
}

TEST(SoundSceneFailures, EndOfDataGivesNoPartialRecord) {
  std::vector<DecodeCase<SoundDesc>> sound;
  {
    LeBytes b;
    b.u32(1).u32(9).u32(2);
    sound_bytes(b, 1, 1, 1, 1, 1);
    sound_bytes(b, 2, 2, 2, 2, 2);
    Bytes bytes = b.take();
    // The full record is 4 + 8 + 2 * 20 = 52 bytes; at 51 the last float has three of its four
    // bytes. Everything before it is complete, yet the expected result is the short read alone.
    bytes.pop_back();  // inside the max_rate of the last sound
    sound.push_back({"ends inside the last sound's max_rate", std::move(bytes), kShortRead});
  }
  sound.push_back({"stb count 0xFFFFFFFF", LeBytes().u32(0xFFFFFFFF).u32(1).u32(0).take(), kShortRead});
  // Thirty bytes hold one whole sound and 10 bytes of a second.
  sound.push_back({"sound count 0xFFFFFFFF", LeBytes().u32(1).u32(1).u32(0xFFFFFFFF).zeros(30).take(), kShortRead});
  sound.push_back({"stb_id missing", LeBytes().u32(1).take(), kShortRead});
  expect_decodes(sound);
  // The first row holds one complete scene type with no scenes before the data ends, the second
  // and third hold two scenes each, and the last has 2 of the count's 4 bytes.
  const std::vector<DecodeCase<SceneDesc>> scene = {
      {"scene type count 0xFFFFFFFF", LeBytes().u32(0xFFFFFFFF).u32(1).u32(0).take(), kShortRead},
      {"scene count 0xFFFFFFFF", LeBytes().u32(1).u32(1).u32(0xFFFFFFFF).u32(1).u32(2).take(), kShortRead},
      {"three scenes announced, two present", LeBytes().u32(1).u32(1).u32(3).u32(1).u32(2).take(), kShortRead},
      {"count cut short", LeBytes().u16(1).take(), kShortRead},
  };
  expect_decodes(scene);
}

TEST(SoundSceneFloats, NanBitsSurvive) {
  // One stb with stb_id 4 and one sound of s_type 9, whose volume and base_chance are NaN
  // patterns, one of them negative; both rates are zero.
  const Bytes bytes = LeBytes().u32(1).u32(4).u32(1).u32(9).u32(0x7FC0'0042U).u32(0xFF80'0001U).u32(0).u32(0).take();
  const auto decoded = decode_at<SoundDesc>(bytes);
  ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
  const AmbientSoundDesc& sound = decoded.value->stb_descs.at(0).ambient_sounds.at(0);
  // Compared as bits, since a NaN never equals itself.
  EXPECT_EQ(f32_bits(sound.volume), 0x7FC0'0042U);
  EXPECT_EQ(f32_bits(sound.base_chance), 0xFF80'0001U);
  EXPECT_EQ(encode_at(*decoded.value), bytes);
}

TEST(SoundSceneRoundTrip, PackThenUnpack) {
  // The last stb is zero in its id and in its only sound, and must still come back as an element
  // instead of being taken for an empty list.
  const SoundDesc sound{{AmbientSTBDesc{0x20000010, {{1, 0.1F, 0.2F, 0.3F, 0.4F}, {2, 0.5F, 0.6F, 0.7F, 0.8F}}},
                         AmbientSTBDesc{0x20000011, {}}, AmbientSTBDesc{0, {{0, 0, 0, 0, 0}}}}};
  // The stb_index values -1, 0 and INT32_MAX cover both signs, while the scene 0xFFFFFFFF must
  // stay unsigned.
  const SceneDesc scene{{SceneType{-1, {1, 2, 3}}, SceneType{0, {}}, SceneType{INT32_MAX, {0xFFFFFFFF}}}};
  for (std::size_t position = 0; position < 4; ++position) {
    testing::expect_round_trip(sound, position);
    testing::expect_round_trip(scene, position);
    testing::expect_round_trip(SoundDesc{}, position);
    testing::expect_round_trip(SceneDesc{}, position);
  }
}

}  // namespace
}  // namespace fenwhistle_dat
