/*
 * Builds repeatable sample data from a seed: single Region records, and lists of archive files
 * that mix packed regions with filler. A region is assembled by helpers that share one Rng by
 * reference, so adding, dropping or reordering a draw changes the values drawn after it. The scale
 * option multiplies the base list lengths, while the number of terrain_desc entries is set
 * separately. The archive builder varies the region options in a fixed cycle, packs each result,
 * then draws the remaining files from a generator of its own.
 */
#include "fenwhistle_dat/writer/sample.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/writer/splitmix64.hpp"

namespace fenwhistle_dat {
namespace {

/// Draws of the kinds the samples need, from the project's generator.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : bits_(seed) {}

  std::uint64_t next() { return bits_.next(); }
  /// A value in [lo, hi].
  std::uint32_t between(std::uint32_t lo, std::uint32_t hi) {
    // Widening hi to 64 bits lets the full range 0 to 0xFFFFFFFF work, as its size of 2^32 would
    // wrap to 0 in 32 bits. lo must not exceed hi. For between(1, 3) the remainder is 0, 1 or 2,
    // giving 1 to 3.
    return lo + static_cast<std::uint32_t>(next() % (static_cast<std::uint64_t>(hi) - lo + 1));
  }
  /// A float in [lo, hi), never a NaN.
  float real(float lo, float hi) {
    // The shift keeps the top 24 bits, an integer that a float holds exactly, so unit is a
    // multiple of 2^-24 from 0 to just under 1.
    const float unit = static_cast<float>(next() >> 40) / static_cast<float>(1U << 24);
    return lo + (hi - lo) * unit;
  }
  /// True once in `n` draws on average.
  bool one_in(std::uint32_t n) { return next() % n == 0; }
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[next() % N];
  }

 private:
  SplitMix64 bits_;
};

// Names in UTF-8; all but the last region name have windows-1252 bytes (Ñ, €, Œ, Ÿ, é included).
constexpr std::array<std::string_view, 7> kRegionNames = {
    "Fenwhistle Vale", "Ñorth €ast Marches", "Greywater Fens", "Œstmark Ridge",
    "Saltmere Coast",  "Ÿrden Hollow",       "Dřevo Heights",
};
constexpr std::array<std::string_view, 8> kTimeNames = {
    "Deep Night", "Early Dawn", "Morning", "High Sun", "Afternoon", "Dusk", "Gloam", "Late Night",
};
constexpr std::array<std::string_view, 6> kDayNames = {"Moonday", "Windsday", "Rootsday",
                                                       "Emberday", "Tideday", "Stoneday"};
constexpr std::array<std::string_view, 4> kSeasonNames = {"Thaw", "Bloom", "Harvest", "Frost"};
constexpr std::array<std::string_view, 10> kTerrainNames = {
    "Barren Rock", "Grassland", "Pack Ice", "Lush Grass", "Marsh",
    "Mud",         "Sand",      "Snow",     "Café Path",  "Shallow Water",
};
constexpr std::array<std::string_view, 3> kSkyDayNames = {"Clear", "Overcast", "Storm"};

// A scale of 0 makes these counts 0 and leaves the lists empty. The product is 32-bit and wraps if
// the scale is huge.
std::uint32_t scaled(std::uint32_t base, std::uint32_t scale) { return base * scale; }

LandDefs sample_land_defs(Rng& rng) {
  LandDefs defs;
  defs.num_block_length = 255;
  defs.num_block_width = 255;
  defs.square_length = 24.0F;
  defs.l_block_length = 192;
  defs.vertex_per_cell = 1;
  defs.max_obj_height = 200.0F;
  defs.sky_height = 1000.0F;
  defs.road_width = rng.real(4.0F, 6.0F);
  defs.land_height_table.reserve(LandDefs::kHeightTableSize);
  // Each entry is the previous one plus 0.5 to 4, so the table starts at 0 and climbs.
  float height = 0.0F;
  for (std::size_t i = 0; i < LandDefs::kHeightTableSize; ++i) {
    defs.land_height_table.push_back(height);
    height += rng.real(0.5F, 4.0F);
  }
  return defs;
}

GameTime sample_game_time(Rng& rng, std::uint32_t scale) {
  GameTime time;
  time.zero_time_of_year = 3600.0 * rng.between(0, 360);
  time.zero_year = rng.between(1, 50);
  time.day_length = 7620.0F;
  time.days_per_year = 360;
  time.year_spec = "Y.F.";
  const std::uint32_t hours = scaled(static_cast<std::uint32_t>(kTimeNames.size()), scale);
  for (std::uint32_t i = 0; i < hours; ++i) {
    // Starts are even fractions of the day: with 8 entries they are 0, 0.125 and so on to 0.875.
    // The flag beside them is true for the first two and last two entries, here 0, 1, 6 and 7.
    // With no entries the loop never runs, so nothing is divided by zero.
    const float start = static_cast<float>(i) / static_cast<float>(hours);
    time.times_of_day.push_back({start, i < 2 || i + 2 >= hours, std::string(kTimeNames[i % kTimeNames.size()])});
  }
  for (std::uint32_t i = 0; i < scaled(static_cast<std::uint32_t>(kDayNames.size()), scale); ++i) {
    time.days_of_week.emplace_back(kDayNames[i % kDayNames.size()]);
  }
  for (std::uint32_t i = 0; i < scaled(static_cast<std::uint32_t>(kSeasonNames.size()), scale); ++i) {
    // At scale 1 the seasons start on days 0, 90, 180 and 270, quarters of the 360-day year set
    // above.
    time.seasons.push_back({i * 90, std::string(kSeasonNames[i % kSeasonNames.size()])});
  }
  return time;
}

SkyObject sample_sky_object(Rng& rng) {
  SkyObject object;
  // Begin and end come from ranges that meet at 0.5, and the angles from ranges that meet at 180,
  // so an object's begin never exceeds its end.
  object.begin_time = rng.real(0.0F, 0.5F);
  object.end_time = rng.real(0.5F, 1.0F);
  object.begin_angle = rng.real(0.0F, 180.0F);
  object.end_angle = rng.real(180.0F, 360.0F);
  object.tex_velocity_x = rng.real(-0.01F, 0.01F);
  object.tex_velocity_y = rng.real(-0.01F, 0.01F);
  object.default_gfx_object_id = 0x01000000 | rng.between(0, 0xFFFF);
  object.default_pes_object_id = rng.one_in(3) ? 0x33000000 | rng.between(0, 0xFFF) : 0;
  object.properties = rng.between(0, 7);
  return object;
}

SkyTimeOfDay sample_sky_time(Rng& rng, std::uint32_t scale) {
  SkyTimeOfDay sky;
  // Each begin is drawn on its own, so a group's sky_time entries are not sorted by it.
  sky.begin = rng.real(0.0F, 1.0F);
  sky.dir_bright = rng.real(0.0F, 1.5F);
  sky.dir_heading = rng.real(0.0F, 360.0F);
  sky.dir_pitch = rng.real(-90.0F, 90.0F);
  sky.dir_color = static_cast<std::uint32_t>(rng.next());
  sky.amb_bright = rng.real(0.0F, 1.0F);
  sky.amb_color = static_cast<std::uint32_t>(rng.next());
  sky.min_world_fog = rng.real(0.0F, 100.0F);
  sky.max_world_fog = rng.real(100.0F, 1000.0F);
  sky.world_fog_color = static_cast<std::uint32_t>(rng.next());
  sky.world_fog = rng.between(0, 2);
  const std::uint32_t replacements = rng.between(0, scaled(2, scale));
  for (std::uint32_t i = 0; i < replacements; ++i) {
    // Draws inside a braced list run left to right by the language rules, which keeps the output
    // the same across compilers. Plain function arguments have no such order, so several draws
    // should not be moved into one call.
    sky.sky_obj_replace.push_back({rng.between(0, 5), 0x01000000 | rng.between(0, 0xFFFF), rng.real(0.0F, 6.3F),
                                   rng.real(0.0F, 1.0F), rng.real(0.0F, 1.0F), rng.real(0.0F, 1.0F)});
  }
  return sky;
}

SkyDesc sample_sky(Rng& rng, std::uint32_t scale) {
  SkyDesc sky;
  sky.tick_size = 1.0 / 16;
  sky.light_tick_size = 1.0 / 8;
  // List sizes multiply through the nesting: scale 1 gives 2 groups of 4 sky times with up to 2
  // replacements each, at most 16, while scale 2 allows 4 * 8 * 4 = 128.
  for (std::uint32_t g = 0; g < scaled(2, scale); ++g) {
    DayGroup group;
    group.chance_of_occur = rng.real(0.0F, 1.0F);
    group.day_name = std::string(kSkyDayNames[g % kSkyDayNames.size()]);
    for (std::uint32_t i = 0; i < scaled(3, scale); ++i) group.sky_objects.push_back(sample_sky_object(rng));
    for (std::uint32_t i = 0; i < scaled(4, scale); ++i) group.sky_time.push_back(sample_sky_time(rng, scale));
    sky.day_groups.push_back(std::move(group));
  }
  return sky;
}

SoundDesc sample_sound(Rng& rng, std::uint32_t scale) {
  SoundDesc sound;
  for (std::uint32_t s = 0; s < scaled(3, scale); ++s) {
    AmbientSTBDesc stb{0x20000000 | rng.between(0, 0xFFF), {}};
    const std::uint32_t sounds = rng.between(0, scaled(3, scale));
    for (std::uint32_t i = 0; i < sounds; ++i) {
      stb.ambient_sounds.push_back(
          {rng.between(0, 200), rng.real(0.0F, 1.0F), rng.real(0.0F, 1.0F), rng.real(0.0F, 30.0F), rng.real(30.0F, 120.0F)});
    }
    sound.stb_descs.push_back(std::move(stb));
  }
  return sound;
}

SceneDesc sample_scene(Rng& rng, std::uint32_t scale) {
  SceneDesc scene;
  for (std::uint32_t s = 0; s < scaled(4, scale); ++s) {
    // -1 marks a scene type without a sound table.
    SceneType type{rng.one_in(4) ? -1 : static_cast<std::int32_t>(rng.between(0, 40)), {}};
    // The count can be 0, so a scene type with an empty list is a normal result.
    const std::uint32_t scenes = rng.between(0, scaled(4, scale));
    for (std::uint32_t i = 0; i < scenes; ++i) type.scenes.push_back(0x12000000 | rng.between(0, 0x3FF));
    scene.scene_types.push_back(std::move(type));
  }
  return scene;
}

/// One vertex-modulation pair (minimum, maximum): usually ordered, sometimes equal, now and then
/// reversed, as damaged or unusual data would hold it.
std::pair<std::uint32_t, std::uint32_t> sample_range(Rng& rng, std::uint32_t top) {
  // With a = 200 and b = 50 the result is (200, 200), (201, 50) or (50, 200). The + 1 keeps a
  // reversed pair strictly reversed even when a equals b, so its first value can reach top + 1.
  const std::uint32_t a = rng.between(0, top);
  const std::uint32_t b = rng.between(0, top);
  if (rng.one_in(8)) return {a, a};
  if (rng.one_in(8)) return {std::max(a, b) + 1, std::min(a, b)};
  return {std::min(a, b), std::max(a, b)};
}

TMTerrainDesc sample_terrain_entry(Rng& rng, std::uint32_t terrain_type) {
  TMTerrainDesc entry;
  entry.terrain_type = terrain_type;
  TerrainTex& tex = entry.terrain_tex;
  tex.texture_id = 0x05000000 | rng.between(0, 0xFFFF);
  tex.tex_tiling = rng.between(1, 8);
  std::tie(tex.min_vert_bright, tex.max_vert_bright) = sample_range(rng, 255);
  std::tie(tex.min_vert_saturate, tex.max_vert_saturate) = sample_range(rng, 255);
  // About one entry in ten draws its hue from the far wider range. That choice is drawn before
  // sample_range makes its own draws.
  std::tie(tex.min_vert_hue, tex.max_vert_hue) = sample_range(rng, rng.one_in(10) ? 200000 : 3600);
  tex.detail_tex_tiling = rng.between(1, 16);
  tex.detail_texture_id = 0x05000000 | rng.between(0, 0xFFFF);
  return entry;
}

TerrainDesc sample_terrain(Rng& rng, std::uint32_t entries, std::uint32_t scale) {
  TerrainDesc terrain;
  for (std::uint32_t i = 0; i < scaled(static_cast<std::uint32_t>(kTerrainNames.size()), scale); ++i) {
    TerrainType type{std::string(kTerrainNames[i % kTerrainNames.size()]), static_cast<std::uint32_t>(rng.next()), {}};
    const std::uint32_t scene_types = rng.between(0, 3);
    for (std::uint32_t s = 0; s < scene_types; ++s) type.scene_types.push_back(rng.between(0, 40));
    terrain.terrain_types.push_back(std::move(type));
  }
  terrain.land_surfaces.surf_type = rng.between(0, 1);
  TexMerge& merge = terrain.land_surfaces.tex_merge;
  merge.base_tex_size = 512;
  for (std::uint32_t i = 0; i < scaled(4, scale); ++i) merge.corner_terrain_maps.push_back({i + 8, 0x05000000 | rng.between(0, 0xFFFF)});
  for (std::uint32_t i = 0; i < scaled(3, scale); ++i) merge.side_terrain_maps.push_back({i + 1, 0x05000000 | rng.between(0, 0xFFFF)});
  for (std::uint32_t i = 0; i < scaled(2, scale); ++i) merge.road_maps.push_back({i + 1, 0x05000000 | rng.between(0, 0xFFFF)});
  // Types are drawn independently, so the entries can repeat a terrain type and come in no
  // particular order.
  for (std::uint32_t i = 0; i < entries; ++i) merge.terrain_desc.push_back(sample_terrain_entry(rng, rng.between(0, 31)));
  return terrain;
}

RegionMisc sample_misc(Rng& rng) {
  return {rng.between(1, 3), 0x06000000 | rng.between(0, 0xFFFF), 0x06000000 | rng.between(0, 0xFFFF),
          rng.between(16, 512), rng.between(0, 0xFFFFFF), 0x02000000 | rng.between(0, 0xFFFF)};
}

}  // namespace

Region make_sample_region(std::uint32_t seed, const SampleRegionOptions& options) {
  // The seed fills only the low 32 bits and the constant only the top 16, so different seeds give
  // different generator states.
  Rng rng(0xF3A1'0000'0000'0000ULL ^ seed);
  const std::uint32_t scale = options.scale;
  Region region;
  // Only the low 24 bits of the seed fit beside the type byte, so seeds 5 and 0x01000005 get the
  // same id.
  region.id = (format::kRegionFileType << 24) | (seed & 0xFFFFFF);
  region.region_number = seed % 16;
  region.version = rng.between(1, 3);
  // A seed that leaves remainder 6 picks the one name that windows-1252 cannot fully represent.
  region.region_name = std::string(kRegionNames[seed % kRegionNames.size()]);
  region.land_defs = sample_land_defs(rng);
  region.game_time = sample_game_time(rng, scale);
  region.parts_mask = options.extra_mask_bits;
  // A part switched off makes no draws, so changing these options also shifts the terrain drawn
  // later for the same seed. The land and time data above are not affected.
  if (options.sky) {
    region.parts_mask |= Region::kSkyBit;
    region.sky_info = sample_sky(rng, scale);
  }
  if (options.sound) {
    region.parts_mask |= Region::kSoundBit;
    region.sound_info = sample_sound(rng, scale);
  }
  if (options.scene) {
    region.parts_mask |= Region::kSceneBit;
    region.scene_info = sample_scene(rng, scale);
  }
  // Terrain has no option or mask bit here and is filled in for each region.
  region.terrain_info = sample_terrain(rng, options.terrain_desc_count, scale);
  if (options.misc) {
    region.parts_mask |= Region::kMiscBit;
    region.region_misc = sample_misc(rng);
  }
  return region;
}

std::vector<ArchiveFile> make_sample_archive_files(const SampleArchiveOptions& options) {
  std::vector<ArchiveFile> files;
  files.reserve(options.region_count + options.other_file_count);
  for (std::uint32_t i = 0; i < options.region_count; ++i) {
    SampleRegionOptions shape;
    switch (i % 4) {
      case 0: break;  // every optional part
      case 1: shape = {.sky = false, .sound = false, .scene = false, .misc = false}; break;
      case 2: shape = {.sky = true, .sound = false, .scene = false, .misc = true}; break;
      default: shape = {.sky = false, .sound = true, .scene = true, .misc = false, .extra_mask_bits = 0x0C}; break;
    }
    // This must follow the switch, since its assignments replace the whole shape. The counts run
    // 2, 5, 8 and repeat, so together with the four shapes each pairing occurs once in 12 regions.
    shape.terrain_desc_count = 2 + (i * 3) % 9;
    // The factor spaces out the region seeds, so neighbouring archive seeds share none while
    // region_count is at most 7919.
    Region region = make_sample_region(options.seed * 7919 + i, shape);
    // Replaces the seed-based id with consecutive ones from 1, before packing, so that the record
    // and its archive entry agree.
    region.id = (format::kRegionFileType << 24) + 1 + i;
    files.push_back({.id = region.id, .data = pack_region(region), .compress = i % 2 == 1});
  }

  constexpr std::array<std::uint32_t, 12> kOtherTypes = {0x01, 0x02, 0x04, 0x05, 0x06, 0x08,
                                                         0x0A, 0x0D, 0x0E, 0x20, 0x22, 0x33};
  // Regions use their own generators, so changing region_count leaves these files as they were.
  Rng rng(0x5A3C'0000'0000'0000ULL ^ options.seed);
  for (std::uint32_t i = 0; i < options.other_file_count; ++i) {
    ArchiveFile file;
    // Distinct ids whose low bits are scattered, so the directory sees them out of order.
    const std::uint32_t low = (i * 0x9E3779U) & 0xFFFFFF;
    // The multiplier is odd, so low does not repeat within 2^24 files. For i = 1 the id is
    // 0x029E3779, and for i = 2 it is 0x043C6EF2.
    file.id = (kOtherTypes[i % kOtherTypes.size()] << 24) | low;
    const std::uint32_t size = rng.between(0, options.max_other_file_size);
    file.data.resize(size, std::byte{0});
    const bool repetitive = rng.one_in(3);  // compressible content now and then
    // Drawn even when the content is random, and then unused. Random content takes one more draw
    // per byte, repetitive content none.
    const auto fill = static_cast<std::byte>(rng.next());
    for (std::byte& b : file.data) b = repetitive ? fill : static_cast<std::byte>(rng.next());
    file.compress = rng.one_in(5);
    file.properties.timestamp = 0x5F000000 + i;
    file.properties.version = 1 + i % 3;
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace fenwhistle_dat
