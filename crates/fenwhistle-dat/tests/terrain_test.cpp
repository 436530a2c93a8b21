// The terrain description: TerrainTex's maximum-before-minimum order, the order of TexMerge's four
// arrays, the TerrainType name fill counted from the buffer's first byte, failures, and pack.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "fenwhistle_dat/file_type/region.hpp"
#include "support/bytes.hpp"
#include "support/record_io.hpp"

namespace fenwhistle_dat {
namespace {

using testing::decode_at;
using testing::DecodeCase;
using testing::encode_at;
using testing::expect_decodes;
using testing::kShortRead;
using testing::LeBytes;

/// Consecutive u32 values first, first + 1, ...
Bytes counting_u32s(std::uint32_t first, std::size_t count) {
  // With first = 1 each value equals its position in the record, so a decoded field directly shows
  // which slot it was read from.
  LeBytes b;
  for (std::size_t i = 0; i < count; ++i) b.u32(first + static_cast<std::uint32_t>(i));
  return b.take();
}

TEST(TerrainTex, EachMaximumPrecedesItsMinimum) {
  // Bright shows the order: the maximum is read from slot 3 and the minimum from slot 4. Ten u32
  // fields make the 40 bytes consumed.
  const auto decoded = decode_at<TerrainTex>(counting_u32s(1, 10));
  ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
  const TerrainTex& t = *decoded.value;
  EXPECT_EQ(t.texture_id, 1U);
  EXPECT_EQ(t.tex_tiling, 2U);
  EXPECT_EQ(t.max_vert_bright, 3U);
  EXPECT_EQ(t.min_vert_bright, 4U);
  EXPECT_EQ(t.max_vert_saturate, 5U);
  EXPECT_EQ(t.min_vert_saturate, 6U);
  EXPECT_EQ(t.max_vert_hue, 7U);
  EXPECT_EQ(t.min_vert_hue, 8U);
  EXPECT_EQ(t.detail_tex_tiling, 9U);
  EXPECT_EQ(t.detail_texture_id, 10U);
  EXPECT_EQ(decoded.consumed, 40U);
  EXPECT_EQ(encode_at(t), counting_u32s(1, 10));
}

TEST(TMTerrainDesc, TerrainTypeComesFirst) {
  // The type takes slot 1 and moves every TerrainTex field up by one, so texture_id is 2 and the
  // last field 11; 11 fields of 4 bytes are 44.
  const auto decoded = decode_at<TMTerrainDesc>(counting_u32s(1, 11));
  ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
  EXPECT_EQ(decoded.value->terrain_type, 1U);
  EXPECT_EQ(decoded.value->terrain_tex.texture_id, 2U);
  EXPECT_EQ(decoded.value->terrain_tex.max_vert_bright, 4U);
  EXPECT_EQ(decoded.value->terrain_tex.min_vert_bright, 5U);
  EXPECT_EQ(decoded.value->terrain_tex.detail_texture_id, 11U);
  EXPECT_EQ(decoded.consumed, 44U);
}

TEST(TexMerge, FourArraysInTheOrderCornerSideRoadTerrain) {
  // These are the values a TerrainTex gets from counting_u32s(1, 11), whose leading 1 goes to
  // terrain_type.
  const TerrainTex tex{2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::vector<DecodeCase<TexMerge>> cases;
  // One leading value and four counts of 4 bytes each make the 20 bytes.
  cases.push_back({"all counts 0 take 20 bytes", LeBytes().u32(512).u32(0).u32(0).u32(0).u32(0).take(),
                   TexMerge{512, {}, {}, {}, {}}});
  cases.push_back({"counts 1,0,0,0: the element is a corner map",
                   LeBytes().u32(0).u32(1).u32(8).u32(0x05000001).u32(0).u32(0).u32(0).take(),
                   TexMerge{0, {{8, 0x05000001}}, {}, {}, {}}});
  cases.push_back({"counts 0,1,0,0: a side map",
                   LeBytes().u32(0).u32(0).u32(1).u32(9).u32(0x05000002).u32(0).u32(0).take(),
                   TexMerge{0, {}, {{9, 0x05000002}}, {}, {}}});
  cases.push_back({"counts 0,0,1,0: a road map",
                   LeBytes().u32(0).u32(0).u32(0).u32(1).u32(3).u32(0x05000003).u32(0).take(),
                   TexMerge{0, {}, {}, {{3, 0x05000003}}, {}}});
  {
    LeBytes b;
    // Each terrain description takes 44 bytes, against 8 for an element of the other three arrays.
    b.u32(256).u32(0).u32(0).u32(0).u32(2).raw(counting_u32s(1, 11)).raw(counting_u32s(1, 11));
    cases.push_back({"counts 0,0,0,2: terrain descriptions, 20 + 88 bytes", b.take(),
                     TexMerge{256, {}, {}, {}, {{1, tex}, {1, tex}}}});
  }
  {
    LeBytes b;
    // Each count stands directly before its own elements: 2 and two pairs, 1 and a pair, 1 and a
    // pair, then 1 and the terrain description. Counts gathered at the front would be read as
    // different data.
    b.u32(1).u32(2).u32(10).u32(11).u32(12).u32(13).u32(1).u32(20).u32(21).u32(1).u32(30).u32(31).u32(1);
    b.raw(counting_u32s(1, 11));
    cases.push_back({"all four filled", b.take(),
                     TexMerge{1, {{10, 11}, {12, 13}}, {{20, 21}}, {{30, 31}}, {{1, tex}}}});
  }
  for (DecodeCase<TexMerge>& c : cases) c.canonical = true;
  expect_decodes(cases);
}

TEST(TerrainType, ColorFollowsTheNameFillCountedFromTheBuffer) {
  // The name's bytes, fill (0xCD, skipped unread) up to the colour at `color_offset` from the
  // TerrainType's first byte, then the colour and two scene types.
  const auto row = [](const char* name, std::size_t prefix, const Bytes& name_bytes, std::size_t color_offset,
                      const char* expected_name) {
    LeBytes b;
    // The stored length counts every name byte, including trailing zeros that the decoded name
    // loses.
    b.u16(static_cast<std::uint16_t>(name_bytes.size())).raw(name_bytes);
    while (b.size() < color_offset) b.u8(0xCD);
    b.u32(0xFF336699).u32(2).u32(7).u32(3);
    return DecodeCase<TerrainType>{
        .name = name, .bytes = b.take(), .expected = TerrainType{expected_name, 0xFF336699, {7, 3}}, .prefix = prefix};
  };
  // The fill ends at a multiple of 4 counted from the buffer's start. "Marsh" needs 2 + 5 = 7
  // bytes, so the colour is at 8. "Ic" needs 4: with 1 byte in front it ends at 5, the colour is
  // at 8 in the buffer and therefore at 7 from the record. "Mud" with three zeros fills 8 bytes
  // exactly; counting only its 3 letters would also give 8, but skip just 3 bytes after them.
  expect_decodes(std::vector<DecodeCase<TerrainType>>{
      row("5 text bytes from a boundary", 0, testing::bytes_of("Marsh"), 8, "Marsh"),
      row("6 text bytes from a boundary", 0, testing::bytes_of("Meadow"), 8, "Meadow"),
      row("2 text bytes from a boundary", 0, testing::bytes_of("Ic"), 4, "Ic"),
      row("2 text bytes, 1 past a boundary", 1, testing::bytes_of("Ic"), 7, "Ic"),
      row("2 text bytes, 2 past a boundary", 2, testing::bytes_of("Ic"), 6, "Ic"),
      row("2 text bytes, 3 past a boundary", 3, testing::bytes_of("Ic"), 5, "Ic"),
      row("trailing zeros dropped, still counted for the fill", 0, testing::bytes({'M', 'u', 'd', 0, 0, 0}), 8, "Mud"),
      row("windows-1252 byte", 0, testing::bytes({'C', 'a', 'f', 0xE9}), 8, "Café"),
  });
}

TEST(LandSurf, TexMergeFollowsWhateverSurfTypeHolds) {
  for (const std::uint32_t surf_type : {0U, 1U, 0xFFFFFFFFU}) {
    // The leading :: is needed because inside this namespace plain `testing` means the project's
    // own helpers, not GoogleTest.
    SCOPED_TRACE(::testing::Message() << "surf_type " << surf_type);
    const Bytes bytes = LeBytes().u32(surf_type).u32(64).u32(0).u32(0).u32(0).u32(0).take();
    const auto decoded = decode_at<LandSurf>(bytes);
    ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
    // The extra parentheses keep the preprocessor from splitting the macro's argument at the
    // commas inside the braces.
    EXPECT_EQ(*decoded.value, (LandSurf{surf_type, TexMerge{64, {}, {}, {}, {}}}));
    EXPECT_EQ(decoded.consumed, 24U);
  }
}

TEST(TerrainDesc, TerrainTypesThenTheLandSurface) {
  {
    SCOPED_TRACE("zero terrain types still decode the land surface");
    // The count of 0 takes 4 bytes, surf_type 4 and the empty TexMerge 20, 28 in all.
    const Bytes bytes = LeBytes().u32(0).u32(1).u32(2).u32(0).u32(0).u32(0).u32(0).take();
    const auto decoded = decode_at<TerrainDesc>(bytes);
    ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
    EXPECT_EQ(*decoded.value, (TerrainDesc{{}, LandSurf{1, TexMerge{2, {}, {}, {}, {}}}}));
    EXPECT_EQ(decoded.consumed, 28U);
  }
  {
    SCOPED_TRACE("two terrain types, one entry");
    LeBytes b;
    // "Sand" starts at offset 4 and its text ends at 10, so 2 fill bytes lead to the colour at 12.
    // The record ends at 20, where "Mud" starts; its text ends at 25 and needs 3 fill bytes to
    // reach 28.
    b.u32(2).u16(4).raw({'S', 'a', 'n', 'd'}).zeros(2).u32(0xFFEEDD00).u32(0);
    b.u16(3).raw({'M', 'u', 'd'}).zeros(3).u32(0xFF000000).u32(1).u32(9);
    b.u32(1).u32(2).u32(0).u32(0).u32(0).u32(1).raw(counting_u32s(20, 11));
    const TerrainDesc expected{{{"Sand", 0xFFEEDD00, {}}, {"Mud", 0xFF000000, {9}}},
                               LandSurf{1, TexMerge{2, {}, {}, {}, {{20, {21, 22, 23, 24, 25, 26, 27, 28, 29, 30}}}}}};
    const auto decoded = decode_at<TerrainDesc>(b.get());
    ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
    EXPECT_EQ(*decoded.value, expected);
    EXPECT_EQ(decoded.consumed, b.size());
    // Encoding has to give back the same bytes, so the fill is written as zeros.
    EXPECT_EQ(encode_at(expected), b.get());
  }
}

TEST(TerrainFailures, EndOfDataGivesNoPartialRecord) {
  std::vector<DecodeCase<TerrainDesc>> cases;
  {
    LeBytes b;
    b.u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(2).raw(counting_u32s(1, 11)).raw(counting_u32s(1, 11));
    Bytes bytes = b.take();
    bytes.erase(bytes.end() - 2, bytes.end());  // inside the last detail_texture_id
    cases.push_back({"ends inside the last detail_texture_id", std::move(bytes), kShortRead});
  }
  // A count is taken from the data and may be absurd. The 80 bytes hold one whole entry and part
  // of a second, so decoding must stop with a short read; setting aside room for 0xFFFFFFFF
  // entries of 44 bytes first would ask for about 189 GB.
  cases.push_back({"terrain_desc count 0xFFFFFFFF",
                   LeBytes().u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0xFFFFFFFF).raw(counting_u32s(1, 20)).take(),
                   kShortRead});
  // One complete terrain type with an empty name fits in the data, so the failure comes at the
  // second one.
  cases.push_back(
      {"terrain type count 0xFFFFFFFF", LeBytes().u32(0xFFFFFFFF).u16(0).zeros(2).u32(0).u32(0).take(), kShortRead});
  cases.push_back({"scene type count 0xFFFFFFFF",
                   LeBytes().u32(1).u16(0).zeros(2).u32(0).u32(0xFFFFFFFF).u32(1).take(), kShortRead});
  cases.push_back({"corner map count 0xFFFFFFFF",
                   LeBytes().u32(0).u32(0).u32(0).u32(0xFFFFFFFF).u32(1).u32(2).take(), kShortRead});
  cases.push_back(
      {"road map count 0xFFFFFFFF", LeBytes().u32(0).u32(0).u32(0).u32(0).u32(0).u32(0xFFFFFFFF).take(), kShortRead});
  // The name claims 40 bytes where 4 are left; it must fail instead of returning "Snow".
  cases.push_back(
      {"terrain name longer than the data", LeBytes().u32(1).u16(40).raw({'S', 'n', 'o', 'w'}).take(), kShortRead});
  cases.push_back({"the land surface missing", LeBytes().u32(0).take(), kShortRead});
  cases.push_back({"the TexMerge missing after surf_type", LeBytes().u32(0).u32(1).take(), kShortRead});
  expect_decodes(cases);
}

TerrainDesc varied_terrain() {
  TerrainDesc t;
  // The names differ in length and so in fill, one is empty, and Ñ is a single byte in
  // windows-1252. The scene lists hold two, none and one value.
  t.terrain_types = {{"Barren Rock", 0xFF808080, {1, 2}}, {"", 0, {}}, {"Ñorth Snow", 0xFFFFFFFF, {0xFFFFFFFF}}};
  t.land_surfaces.surf_type = 1;
  // The last entry has a bright maximum of 10 below its minimum of 200, which packing must keep as
  // it stands.
  t.land_surfaces.tex_merge = {512,
                               {{8, 0x05000001}, {9, 0x05000002}},
                               {{1, 0x05000003}},
                               {{2, 0x05000004}},
                               {{0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, {31, {0, 0, 10, 200, 0, 0, 123456, 0, 0, 0}}}};
  return t;
}

TEST(TerrainRoundTrip, PackThenUnpackAtEveryStartOffset) {
  // The fill depends on the start offset modulo 4, so offsets 0 to 3 cover every case. "Café"
  // takes 2 + 4 = 6 bytes and gets 2, 1, 0 and 3 fill bytes in turn.
  for (std::size_t position = 0; position < 4; ++position) {
    testing::expect_round_trip(varied_terrain(), position);
    testing::expect_round_trip(TerrainDesc{}, position);
    testing::expect_round_trip(TerrainType{"Café", 1, {2}}, position);
  }
}

}  // namespace
}  // namespace fenwhistle_dat
