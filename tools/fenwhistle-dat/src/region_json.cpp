#include "region_json.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace fenwhistle_dat::cli {
namespace {

// Declared up front so that the templates below see every record's overload.
void write_members(JsonWriter& out, const TimeOfDay& r);
void write_members(JsonWriter& out, const Season& r);
void write_members(JsonWriter& out, const GameTime& r);
void write_members(JsonWriter& out, const SkyObject& r);
void write_members(JsonWriter& out, const SkyObjectReplace& r);
void write_members(JsonWriter& out, const SkyTimeOfDay& r);
void write_members(JsonWriter& out, const DayGroup& r);
void write_members(JsonWriter& out, const SkyDesc& r);
void write_members(JsonWriter& out, const AmbientSoundDesc& r);
void write_members(JsonWriter& out, const AmbientSTBDesc& r);
void write_members(JsonWriter& out, const SoundDesc& r);
void write_members(JsonWriter& out, const SceneType& r);
void write_members(JsonWriter& out, const SceneDesc& r);
void write_members(JsonWriter& out, const TerrainTex& r);
void write_members(JsonWriter& out, const TMTerrainDesc& r);
void write_members(JsonWriter& out, const TerrainAlphaMap& r);
void write_members(JsonWriter& out, const RoadAlphaMap& r);
void write_members(JsonWriter& out, const TexMerge& r);
void write_members(JsonWriter& out, const LandSurf& r);
void write_members(JsonWriter& out, const TerrainType& r);
void write_members(JsonWriter& out, const TerrainDesc& r);
void write_members(JsonWriter& out, const LandDefs& r);
void write_members(JsonWriter& out, const RegionMisc& r);
void write_members(JsonWriter& out, const Region& r);

// Every record writes its members through field(); scalars, strings, vectors and optionals are
// dispatched here, records through their write_members overload.

void write_value(JsonWriter& out, bool v) { out.boolean(v); }
void write_value(JsonWriter& out, std::uint32_t v) { out.number(v); }
void write_value(JsonWriter& out, std::int32_t v) { out.number(v); }
void write_value(JsonWriter& out, float v) { out.number(v); }
void write_value(JsonWriter& out, double v) { out.number(v); }
void write_value(JsonWriter& out, const std::string& v) { out.string(v); }

template <class Record>
  requires requires(JsonWriter& out, const Record& r) { write_members(out, r); }
void write_value(JsonWriter& out, const Record& record) {
  out.begin_object();
  write_members(out, record);
  out.end_object();
}

template <class T>
void write_value(JsonWriter& out, const std::vector<T>& values) {
  out.begin_array(std::is_arithmetic_v<T>);
  for (const T& v : values) write_value(out, v);
  out.end_array();
}

template <class T>
void write_value(JsonWriter& out, const std::optional<T>& value) {
  if (value) {
    write_value(out, *value);
  } else {
    out.null();
  }
}

template <class T>
void field(JsonWriter& out, const char* name, const T& value) {
  out.key(name);
  write_value(out, value);
}

void write_members(JsonWriter& out, const TimeOfDay& r) {
  field(out, "start", r.start);
  field(out, "is_night", r.is_night);
  field(out, "name", r.name);
}

void write_members(JsonWriter& out, const Season& r) {
  field(out, "start", r.start);
  field(out, "name", r.name);
}

void write_members(JsonWriter& out, const GameTime& r) {
  field(out, "zero_time_of_year", r.zero_time_of_year);
  field(out, "zero_year", r.zero_year);
  field(out, "day_length", r.day_length);
  field(out, "days_per_year", r.days_per_year);
  field(out, "year_spec", r.year_spec);
  field(out, "times_of_day", r.times_of_day);
  field(out, "days_of_week", r.days_of_week);
  field(out, "seasons", r.seasons);
}

void write_members(JsonWriter& out, const SkyObject& r) {
  field(out, "begin_time", r.begin_time);
  field(out, "end_time", r.end_time);
  field(out, "begin_angle", r.begin_angle);
  field(out, "end_angle", r.end_angle);
  field(out, "tex_velocity_x", r.tex_velocity_x);
  field(out, "tex_velocity_y", r.tex_velocity_y);
  field(out, "default_gfx_object_id", r.default_gfx_object_id);
  field(out, "default_pes_object_id", r.default_pes_object_id);
  field(out, "properties", r.properties);
}

void write_members(JsonWriter& out, const SkyObjectReplace& r) {
  field(out, "object_index", r.object_index);
  field(out, "gfx_obj_id", r.gfx_obj_id);
  field(out, "rotate", r.rotate);
  field(out, "transparent", r.transparent);
  field(out, "luminosity", r.luminosity);
  field(out, "max_bright", r.max_bright);
}

void write_members(JsonWriter& out, const SkyTimeOfDay& r) {
  field(out, "begin", r.begin);
  field(out, "dir_bright", r.dir_bright);
  field(out, "dir_heading", r.dir_heading);
  field(out, "dir_pitch", r.dir_pitch);
  field(out, "dir_color", r.dir_color);
  field(out, "amb_bright", r.amb_bright);
  field(out, "amb_color", r.amb_color);
  field(out, "min_world_fog", r.min_world_fog);
  field(out, "max_world_fog", r.max_world_fog);
  field(out, "world_fog_color", r.world_fog_color);
  field(out, "world_fog", r.world_fog);
  field(out, "sky_obj_replace", r.sky_obj_replace);
}

void write_members(JsonWriter& out, const DayGroup& r) {
  field(out, "chance_of_occur", r.chance_of_occur);
  field(out, "day_name", r.day_name);
  field(out, "sky_objects", r.sky_objects);
  field(out, "sky_time", r.sky_time);
}

void write_members(JsonWriter& out, const SkyDesc& r) {
  field(out, "tick_size", r.tick_size);
  field(out, "light_tick_size", r.light_tick_size);
  field(out, "day_groups", r.day_groups);
}

void write_members(JsonWriter& out, const AmbientSoundDesc& r) {
  field(out, "s_type", r.s_type);
  field(out, "volume", r.volume);
  field(out, "base_chance", r.base_chance);
  field(out, "min_rate", r.min_rate);
  field(out, "max_rate", r.max_rate);
}

void write_members(JsonWriter& out, const AmbientSTBDesc& r) {
  field(out, "stb_id", r.stb_id);
  field(out, "ambient_sounds", r.ambient_sounds);
}

void write_members(JsonWriter& out, const SoundDesc& r) { field(out, "stb_descs", r.stb_descs); }

void write_members(JsonWriter& out, const SceneType& r) {
  field(out, "stb_index", r.stb_index);
  field(out, "scenes", r.scenes);
}

void write_members(JsonWriter& out, const SceneDesc& r) { field(out, "scene_types", r.scene_types); }

void write_members(JsonWriter& out, const TerrainTex& r) {
  field(out, "texture_id", r.texture_id);
  field(out, "tex_tiling", r.tex_tiling);
  field(out, "max_vert_bright", r.max_vert_bright);
  field(out, "min_vert_bright", r.min_vert_bright);
  field(out, "max_vert_saturate", r.max_vert_saturate);
  field(out, "min_vert_saturate", r.min_vert_saturate);
  field(out, "max_vert_hue", r.max_vert_hue);
  field(out, "min_vert_hue", r.min_vert_hue);
  field(out, "detail_tex_tiling", r.detail_tex_tiling);
  field(out, "detail_texture_id", r.detail_texture_id);
}

void write_members(JsonWriter& out, const TMTerrainDesc& r) {
  field(out, "terrain_type", r.terrain_type);
  field(out, "terrain_tex", r.terrain_tex);
}

void write_members(JsonWriter& out, const TerrainAlphaMap& r) {
  field(out, "t_code", r.t_code);
  field(out, "texture_id", r.texture_id);
}

void write_members(JsonWriter& out, const RoadAlphaMap& r) {
  field(out, "r_code", r.r_code);
  field(out, "texture_id", r.texture_id);
}

void write_members(JsonWriter& out, const TexMerge& r) {
  field(out, "base_tex_size", r.base_tex_size);
  field(out, "corner_terrain_maps", r.corner_terrain_maps);
  field(out, "side_terrain_maps", r.side_terrain_maps);
  field(out, "road_maps", r.road_maps);
  field(out, "terrain_desc", r.terrain_desc);
}

void write_members(JsonWriter& out, const LandSurf& r) {
  field(out, "surf_type", r.surf_type);
  field(out, "tex_merge", r.tex_merge);
}

void write_members(JsonWriter& out, const TerrainType& r) {
  field(out, "terrain_name", r.terrain_name);
  field(out, "terrain_color", r.terrain_color);
  field(out, "scene_types", r.scene_types);
}

void write_members(JsonWriter& out, const TerrainDesc& r) {
  field(out, "terrain_types", r.terrain_types);
  field(out, "land_surfaces", r.land_surfaces);
}

void write_members(JsonWriter& out, const LandDefs& r) {
  field(out, "num_block_length", r.num_block_length);
  field(out, "num_block_width", r.num_block_width);
  field(out, "square_length", r.square_length);
  field(out, "l_block_length", r.l_block_length);
  field(out, "vertex_per_cell", r.vertex_per_cell);
  field(out, "max_obj_height", r.max_obj_height);
  field(out, "sky_height", r.sky_height);
  field(out, "road_width", r.road_width);
  field(out, "land_height_table", r.land_height_table);
}

void write_members(JsonWriter& out, const RegionMisc& r) {
  field(out, "version", r.version);
  field(out, "game_map_id", r.game_map_id);
  field(out, "autotest_map_id", r.autotest_map_id);
  field(out, "autotest_map_size", r.autotest_map_size);
  field(out, "clear_cell_id", r.clear_cell_id);
  field(out, "clear_monster_id", r.clear_monster_id);
}

void write_members(JsonWriter& out, const Region& r) {
  field(out, "id", r.id);
  field(out, "region_number", r.region_number);
  field(out, "version", r.version);
  field(out, "region_name", r.region_name);
  field(out, "land_defs", r.land_defs);
  field(out, "game_time", r.game_time);
  field(out, "parts_mask", r.parts_mask);
  field(out, "sound_info", r.sound_info);
  field(out, "scene_info", r.scene_info);
  field(out, "sky_info", r.sky_info);
  field(out, "terrain_info", r.terrain_info);
  field(out, "region_misc", r.region_misc);
}

}  // namespace

void write_region_json(JsonWriter& out, std::uint32_t file_id, const Region& region) {
  out.begin_object();
  field(out, "file_id", file_id);
  write_members(out, region);
  out.end_object();
}

}  // namespace fenwhistle_dat::cli
