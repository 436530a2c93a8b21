/*
 * Converts a Region or the survey's statistics into nested Python dicts, with overload resolution
 * doing the dispatch. A record's converter passes its key and member pairs to a helper, which
 * converts each value through the overload its C++ type selects; lists, optionals and nested
 * records recurse the same way. Keys appear in the order of the arguments. All of it creates
 * Python objects, so the caller must hold the GIL.
 */
#include "region_dict.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fenwhistle_dat::python {
namespace py = pybind11;
namespace {

// Declared up front so that the templates below see every record's overload.
py::dict to_python(const TimeOfDay& r);
// A new record type needs its line in this list as well as a definition below: the templates look
// the overload up where they are written, and a later declaration would not be found.
py::dict to_python(const Season& r);
py::dict to_python(const GameTime& r);
py::dict to_python(const SkyObject& r);
py::dict to_python(const SkyObjectReplace& r);
py::dict to_python(const SkyTimeOfDay& r);
py::dict to_python(const DayGroup& r);
py::dict to_python(const SkyDesc& r);
py::dict to_python(const AmbientSoundDesc& r);
py::dict to_python(const AmbientSTBDesc& r);
py::dict to_python(const SoundDesc& r);
py::dict to_python(const SceneType& r);
py::dict to_python(const SceneDesc& r);
py::dict to_python(const TerrainTex& r);
py::dict to_python(const TMTerrainDesc& r);
py::dict to_python(const TerrainAlphaMap& r);
py::dict to_python(const RoadAlphaMap& r);
py::dict to_python(const TexMerge& r);
py::dict to_python(const LandSurf& r);
py::dict to_python(const TerrainType& r);
py::dict to_python(const TerrainDesc& r);
py::dict to_python(const LandDefs& r);
py::dict to_python(const RegionMisc& r);
py::dict to_python(const TerrainSample& s);

// Scalars become int, float (a binary32 value widened exactly) and bool; strings are the decoded
// UTF-8 text.
py::object to_python(bool v) { return py::bool_(v); }
// Each integer type used has an exact overload. Without this one, a uint32 would convert equally
// well to bool, int32, uint64, float or double, and the call would be ambiguous.
py::object to_python(std::uint32_t v) { return py::int_(v); }
py::object to_python(std::int32_t v) { return py::int_(v); }
py::object to_python(std::uint64_t v) { return py::int_(v); }
// Widening keeps the stored value and not its short decimal form: a float nearest to 0.1 shows in
// Python as 0.10000000149011612.
py::object to_python(float v) { return py::float_(static_cast<double>(v)); }
py::object to_python(double v) { return py::float_(v); }
// Pass text as std::string: a plain char pointer would convert to bool and select that overload
// instead.
py::object to_python(const std::string& v) {
  // "replace" turns malformed UTF-8 into U+FFFD instead of raising, so one damaged name does not
  // cost the caller the whole dict. A null result is then some other failure, such as lack of
  // memory.
  PyObject* text = PyUnicode_DecodeUTF8(v.data(), static_cast<Py_ssize_t>(v.size()), "replace");
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(text);
}

template <class T>
py::list to_python(const std::vector<T>& values) {
  // The list starts at its final length with unset slots, so the loop has to fill each one before
  // the list is handed out. An empty vector gives [], not None.
  py::list out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = to_python(values[i]);
  return out;
}

// Declared after the list overload, whose body therefore does not see it: an optional list
// converts, but a list of optionals would not compile.
template <class T>
py::object to_python(const std::optional<T>& value) {
  // The key is still written, with None as its value, so a record's dict has the same keys whether
  // or not the part is there.
  if (!value) return py::none();
  return to_python(*value);
}

/// A dict from (name, value) pairs, in the order given.
void add_fields(py::dict&) {}
// Takes one pair off the front and recurses on the rest. For ("start", a, "name", b) it sets
// start, calls itself with ("name", b), sets name, and ends in the empty overload above. A name
// without a value does not compile; a name given twice keeps its first place in the dict but takes
// the last value.
template <class T, class... Rest>
void add_fields(py::dict& out, const char* name, const T& value, const Rest&... rest) {
  out[name] = to_python(value);
  add_fields(out, rest...);
}
// Names and members are paired by hand at each call. The compiler notices neither a member left
// out nor a name beside the wrong member, so a change to a record has to be repeated in its
// converter.
template <class... Fields>
py::dict fields(const Fields&... f) {
  py::dict out;
  add_fields(out, f...);
  return out;
}

// No Python type is named here: changing is_night between bool and an integer type would change
// True to 1 in the result without an error.
py::dict to_python(const TimeOfDay& r) { return fields("start", r.start, "is_night", r.is_night, "name", r.name); }

py::dict to_python(const Season& r) { return fields("start", r.start, "name", r.name); }

py::dict to_python(const GameTime& r) {
  return fields("zero_time_of_year", r.zero_time_of_year, "zero_year", r.zero_year, "day_length", r.day_length,
                "days_per_year", r.days_per_year, "year_spec", r.year_spec, "times_of_day", r.times_of_day,
                "days_of_week", r.days_of_week, "seasons", r.seasons);
}

py::dict to_python(const SkyObject& r) {
  return fields("begin_time", r.begin_time, "end_time", r.end_time, "begin_angle", r.begin_angle, "end_angle",
                r.end_angle, "tex_velocity_x", r.tex_velocity_x, "tex_velocity_y", r.tex_velocity_y,
                "default_gfx_object_id", r.default_gfx_object_id, "default_pes_object_id", r.default_pes_object_id,
                "properties", r.properties);
}

py::dict to_python(const SkyObjectReplace& r) {
  return fields("object_index", r.object_index, "gfx_obj_id", r.gfx_obj_id, "rotate", r.rotate, "transparent",
                r.transparent, "luminosity", r.luminosity, "max_bright", r.max_bright);
}

// Twelve pairs, so add_fields recurses twelve times before it reaches the empty overload.
py::dict to_python(const SkyTimeOfDay& r) {
  return fields("begin", r.begin, "dir_bright", r.dir_bright, "dir_heading", r.dir_heading, "dir_pitch", r.dir_pitch,
                "dir_color", r.dir_color, "amb_bright", r.amb_bright, "amb_color", r.amb_color, "min_world_fog",
                r.min_world_fog, "max_world_fog", r.max_world_fog, "world_fog_color", r.world_fog_color, "world_fog",
                r.world_fog, "sky_obj_replace", r.sky_obj_replace);
}

py::dict to_python(const DayGroup& r) {
  return fields("chance_of_occur", r.chance_of_occur, "day_name", r.day_name, "sky_objects", r.sky_objects,
                "sky_time", r.sky_time);
}

py::dict to_python(const SkyDesc& r) {
  return fields("tick_size", r.tick_size, "light_tick_size", r.light_tick_size, "day_groups", r.day_groups);
}

py::dict to_python(const AmbientSoundDesc& r) {
  return fields("s_type", r.s_type, "volume", r.volume, "base_chance", r.base_chance, "min_rate", r.min_rate,
                "max_rate", r.max_rate);
}

py::dict to_python(const AmbientSTBDesc& r) { return fields("stb_id", r.stb_id, "ambient_sounds", r.ambient_sounds); }

// A record with one field still becomes a dict and not the bare value, so the nesting follows the
// records and a second field could be added without moving the first.
py::dict to_python(const SoundDesc& r) { return fields("stb_descs", r.stb_descs); }

py::dict to_python(const SceneType& r) { return fields("stb_index", r.stb_index, "scenes", r.scenes); }

py::dict to_python(const SceneDesc& r) { return fields("scene_types", r.scene_types); }

// Each maximum comes before its minimum here, while TerrainSample lists the minimum first. Check
// the pairs when copying lines between the two.
py::dict to_python(const TerrainTex& r) {
  return fields("texture_id", r.texture_id, "tex_tiling", r.tex_tiling, "max_vert_bright", r.max_vert_bright,
                "min_vert_bright", r.min_vert_bright, "max_vert_saturate", r.max_vert_saturate, "min_vert_saturate",
                r.min_vert_saturate, "max_vert_hue", r.max_vert_hue, "min_vert_hue", r.min_vert_hue,
                "detail_tex_tiling", r.detail_tex_tiling, "detail_texture_id", r.detail_texture_id);
}

py::dict to_python(const TMTerrainDesc& r) {
  return fields("terrain_type", r.terrain_type, "terrain_tex", r.terrain_tex);
}

py::dict to_python(const TerrainAlphaMap& r) { return fields("t_code", r.t_code, "texture_id", r.texture_id); }

py::dict to_python(const RoadAlphaMap& r) { return fields("r_code", r.r_code, "texture_id", r.texture_id); }

py::dict to_python(const TexMerge& r) {
  return fields("base_tex_size", r.base_tex_size, "corner_terrain_maps", r.corner_terrain_maps, "side_terrain_maps",
                r.side_terrain_maps, "road_maps", r.road_maps, "terrain_desc", r.terrain_desc);
}

py::dict to_python(const LandSurf& r) { return fields("surf_type", r.surf_type, "tex_merge", r.tex_merge); }

py::dict to_python(const TerrainType& r) {
  return fields("terrain_name", r.terrain_name, "terrain_color", r.terrain_color, "scene_types", r.scene_types);
}

py::dict to_python(const TerrainDesc& r) {
  return fields("terrain_types", r.terrain_types, "land_surfaces", r.land_surfaces);
}

py::dict to_python(const LandDefs& r) {
  return fields("num_block_length", r.num_block_length, "num_block_width", r.num_block_width, "square_length",
                r.square_length, "l_block_length", r.l_block_length, "vertex_per_cell", r.vertex_per_cell,
                "max_obj_height", r.max_obj_height, "sky_height", r.sky_height, "road_width", r.road_width,
                "land_height_table", r.land_height_table);
}

// This version is separate from the Region's own: it sits in the nested dict, so the two equal
// keys do not collide.
py::dict to_python(const RegionMisc& r) {
  return fields("version", r.version, "game_map_id", r.game_map_id, "autotest_map_id", r.autotest_map_id,
                "autotest_map_size", r.autotest_map_size, "clear_cell_id", r.clear_cell_id, "clear_monster_id",
                r.clear_monster_id);
}

py::dict to_python(const TerrainSample& s) {
  return fields("terrain_type", s.terrain_type, "min_vert_bright", s.min_vert_bright, "max_vert_bright",
                s.max_vert_bright, "min_vert_saturate", s.min_vert_saturate, "max_vert_saturate", s.max_vert_saturate,
                "min_vert_hue", s.min_vert_hue, "max_vert_hue", s.max_vert_hue);
}

}  // namespace

// The result holds converted copies throughout, so the record may be changed or destroyed once
// this returns.
py::dict region_to_dict(const Region& r) {
  return fields("id", r.id, "region_number", r.region_number, "version", r.version, "region_name", r.region_name,
                "land_defs", r.land_defs, "game_time", r.game_time, "parts_mask", r.parts_mask, "sound_info",
                r.sound_info, "scene_info", r.scene_info, "sky_info", r.sky_info, "terrain_info", r.terrain_info,
                "region_misc", r.region_misc);
}

// Uses the same helper and overloads as the Region, so a change to how a scalar, list or optional
// converts shows in both results.
py::dict stats_to_dict(const DistributionStats& s) {
  return fields("region_count", s.region_count, "terrain_type_count", s.terrain_type_count, "nonzero_bright_range",
                s.nonzero_bright_range, "nonzero_sat_range", s.nonzero_sat_range, "nonzero_hue_range",
                s.nonzero_hue_range, "max_bright_seen", s.max_bright_seen, "max_sat_seen", s.max_sat_seen,
                "max_hue_seen", s.max_hue_seen, "samples", s.samples);
}

}  // namespace fenwhistle_dat::python
