/*
 * Describes a nested binary record as compile-time tuples, one specialisation per record type, so
 * that generic code can step through the entries. Region is the root, and its parts are described
 * by lists of their own, with game time's taken from the included header. Each entry pairs a
 * reported name with a member pointer, and the stored form follows from that member's type, so
 * changing a type in the record also changes the stream. Swapping two entries of the same type
 * still compiles but exchanges their values. Nothing here runs by itself or holds state.
 */
#pragma once

// The field lists of the Region record and the records it holds, in stream order: the one
// description both the reader (unpack, visit_fields) and the writer (pack) derive from.

#include <array>
#include <string_view>
#include <tuple>

#include "fenwhistle_dat/file_type/region.hpp"
#include "file_type/field_kinds.hpp"
#include "file_type/game_time_fields.hpp"

namespace fenwhistle_dat::detail {

// ---- Field lists, in stream order; kAlign4 marks the sky records' alignment steps ----

template <>
struct RecordFields<SkyObject> {
  // The closing kAlign4 makes the fill part of the object itself, so whatever follows starts on
  // the boundary: an object whose fields end at byte 42 is filled up to 44. The entry has an empty
  // name, which marks it as no field, yet it takes a tuple index: nine fields at 0 to 8, the step
  // at 9.
  static constexpr auto kList = std::tuple{
      field("begin_time", &SkyObject::begin_time),
      field("end_time", &SkyObject::end_time),
      field("begin_angle", &SkyObject::begin_angle),
      field("end_angle", &SkyObject::end_angle),
      field("tex_velocity_x", &SkyObject::tex_velocity_x),
      field("tex_velocity_y", &SkyObject::tex_velocity_y),
      field("default_gfx_object_id", &SkyObject::default_gfx_object_id),
      field("default_pes_object_id", &SkyObject::default_pes_object_id),
      field("properties", &SkyObject::properties),
      kAlign4,
  };
};

template <>
struct RecordFields<SkyObjectReplace> {
  // As in SkyObject, the alignment step comes last, so each replacement in a list carries its own
  // fill and the next one starts on a multiple of 4.
  static constexpr auto kList = std::tuple{
      field("object_index", &SkyObjectReplace::object_index),
      field("gfx_obj_id", &SkyObjectReplace::gfx_obj_id),
      field("rotate", &SkyObjectReplace::rotate),
      field("transparent", &SkyObjectReplace::transparent),
      field("luminosity", &SkyObjectReplace::luminosity),
      field("max_bright", &SkyObjectReplace::max_bright),
      kAlign4,
  };
};

template <>
struct RecordFields<SkyTimeOfDay> {
  // Here the step stands before the last field, not after it: the fill comes between world_fog and
  // the start of sky_obj_replace. Moving it to the end would make the list be read from the fill
  // bytes whenever there are any.
  static constexpr auto kList = std::tuple{
      field("begin", &SkyTimeOfDay::begin),
      field("dir_bright", &SkyTimeOfDay::dir_bright),
      field("dir_heading", &SkyTimeOfDay::dir_heading),
      field("dir_pitch", &SkyTimeOfDay::dir_pitch),
      field("dir_color", &SkyTimeOfDay::dir_color),
      field("amb_bright", &SkyTimeOfDay::amb_bright),
      field("amb_color", &SkyTimeOfDay::amb_color),
      field("min_world_fog", &SkyTimeOfDay::min_world_fog),
      field("max_world_fog", &SkyTimeOfDay::max_world_fog),
      field("world_fog_color", &SkyTimeOfDay::world_fog_color),
      field("world_fog", &SkyTimeOfDay::world_fog),
      kAlign4,
      field("sky_obj_replace", &SkyTimeOfDay::sky_obj_replace),
  };
};

template <>
struct RecordFields<DayGroup> {
  // No alignment step at this level; the sky records with a step have it in their own lists.
  // Adding one here would shift all that follows wherever the fill is not zero.
  static constexpr auto kList = std::tuple{
      field("chance_of_occur", &DayGroup::chance_of_occur),
      field("day_name", &DayGroup::day_name),
      field("sky_objects", &DayGroup::sky_objects),
      field("sky_time", &DayGroup::sky_time),
  };
};

template <>
struct RecordFields<SkyDesc> {
  // The step belongs between the two tick sizes and day_groups, so the list starts on a multiple
  // of 4.
  static constexpr auto kList = std::tuple{
      field("tick_size", &SkyDesc::tick_size),
      field("light_tick_size", &SkyDesc::light_tick_size),
      kAlign4,
      field("day_groups", &SkyDesc::day_groups),
  };
};

template <>
struct RecordFields<AmbientSoundDesc> {
  // The minimum rate comes before the maximum here, the reverse of the pairs in TerrainTex, so
  // neither order can be assumed from the other.
  static constexpr auto kList = std::tuple{
      field("s_type", &AmbientSoundDesc::s_type),
      field("volume", &AmbientSoundDesc::volume),
      field("base_chance", &AmbientSoundDesc::base_chance),
      field("min_rate", &AmbientSoundDesc::min_rate),
      field("max_rate", &AmbientSoundDesc::max_rate),
  };
};

template <>
struct RecordFields<AmbientSTBDesc> {
  static constexpr auto kList = std::tuple{
      field("stb_id", &AmbientSTBDesc::stb_id),
      field("ambient_sounds", &AmbientSTBDesc::ambient_sounds),
  };
};

template <>
struct RecordFields<SoundDesc> {
  // A single field still needs the tuple around it, because EntryAt picks entries with
  // std::tuple_element_t.
  static constexpr auto kList = std::tuple{
      field("stb_descs", &SoundDesc::stb_descs),
  };
};

template <>
struct RecordFields<SceneType> {
  static constexpr auto kList = std::tuple{
      field("stb_index", &SceneType::stb_index),
      field("scenes", &SceneType::scenes),
  };
};

template <>
struct RecordFields<SceneDesc> {
  static constexpr auto kList = std::tuple{
      field("scene_types", &SceneDesc::scene_types),
  };
};

// Each vertex-modulation maximum comes before its minimum on the wire.
template <>
struct RecordFields<TerrainTex> {
  // The two texture pairs are also stored in opposite orders: texture_id comes before tex_tiling,
  // but detail_tex_tiling comes before detail_texture_id.
  static constexpr auto kList = std::tuple{
      field("texture_id", &TerrainTex::texture_id),
      field("tex_tiling", &TerrainTex::tex_tiling),
      field("max_vert_bright", &TerrainTex::max_vert_bright),
      field("min_vert_bright", &TerrainTex::min_vert_bright),
      field("max_vert_saturate", &TerrainTex::max_vert_saturate),
      field("min_vert_saturate", &TerrainTex::min_vert_saturate),
      field("max_vert_hue", &TerrainTex::max_vert_hue),
      field("min_vert_hue", &TerrainTex::min_vert_hue),
      field("detail_tex_tiling", &TerrainTex::detail_tex_tiling),
      field("detail_texture_id", &TerrainTex::detail_texture_id),
  };
};

template <>
struct RecordFields<TMTerrainDesc> {
  static constexpr auto kList = std::tuple{
      field("terrain_type", &TMTerrainDesc::terrain_type),
      field("terrain_tex", &TMTerrainDesc::terrain_tex),
  };
};

template <>
struct RecordFields<TerrainAlphaMap> {
  // Same shape as RoadAlphaMap, but the lists can't be shared: a member pointer belongs to one
  // class, and the code is reported under a different name.
  static constexpr auto kList = std::tuple{
      field("t_code", &TerrainAlphaMap::t_code),
      field("texture_id", &TerrainAlphaMap::texture_id),
  };
};

template <>
struct RecordFields<RoadAlphaMap> {
  static constexpr auto kList = std::tuple{
      field("r_code", &RoadAlphaMap::r_code),
      field("texture_id", &RoadAlphaMap::texture_id),
  };
};

template <>
struct RecordFields<TexMerge> {
  // The three map lists come first, in the order corner, side, road, and the terrain descriptions
  // last.
  static constexpr auto kList = std::tuple{
      field("base_tex_size", &TexMerge::base_tex_size),
      field("corner_terrain_maps", &TexMerge::corner_terrain_maps),
      field("side_terrain_maps", &TexMerge::side_terrain_maps),
      field("road_maps", &TexMerge::road_maps),
      field("terrain_desc", &TexMerge::terrain_desc),
  };
};

// The TexMerge follows whatever surf_type holds.
template <>
struct RecordFields<LandSurf> {
  // Both entries are plain fields, so tex_merge is stored whatever the value of surf_type; nothing
  // here selects between them.
  static constexpr auto kList = std::tuple{
      field("surf_type", &LandSurf::surf_type),
      field("tex_merge", &LandSurf::tex_merge),
  };
};

// The name's pstring fill is the only alignment in the terrain records.
template <>
struct RecordFields<TerrainType> {
  static constexpr auto kList = std::tuple{
      field("terrain_name", &TerrainType::terrain_name),
      field("terrain_color", &TerrainType::terrain_color),
      field("scene_types", &TerrainType::scene_types),
  };
};

template <>
struct RecordFields<TerrainDesc> {
  static constexpr auto kList = std::tuple{
      field("terrain_types", &TerrainDesc::terrain_types),
      field("land_surfaces", &TerrainDesc::land_surfaces),
  };
};

// The height table follows the fixed fields without a count.
template <>
struct RecordFields<LandDefs> {
  // With no stored count, kHeightTableSize alone says where the table ends, and game_time follows
  // directly in Region, so a wrong size would misplace everything after it. When packing, a longer
  // vector is cut to that size and a shorter one is made up with zeros.
  static constexpr auto kList = std::tuple{
      field("num_block_length", &LandDefs::num_block_length),
      field("num_block_width", &LandDefs::num_block_width),
      field("square_length", &LandDefs::square_length),
      field("l_block_length", &LandDefs::l_block_length),
      field("vertex_per_cell", &LandDefs::vertex_per_cell),
      field("max_obj_height", &LandDefs::max_obj_height),
      field("sky_height", &LandDefs::sky_height),
      field("road_width", &LandDefs::road_width),
      fixed_count<LandDefs::kHeightTableSize>("land_height_table", &LandDefs::land_height_table),
  };
};

template <>
struct RecordFields<RegionMisc> {
  // This version is a separate value from Region's own; a name needs to be unique only within its
  // record.
  static constexpr auto kList = std::tuple{
      field("version", &RegionMisc::version),
      field("game_map_id", &RegionMisc::game_map_id),
      field("autotest_map_id", &RegionMisc::autotest_map_id),
      field("autotest_map_size", &RegionMisc::autotest_map_size),
      field("clear_cell_id", &RegionMisc::clear_cell_id),
      field("clear_monster_id", &RegionMisc::clear_monster_id),
  };
};

// The optional parts follow the head in the stream order sky, sound, scene (not the order of the
// members), each present when its bit is set in parts_mask; the terrain is always there.
template <>
struct RecordFields<Region> {
  // parts_mask has to come before the masked entries, since its bits decide whether their bytes
  // exist. With only kSkyBit set, the stream runs parts_mask, sky_info, terrain_info and ends
  // there, as a part whose bit is clear takes up no bytes. Whoever adds or drops a part must
  // therefore change its bit as well. The names must match those in kVisitOrder, which has to list
  // all twelve once, so a field that is added or renamed is changed in both places.
  static constexpr auto kList = std::tuple{
      field("id", &Region::id),
      field("region_number", &Region::region_number),
      field("version", &Region::version),
      field("region_name", &Region::region_name),
      field("land_defs", &Region::land_defs),
      field("game_time", &Region::game_time),
      field("parts_mask", &Region::parts_mask),
      masked("sky_info", &Region::sky_info, &Region::parts_mask, Region::kSkyBit),
      masked("sound_info", &Region::sound_info, &Region::parts_mask, Region::kSoundBit),
      masked("scene_info", &Region::scene_info, &Region::parts_mask, Region::kSceneBit),
      field("terrain_info", &Region::terrain_info),
      masked("region_misc", &Region::region_misc, &Region::parts_mask, Region::kMiscBit),
  };
  // The walk (JSON, Python) reports the fields in member order: the parts as sound, scene, sky.
  static constexpr std::array<std::string_view, 12> kVisitOrder{
      "id",         "region_number", "version",  "region_name",  "land_defs",   "game_time", "parts_mask",
      "sound_info", "scene_info",    "sky_info", "terrain_info", "region_misc",
  };
};

}  // namespace fenwhistle_dat::detail
