// The Region record: its head, LandDefs, the optional parts that parts_mask selects in the stream
// order sky, sound, scene, then terrain, then misc; truncation anywhere; trailing bytes; pack.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "support/bytes.hpp"
#include "support/record_io.hpp"
#include "support/region_samples.hpp"
#include "support/temp_dir.hpp"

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
using testing::SampleShape;

// ---- A hand-built record whose parts are easy to tell apart ----

void land_defs_bytes(LeBytes& b) {
  // Eight 4-byte fields and 256 heights make 32 + 1024 = 1056 bytes, a size many offsets below
  // rely on. The values must stay the same as in expected_land_defs(). As a u32, -3 is 0xFFFFFFFD,
  // so the first byte is 0xFD.
  b.u32(static_cast<std::uint32_t>(-3)).u32(255).u32(f32_bits(24.0F)).u32(192).u32(1);
  b.u32(f32_bits(200.0F)).u32(f32_bits(1000.0F)).u32(f32_bits(5.0F));
  for (int i = 0; i < 256; ++i) b.u32(f32_bits(static_cast<float>(i) * 2.0F));
}

LandDefs expected_land_defs() {
  LandDefs d{-3, 255, 24.0F, 192, 1, 200.0F, 1000.0F, 5.0F, {}};
  for (int i = 0; i < 256; ++i) d.land_height_table.push_back(static_cast<float>(i) * 2.0F);
  return d;
}

// These constants are the decoded side of what region_bytes() writes; change both together. Their
// encoded sizes are 20 bytes for the sky, 12 for the sound, 16 for the scene and 24 for misc, the
// figures added up in the layout rows.
const SkyDesc kSky{2.0, 3.0, {}};
const SoundDesc kSound{{AmbientSTBDesc{0x77, {}}}};
const SceneDesc kScene{{SceneType{-1, {0x12000001}}}};
const RegionMisc kMisc{1, 2, 3, 4, 5, 6};
// The words 20 to 30 all differ, so two swapped fields would show up in the comparison.
const TerrainDesc kTerrain{{}, LandSurf{1, TexMerge{2, {}, {}, {}, {{20, {21, 22, 23, 24, 25, 26, 27, 28, 29, 30}}}}}};

/// The bytes of a Region with the given mask, each selected part in stream order.
Bytes region_bytes(std::uint32_t mask) {
  LeBytes b;
  // Three words, so the name starts at offset 12.
  b.u32(0x13000042).u32(3).u32(2);
  b.u16(3).raw({'A', 'b', 'c'}).zeros(3);  // the name starts at 12 and ends at 20
  land_defs_bytes(b);
  // 36 bytes: a double and three words make 20, a zero 16-bit length with its two fill bytes makes
  // 24, and three more words follow.
  b.u64(f64_bits(0.0)).u32(0).u32(0).u32(0).u16(0).zeros(2).u32(0).u32(0).u32(0);  // empty GameTime
  // At offset 12 + 8 + 1056 + 36 = 1112; the optional parts or the terrain start at 1116.
  b.u32(mask);
  // The stream order is not the order of the bits: the sky has 0x10 yet comes before the sound
  // with 0x01 and the scene with 0x02. Reordering these lines by bit value would build a different
  // format.
  if (mask & Region::kSkyBit) b.u64(f64_bits(2.0)).u64(f64_bits(3.0)).u32(0);
  if (mask & Region::kSoundBit) b.u32(1).u32(0x77).u32(0);
  if (mask & Region::kSceneBit) b.u32(1).u32(0xFFFFFFFF).u32(1).u32(0x12000001);
  // The terrain has no bit and is written for any mask. These seven words end with the count of
  // the one element that follows, 11 words long: 28 + 44 = 72 bytes.
  b.u32(0).u32(1).u32(2).u32(0).u32(0).u32(0).u32(1);
  for (std::uint32_t v = 20; v <= 30; ++v) b.u32(v);
  if (mask & Region::kMiscBit) b.u32(1).u32(2).u32(3).u32(4).u32(5).u32(6);
  return b.take();
}

// Parts that the mask leaves out stay unset, and the mask is kept whole, including bits that
// select nothing. The game time is not assigned because its default matches the empty one in
// region_bytes().
Region expected_region(std::uint32_t mask) {
  Region r;
  r.id = 0x13000042;
  r.region_number = 3;
  r.version = 2;
  r.region_name = "Abc";
  r.land_defs = expected_land_defs();
  r.parts_mask = mask;
  if (mask & Region::kSkyBit) r.sky_info = kSky;
  if (mask & Region::kSoundBit) r.sound_info = kSound;
  if (mask & Region::kSceneBit) r.scene_info = kScene;
  r.terrain_info = kTerrain;
  if (mask & Region::kMiscBit) r.region_misc = kMisc;
  return r;
}

TEST(RegionLayout, PartsMaskSelectsThePartsInStreamOrder) {
  // 12 bytes of numbers, 8 of name, 1056 of LandDefs, 36 of GameTime, the mask, 72 of terrain.
  constexpr std::size_t kFixed = 12 + 8 + 1056 + 36 + 4 + 72;
  // optional_bytes: the bytes of the optional parts present.
  const auto row = [](const char* name, std::uint32_t mask, std::size_t optional_bytes) {
    Bytes bytes = region_bytes(mask);
    // Checks the hand-built bytes themselves before they are used as input. The fixed share is
    // 1188 bytes; mask 0x213 adds 72, giving 1260.
    EXPECT_EQ(bytes.size(), kFixed + optional_bytes) << name;
    return DecodeCase<Region>{
        .name = name, .bytes = std::move(bytes), .expected = expected_region(mask), .canonical = true};
  };
  // Besides single parts, the rows cover pairs and triples whose order could be mixed up, and
  // masks with bits that control nothing. 0xFFFFFFFF selects the same parts as 0x213 but must come
  // back as 0xFFFFFFFF.
  expect_decodes(std::vector<DecodeCase<Region>>{
      row("0: no optional part", 0, 0),
      row("0x213: sky, sound, scene, terrain, misc", 0x213, 20 + 12 + 16 + 24),
      row("0x200: terrain directly followed by misc", 0x200, 24),
      row("0x0C: no controlling bit, like 0", 0x0C, 0),
      row("0x80000000: no controlling bit, like 0", 0x80000000, 0),
      row("0x10: sky alone", 0x10, 20),
      row("0x01: sound alone", 0x01, 12),
      row("0x02: scene alone", 0x02, 16),
      row("0x13: sky before sound before scene", 0x13, 20 + 12 + 16),
      row("0x03: sound before scene", 0x03, 12 + 16),
      row("0xFFFFFFFF: every part, every bit kept", 0xFFFFFFFF, 20 + 12 + 16 + 24),
  });
}

TEST(RegionLayout, NameOfThreeCharactersPutsLandDefsAtOffset20) {
  const Bytes bytes = region_bytes(0);
  // The length and text end at 12 + 2 + 3 = 17, and the fill takes them to 20. Without the fill
  // LandDefs would be read three bytes too early and every later field would be shifted.
  EXPECT_EQ(std::to_integer<int>(bytes[20]), 0xFD) << "num_block_length -3 starts at offset 20";
  const auto decoded = decode_at<Region>(bytes);
  ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
  EXPECT_EQ(decoded.value->region_name, "Abc");
  EXPECT_EQ(decoded.value->land_defs.num_block_length, -3);
}

TEST(RegionLayout, TrailingBytesAreIgnored) {
  for (const std::uint32_t mask : {0x0U, 0x213U}) {
    SCOPED_TRACE(::testing::Message() << "mask " << mask);
    Bytes bytes = region_bytes(mask);
    const std::size_t record_size = bytes.size();
    // Five bytes, so the buffer no longer ends on a multiple of four. `consumed` must still equal
    // the record's own size, 1188 or 1260.
    bytes.insert(bytes.end(), {std::byte{0xFF}, std::byte{0xFF}, std::byte{0x01}, std::byte{0x02}, std::byte{0x03}});
    const auto decoded = decode_at<Region>(bytes);
    ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
    EXPECT_EQ(*decoded.value, expected_region(mask));
    EXPECT_EQ(decoded.consumed, record_size);
  }
}

TEST(RegionFromBytes, DecodesAFilesContentWithoutACursorOfTheCallers) {
  const Bytes bytes = region_bytes(0x213);
  const auto decoded = Region::unpack(std::span<const std::byte>(bytes));
  ASSERT_TRUE(decoded.has_value()) << testing::describe(decoded);
  EXPECT_EQ(*decoded, expected_region(0x213));
  // A buffer that dies at the end of the statement is only read during the call.
  const auto from_temporary = Region::unpack(Bytes(bytes));
  ASSERT_TRUE(from_temporary.has_value());
  // Compared after the temporary buffer is gone, so the Region has to own its text and arrays and
  // not point into the input.
  EXPECT_EQ(*from_temporary, *decoded);
  // LandDefs starts at 20, so 30 bytes stop in the middle of its third field.
  const auto short_one = Region::unpack(std::span<const std::byte>(bytes).first(30));
  EXPECT_FALSE(short_one.has_value());

  // A cursor cannot be built over a temporary buffer; over one that outlives it, it can.
  static_assert(!std::is_constructible_v<Cursor, Bytes&&>);
  // Needs its own check: rejecting `Bytes&&` alone would not catch a const temporary, which could
  // still bind to a constructor taking `const Bytes&`.
  static_assert(!std::is_constructible_v<Cursor, const Bytes&&>);
  static_assert(!std::is_constructible_v<Cursor, std::vector<std::byte>&&>);
  static_assert(std::is_constructible_v<Cursor, Bytes&>);
  static_assert(std::is_constructible_v<Cursor, const Bytes&>);
  static_assert(std::is_constructible_v<Cursor, std::span<const std::byte>>);
}

TEST(RegionFromBytes, GetRegionFetchesAndDecodesOrSaysWhichFailed) {
  testing::TempDir dir;
  const Region region = testing::make_sample_region(5, SampleShape::Full);
  // Two entries: one holds a packed Region, the other ten zero bytes, which cover two of the three
  // leading numbers and half of the third. The lookup finds both, but only the first decodes.
  const std::vector<ArchiveFile> files = {{0x13000001, pack_region(region), true, {}},
                                          {0x13000002, Bytes(10, std::byte{0}), false, {}}};
  ASSERT_TRUE(write_archive(dir / "r.dat", files).has_value());
  auto db = DatDatabase::open(dir / "r.dat");
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(get_region(*db, 0x13000001), region);
  const auto undecodable = get_region(*db, 0x13000002);
  ASSERT_FALSE(undecodable.has_value());
  EXPECT_TRUE(undecodable.error().is<dat_error::BinRead>());
  // Given the archive's name, the message starts by calling that archive damaged; without it, the
  // text ends by naming the file inside. Both come from the same BinRead error.
  EXPECT_EQ(error_message(undecodable.error(), "r.dat"),
            "\"r.dat\" is damaged: " + error_message(undecodable.error().get_if<dat_error::BinRead>()->error))
      << "a Region that does not decode is damage in the archive, not a file that is no archive";
  EXPECT_TRUE(error_message(undecodable.error()).ends_with(", in Region file 0x13000002"))
      << error_message(undecodable.error());
  // An id that is not in the archive gives NotFound with that id, so callers can tell a missing
  // Region from one that doesn't decode.
  EXPECT_EQ(get_region(*db, 0x13000003), std::unexpected(DatError(dat_error::NotFound{0x13000003})));
}

TEST(LandDefs, Always1056BytesAnd256Heights) {
  LeBytes b;
  land_defs_bytes(b);
  b.u32(0xAAAAAAAA);  // not part of the record
  const auto decoded = decode_at<LandDefs>(b.get());
  ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
  EXPECT_EQ(*decoded.value, expected_land_defs());
  EXPECT_EQ(decoded.value->land_height_table.size(), LandDefs::kHeightTableSize);
  // The extra word stays unread: the heights have no count in the stream, and the reader stops
  // after exactly 256.
  EXPECT_EQ(decoded.consumed, 1056U);

  // 1055 zero bytes hold every field but the last byte of the last height.
  const Bytes short_table = LeBytes().zeros(1055).take();
  EXPECT_TRUE(failed_short(decode_at<LandDefs>(short_table).value)) << "one byte short of the last height";
}

TEST(LandDefs, PackWritesExactly256Heights) {
  struct Case {
    const char* name;
    std::size_t held;
  };
  const Case cases[] = {{"none held: 256 zeros", 0}, {"three held, padded with zeros", 3}, {"300 held, the first 256 written", 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LandDefs defs;
    // Heights start at 1, so a held value can't be mistaken for the zeros used as padding.
    for (std::size_t i = 0; i < c.held; ++i) defs.land_height_table.push_back(static_cast<float>(i + 1));
    const Bytes packed = encode_at(defs);
    ASSERT_EQ(packed.size(), 1056U);
    const auto decoded = decode_at<LandDefs>(packed);
    ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
    for (std::size_t i = 0; i < LandDefs::kHeightTableSize; ++i) {
      // With 3 held the result is 1, 2, 3 and then 253 zeros; with 300 held it ends at 256 and the
      // last 44 are lost. The record has no room for a count, so writing more or fewer would shift
      // whatever follows it.
      const float expected = i < c.held ? static_cast<float>(i + 1) : 0.0F;
      ASSERT_EQ(decoded.value->land_height_table[i], expected) << "height " << i;
    }
  }
}

TEST(LandDefs, NanAndInfinityHeightsKeepTheirBits) {
  LeBytes b;
  b.u32(0).u32(0).u32(0x7FC0'0001U).u32(0).u32(0).u32(0xFF80'0000U).u32(0).u32(0);
  // Even heights are signalling NaNs with the index in their low bits, so each one differs; odd
  // heights are positive infinity.
  for (int i = 0; i < 256; ++i) b.u32(i % 2 == 0 ? 0x7FA0'0000U + static_cast<std::uint32_t>(i) : 0x7F80'0000U);
  const auto decoded = decode_at<LandDefs>(b.get());
  ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
  EXPECT_EQ(f32_bits(decoded.value->square_length), 0x7FC0'0001U);
  EXPECT_EQ(f32_bits(decoded.value->max_obj_height), 0xFF80'0000U);
  EXPECT_EQ(f32_bits(decoded.value->land_height_table[2]), 0x7FA0'0002U);
  // Comparing bytes covers all 256 heights. Comparing the structs would not work, since a NaN is
  // unequal even to itself.
  EXPECT_EQ(encode_at(*decoded.value), b.get());
}

TEST(RegionMisc, SixNumbersInLayoutOrder) {
  const auto decoded = decode_at<RegionMisc>(LeBytes().u32(1).u32(2).u32(3).u32(4).u32(5).u32(6).take());
  ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
  EXPECT_EQ(*decoded.value, kMisc);
  EXPECT_EQ(decoded.consumed, 24U);
}

TEST(RegionFailures, TruncationAtEveryByteFails) {
  // Records ending in RegionMisc (Full) and in the terrain description (ControlFreeBits, Bare).
  for (const SampleShape shape : {SampleShape::Full, SampleShape::ControlFreeBits, SampleShape::Bare}) {
    SCOPED_TRACE(testing::shape_name(shape));
    const Bytes full = pack_region(testing::make_sample_region(11, shape));
    // Without this, a sample that never decodes would let every shorter prefix fail for the wrong
    // reason.
    ASSERT_TRUE(decode_at<Region>(full).value.has_value());
    // `n` runs from the empty input to one byte short. Trailing fill counts as part of the record,
    // so any cut has to fail somewhere, whichever field it lands in.
    for (std::size_t n = 0; n < full.size(); ++n) {
      const auto decoded = decode_at<Region>(std::span(full).first(n));
      ASSERT_TRUE(failed_short(decoded.value)) << "first " << n << " of " << full.size() << " bytes";
    }
  }
}

/// Two rows for the first `data_size` bytes of `value` (its fields, without any trailing fill)
/// placed `prefix` bytes into a buffer, once as they are and once one byte short. Whole: the same
/// value, the cursor past the record and its alignment (`consumed`). One short: the short-read
/// error, the cursor on the first byte of the field that ran short (`short_stop`).
template <class T>
void add_exact_fit_and_one_short(std::vector<DecodeCase<T>>& cases, const std::string& name, const T& value,
                                 std::size_t prefix, std::size_t data_size, std::uint64_t consumed,
                                 std::uint64_t short_stop) {
  Bytes bytes = encode_at(value, prefix);
  // The resize below must only shorten, cutting off the trailing fill. If the encoding were too
  // short, it would add zeros and hide the fault.
  ASSERT_GE(bytes.size(), data_size);
  bytes.resize(data_size, std::byte{0});
  // Copied before `bytes` is moved into the first row; the order of these statements matters.
  Bytes cut(bytes.begin(), bytes.end() - 1);
  cases.push_back(
      {.name = name + ", whole", .bytes = std::move(bytes), .expected = value, .consumed = consumed, .prefix = prefix});
  // A short field is rewound to its first byte, so for a record ending in a 4-byte field the
  // cursor stops at `data_size` - 4.
  cases.push_back({.name = name + ", one byte short",
                   .bytes = std::move(cut),
                   .expected = kShortRead,
                   .consumed = short_stop,
                   .prefix = prefix});
}

TEST(RegionFailures, FixedSizeRecordsAndArraysThatExactlyFitOrFallOneByteShort) {
  // The record ends where the buffer ends, or one byte later: the fixed-size fields and the counted
  // arrays of them are read whole in the first case and stop at the field that runs short in the second.
  std::vector<DecodeCase<RegionMisc>> misc;
  add_exact_fit_and_one_short(misc, "RegionMisc, 24 bytes", kMisc, 0, 24, 24, 20);
  expect_decodes(misc);

  const SkyObject sky_object{1.0F, 2.0F, 3.0F, 4.0F, 5.0F, 6.0F, 7, 8, 9};
  std::vector<DecodeCase<SkyObject>> sky;
  add_exact_fit_and_one_short(sky, "SkyObject on a boundary, 36 bytes", sky_object, 0, 36, 36, 32);
  // The alignment after the fields moves the cursor past the end of the data.
  add_exact_fit_and_one_short(sky, "SkyObject 1 byte past a boundary", sky_object, 1, 36, 39, 32);
  // `consumed` counts from the prefix. The fields end at 3 + 36 = 39 and the alignment moves to
  // 40, which is 37 from the start of the record; with a prefix of 1 they end at 37 and the same
  // step gives 39.
  add_exact_fit_and_one_short(sky, "SkyObject 3 bytes past a boundary", sky_object, 3, 36, 37, 32);
  expect_decodes(sky);

  const AmbientSTBDesc stb{0x77, {{1, 0.5F, 0.25F, 2.0F, 3.0F}, {2, 1.5F, 1.25F, 4.0F, 5.0F}}};
  std::vector<DecodeCase<AmbientSTBDesc>> sounds;
  // Two words, then two sounds of 20 bytes: 48. The last field of the second sound starts at 44.
  add_exact_fit_and_one_short(sounds, "AmbientSTBDesc, two 20-byte sounds", stb, 0, 48, 48, 44);
  expect_decodes(sounds);

  std::vector<DecodeCase<SceneType>> scenes;
  add_exact_fit_and_one_short(scenes, "SceneType, three scene ids", SceneType{-1, {0x12000001, 0x12000002, 0x12000003}},
                              0, 20, 20, 16);
  // With no ids the record ends in its count, so the cut hits the count itself and the cursor
  // stops at 4.
  add_exact_fit_and_one_short(scenes, "SceneType, no scene ids", SceneType{-1, {}}, 0, 8, 8, 4);
  expect_decodes(scenes);

  std::vector<DecodeCase<LandDefs>> land;
  add_exact_fit_and_one_short(land, "LandDefs, 256 heights", expected_land_defs(), 0, 1056, 1056, 1052);
  // Ends at 1058, which is not a multiple of four, yet `consumed` stays 1056: LandDefs has no
  // alignment after it, unlike SkyObject.
  add_exact_fit_and_one_short(land, "LandDefs 2 bytes past a boundary", expected_land_defs(), 2, 1056, 1056, 1052);
  expect_decodes(land);
}

TEST(RegionFailures, AnnouncedPartMissingOrHugeCountFails) {
  std::vector<DecodeCase<Region>> cases;
  {
    Bytes bytes = region_bytes(0x200);
    bytes.erase(bytes.end() - 24, bytes.end());  // mask announces misc, the data ends after the terrain
    cases.push_back({"misc announced, absent", std::move(bytes), kShortRead});
  }
  {
    Bytes bytes = region_bytes(0);
    // The mask's lowest byte comes first, so setting this one byte to 0x10 makes the mask 0x10.
    // The sky then takes 20 of the terrain's 72 bytes, and the terrain is read from its sixth word
    // on, where 21 lands in the place of a count with only nine words left.
    const std::size_t mask_at = 12 + 8 + 1056 + 36;
    bytes[mask_at] = std::byte{0x10};  // sky announced: the terrain bytes are read as a sky, then run out
    cases.push_back({"sky announced over the terrain", std::move(bytes), kShortRead});
  }
  {
    Bytes bytes = region_bytes(0);
    // The single element fills the last 44 bytes, and its count is the word before it.
    const std::size_t terrain_desc_count_at = bytes.size() - 44 - 4;
    for (std::size_t i = 0; i < 4; ++i) bytes[terrain_desc_count_at + i] = std::byte{0xFF};
    cases.push_back({"terrain_desc count 0xFFFFFFFF", std::move(bytes), kShortRead});
  }
  {
    Bytes bytes = region_bytes(0);
    // GameTime starts at 1076 and its first 24 bytes come before this count, which puts it at
    // 1100.
    const std::size_t times_count_at = 12 + 8 + 1056 + 24;
    for (std::size_t i = 0; i < 4; ++i) bytes[times_count_at + i] = std::byte{0xFF};
    cases.push_back({"times_of_day count 0xFFFFFFFF", std::move(bytes), kShortRead});
  }
  {
    Bytes bytes = region_bytes(0);
    bytes[12] = std::byte{0xFF};
    // The bytes 41 62 63 00 become the length 0x00636241, over six million, in a record of 1188
    // bytes.
    bytes[13] = std::byte{0xFF};  // 0xFFFF announces a long length: the next 4 bytes, "Abc" and a fill byte
    cases.push_back({"name length 0xFFFF then a huge long length", std::move(bytes), kShortRead});
  }
  expect_decodes(cases);
}

TEST(RegionPack, MaskGovernsWhatIsWritten) {
  {
    SCOPED_TRACE("bits set, parts absent: written in their empty forms");
    Region r = expected_region(0);
    // Set after the parts were left out, so mask and parts disagree. The mask wins: a reader will
    // look for each announced part, and leaving one out would make it read the next part's bytes
    // instead.
    r.parts_mask = 0x213;
    const auto decoded = decode_at<Region>(pack_region(r));
    ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
    EXPECT_EQ(decoded.value->sky_info, SkyDesc{});
    EXPECT_EQ(decoded.value->sound_info, SoundDesc{});
    EXPECT_EQ(decoded.value->scene_info, SceneDesc{});
    EXPECT_EQ(decoded.value->region_misc, RegionMisc{});
    EXPECT_EQ(decoded.value->terrain_info, kTerrain);
  }
  {
    SCOPED_TRACE("parts present, bits clear: not written");
    Region r = expected_region(0x213);
    // The other way round: all parts are held but neither 0x04 nor 0x08 selects one. The output
    // equals a record that never had them, so clearing a bit drops its part on packing.
    r.parts_mask = 0x0C;
    EXPECT_EQ(pack_region(r), region_bytes(0x0C));
  }
}

TEST(RegionPack, PackRegionStartsAtPositionZero) {
  const Region r = testing::make_sample_region(5, SampleShape::Full);
  EXPECT_EQ(pack_region(r), encode_at(r, 0));
  EXPECT_NE(pack_region(r), encode_at(r, 1)) << "the fill depends on where the record starts";
}

TEST(RegionRoundTrip, EveryShapeAndSeedAtEveryStartOffset) {
  for (const SampleShape shape : testing::kAllSampleShapes) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(::testing::Message() << testing::shape_name(shape) << " seed " << seed);
      const Region r = testing::make_sample_region(seed, shape);
      // Offsets 0 to 3 cover every remainder modulo four, and with it each amount of fill a string
      // or an aligned record can need.
      for (std::size_t position = 0; position < 4; ++position) testing::expect_round_trip(r, position);
    }
  }
}

TEST(RegionRoundTrip, SamplesCarryWhatTheirShapeSays) {
  const Region full = testing::make_sample_region(3, SampleShape::Full);
  EXPECT_EQ(full.parts_mask, 0x213U);
  EXPECT_TRUE(full.sky_info && full.sound_info && full.scene_info && full.region_misc);
  EXPECT_FALSE(full.terrain_info.land_surfaces.tex_merge.terrain_desc.empty());
  const Region bare = testing::make_sample_region(3, SampleShape::Bare);
  EXPECT_EQ(bare.parts_mask, 0U);
  EXPECT_FALSE(bare.sky_info || bare.sound_info || bare.scene_info || bare.region_misc);
  // The top bit and the two bits of 0x0C, none of which selects a part.
  EXPECT_EQ(testing::make_sample_region(3, SampleShape::ControlFreeBits).parts_mask, 0x8000000CU);
  EXPECT_TRUE(testing::make_sample_region(3, SampleShape::EmptyTerrainDesc).terrain_info.land_surfaces.tex_merge.terrain_desc.empty());
  // Equal results for equal seeds let a test build the sample twice and compare, as
  // PackRegionStartsAtPositionZero does with a decoded or packed copy elsewhere.
  EXPECT_EQ(testing::make_sample_region(3, SampleShape::Full), full) << "the same seed gives the same record";
  EXPECT_NE(testing::make_sample_region(4, SampleShape::Full), full);
}

TEST(RegionRoundTrip, NanBitsSurviveAWholeRecord) {
  Bytes bytes = region_bytes(0x213);
  // sky tick_size: a signalling NaN with a payload.
  const std::size_t sky_at = 12 + 8 + 1056 + 36 + 4;
  const std::uint64_t nan = 0x7FF0'0000'0000'BEEFULL;
  // Lowest byte first: `i` = 0 writes 0xEF and `i` = 1 writes 0xBE.
  for (std::size_t i = 0; i < 8; ++i) bytes[sky_at + i] = static_cast<std::byte>((nan >> (8 * i)) & 0xFF);
  const auto decoded = decode_at<Region>(bytes);
  ASSERT_TRUE(decoded.value.has_value()) << testing::describe(decoded.value);
  EXPECT_EQ(f64_bits(decoded.value->sky_info->tick_size), nan);
  // The proof is in the bytes, because two Regions holding this NaN would compare as unequal. A
  // single set quiet bit would already change the output.
  EXPECT_EQ(pack_region(*decoded.value), bytes);
}

}  // namespace
}  // namespace fenwhistle_dat
