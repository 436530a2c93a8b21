#include "fenwhistle_dat/file_type/region.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "record_fields.hpp"

namespace fenwhistle_dat {

// Smallest wire forms of the counted-array elements (a pstring counts as its 2-byte length). A
// count from the data reserves no more elements than the remaining bytes could hold at these sizes.
template <> inline constexpr std::size_t detail::kMinWireSize<SkyObjectReplace> = 24;
template <> inline constexpr std::size_t detail::kMinWireSize<SkyTimeOfDay> = 44 + 4;  // fields, then the count
template <> inline constexpr std::size_t detail::kMinWireSize<SkyObject> = 36;
template <> inline constexpr std::size_t detail::kMinWireSize<DayGroup> = 4 + 2 + 4 + 4;
template <> inline constexpr std::size_t detail::kMinWireSize<AmbientSoundDesc> = 20;
template <> inline constexpr std::size_t detail::kMinWireSize<AmbientSTBDesc> = 4 + 4;
template <> inline constexpr std::size_t detail::kMinWireSize<SceneType> = 4 + 4;
template <> inline constexpr std::size_t detail::kMinWireSize<TerrainAlphaMap> = 8;
template <> inline constexpr std::size_t detail::kMinWireSize<RoadAlphaMap> = 8;
template <> inline constexpr std::size_t detail::kMinWireSize<TMTerrainDesc> = 4 + 40;
template <> inline constexpr std::size_t detail::kMinWireSize<TerrainType> = 2 + 4 + 4;

using detail::kAlign4;

// ---- Wire layouts, fields in stream order; kAlign4 marks the sky records' alignment steps ----

template <detail::Layout<SkyObject> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.begin_time, r.end_time, r.begin_angle, r.end_angle, r.tex_velocity_x,
                               r.tex_velocity_y, r.default_gfx_object_id, r.default_pes_object_id, r.properties,
                               kAlign4);
}

template <detail::Layout<SkyObjectReplace> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.object_index, r.gfx_obj_id, r.rotate, r.transparent, r.luminosity, r.max_bright,
                               kAlign4);
}

template <detail::Layout<SkyTimeOfDay> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.begin, r.dir_bright, r.dir_heading, r.dir_pitch, r.dir_color, r.amb_bright,
                               r.amb_color, r.min_world_fog, r.max_world_fog, r.world_fog_color, r.world_fog,
                               kAlign4, r.sky_obj_replace);
}

template <detail::Layout<DayGroup> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.chance_of_occur, r.day_name, r.sky_objects, r.sky_time);
}

template <detail::Layout<SkyDesc> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.tick_size, r.light_tick_size, kAlign4, r.day_groups);
}

template <detail::Layout<AmbientSoundDesc> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.s_type, r.volume, r.base_chance, r.min_rate, r.max_rate);
}

template <detail::Layout<AmbientSTBDesc> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.stb_id, r.ambient_sounds);
}

template <detail::Layout<SoundDesc> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.stb_descs);
}

template <detail::Layout<SceneType> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.stb_index, r.scenes);
}

template <detail::Layout<SceneDesc> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.scene_types);
}

/// Each vertex-modulation maximum comes before its minimum on the wire.
template <detail::Layout<TerrainTex> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.texture_id, r.tex_tiling, r.max_vert_bright, r.min_vert_bright, r.max_vert_saturate,
                               r.min_vert_saturate, r.max_vert_hue, r.min_vert_hue, r.detail_tex_tiling,
                               r.detail_texture_id);
}

template <detail::Layout<TMTerrainDesc> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.terrain_type, r.terrain_tex);
}

template <detail::Layout<TerrainAlphaMap> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.t_code, r.texture_id);
}

template <detail::Layout<RoadAlphaMap> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.r_code, r.texture_id);
}

template <detail::Layout<TexMerge> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.base_tex_size, r.corner_terrain_maps, r.side_terrain_maps, r.road_maps,
                               r.terrain_desc);
}

/// The TexMerge follows whatever surf_type holds.
template <detail::Layout<LandSurf> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.surf_type, r.tex_merge);
}

/// The name's pstring fill is the only alignment in the terrain records.
template <detail::Layout<TerrainType> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.terrain_name, r.terrain_color, r.scene_types);
}

template <detail::Layout<TerrainDesc> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.terrain_types, r.land_surfaces);
}

/// The fixed fields of LandDefs; the height table follows without a count.
template <detail::Layout<LandDefs> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.num_block_length, r.num_block_width, r.square_length, r.l_block_length,
                               r.vertex_per_cell, r.max_obj_height, r.sky_height, r.road_width);
}

template <detail::Layout<RegionMisc> R>
static auto layout(R& r) {
  return std::forward_as_tuple(r.version, r.game_map_id, r.autotest_map_id, r.autotest_map_size, r.clear_cell_id,
                               r.clear_monster_id);
}

/// The Region's head: everything before the optional parts.
template <detail::Layout<Region> R>
static auto head_layout(R& r) {
  return std::forward_as_tuple(r.id, r.region_number, r.version, r.region_name, r.land_defs, r.game_time,
                               r.parts_mask);
}

// ---- Records whose wire form is exactly their layout ----

#define FENWHISTLE_LAYOUT_RECORD(Type)                                                                     \
  std::expected<Type, DecodeError> Type::unpack(Cursor& reader) { return detail::unpack_layout<Type>(reader); } \
  void Type::pack(ByteWriter& out) const { detail::pack_layout(out, *this); }

FENWHISTLE_LAYOUT_RECORD(SkyObject)
FENWHISTLE_LAYOUT_RECORD(SkyObjectReplace)
FENWHISTLE_LAYOUT_RECORD(SkyTimeOfDay)
FENWHISTLE_LAYOUT_RECORD(DayGroup)
FENWHISTLE_LAYOUT_RECORD(SkyDesc)
FENWHISTLE_LAYOUT_RECORD(AmbientSoundDesc)
FENWHISTLE_LAYOUT_RECORD(AmbientSTBDesc)
FENWHISTLE_LAYOUT_RECORD(SoundDesc)
FENWHISTLE_LAYOUT_RECORD(SceneType)
FENWHISTLE_LAYOUT_RECORD(SceneDesc)
FENWHISTLE_LAYOUT_RECORD(TerrainTex)
FENWHISTLE_LAYOUT_RECORD(TMTerrainDesc)
FENWHISTLE_LAYOUT_RECORD(TerrainAlphaMap)
FENWHISTLE_LAYOUT_RECORD(RoadAlphaMap)
FENWHISTLE_LAYOUT_RECORD(TexMerge)
FENWHISTLE_LAYOUT_RECORD(LandSurf)
FENWHISTLE_LAYOUT_RECORD(TerrainType)
FENWHISTLE_LAYOUT_RECORD(TerrainDesc)
FENWHISTLE_LAYOUT_RECORD(RegionMisc)

#undef FENWHISTLE_LAYOUT_RECORD

// ---- LandDefs: fixed fields, then exactly 256 heights with no count ----

std::expected<LandDefs, DecodeError> LandDefs::unpack(Cursor& reader) {
  LandDefs defs;
  FENWHISTLE_TRY_VOID(detail::read_tuple(reader, layout(defs)));
  constexpr std::size_t table_bytes = kHeightTableSize * 4;
  if (reader.remaining() >= table_bytes) {
    const std::byte* p = reader.data().data() + reader.position();
    defs.land_height_table.resize(kHeightTableSize);
    for (std::size_t i = 0; i < kHeightTableSize; ++i) detail::load_field(p + i * 4, defs.land_height_table[i]);
    reader.skip(table_bytes);
    return defs;
  }
  defs.land_height_table.reserve(kHeightTableSize);
  for (std::size_t i = 0; i < kHeightTableSize; ++i) {
    FENWHISTLE_TRY(height, read_f32_le(reader));
    defs.land_height_table.push_back(height);
  }
  return defs;
}

void LandDefs::pack(ByteWriter& out) const {
  detail::write_tuple(out, layout(*this));
  const std::size_t held = std::min(land_height_table.size(), kHeightTableSize);
  for (std::size_t i = 0; i < held; ++i) out.write_f32_le(land_height_table[i]);
  for (std::size_t i = held; i < kHeightTableSize; ++i) out.write_f32_le(0.0F);
}

// ---- Region: the head, the optional parts in stream order sky, sound, scene, the terrain, misc ----

std::expected<Region, DecodeError> Region::unpack(Cursor& reader) {
  Region region;
  FENWHISTLE_TRY_VOID(detail::read_tuple(reader, head_layout(region)));
  const std::uint32_t mask = region.parts_mask;
  FENWHISTLE_TRY_VOID(detail::read_optional(reader, mask, kSkyBit, region.sky_info));
  FENWHISTLE_TRY_VOID(detail::read_optional(reader, mask, kSoundBit, region.sound_info));
  FENWHISTLE_TRY_VOID(detail::read_optional(reader, mask, kSceneBit, region.scene_info));
  FENWHISTLE_TRY_VOID(detail::read_field(reader, region.terrain_info));
  FENWHISTLE_TRY_VOID(detail::read_optional(reader, mask, kMiscBit, region.region_misc));
  return region;
}

void Region::pack(ByteWriter& out) const {
  detail::write_tuple(out, head_layout(*this));
  detail::write_optional(out, parts_mask, kSkyBit, sky_info);
  detail::write_optional(out, parts_mask, kSoundBit, sound_info);
  detail::write_optional(out, parts_mask, kSceneBit, scene_info);
  terrain_info.pack(out);
  detail::write_optional(out, parts_mask, kMiscBit, region_misc);
}

Bytes pack_region(const Region& region) {
  ByteWriter out;
  region.pack(out);
  return std::move(out).take();
}

}  // namespace fenwhistle_dat
