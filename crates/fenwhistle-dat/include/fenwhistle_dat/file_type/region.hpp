#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/file_type/field_visitor.hpp"
#include "fenwhistle_dat/file_type/game_time.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

/// The writer's (fenwhistle_dat/writer/byte_writer.hpp).
class ByteWriter;

// Every record below has `unpack`, which reads it at the cursor in stream order and leaves the
// cursor just past it (or returns the first read's DecodeError, no partial record), `pack`, its
// inverse, which appends the record to a ByteWriter (alignment computed from the writer's position),
// and `visit_fields`, which reports the record's named fields to a FieldVisitor. `pack` is the
// writer's: it is defined by fenwhistle_dat::writer (see fenwhistle_dat/writer/record_pack.hpp).

// ---- Sky description (present when parts_mask bit 0x10 is set) ----

struct FENWHISTLE_DAT_EXPORT SkyObject {
  float begin_time = 0;
  float end_time = 0;
  float begin_angle = 0;
  float end_angle = 0;
  float tex_velocity_x = 0;
  float tex_velocity_y = 0;
  std::uint32_t default_gfx_object_id = 0;
  std::uint32_t default_pes_object_id = 0;
  std::uint32_t properties = 0;

  [[nodiscard]] static std::expected<SkyObject, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const SkyObject&, const SkyObject&) = default;
};

struct FENWHISTLE_DAT_EXPORT SkyObjectReplace {
  std::uint32_t object_index = 0;
  std::uint32_t gfx_obj_id = 0;
  float rotate = 0;
  float transparent = 0;
  float luminosity = 0;
  float max_bright = 0;

  [[nodiscard]] static std::expected<SkyObjectReplace, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const SkyObjectReplace&, const SkyObjectReplace&) = default;
};

struct FENWHISTLE_DAT_EXPORT SkyTimeOfDay {
  float begin = 0;
  float dir_bright = 0;
  float dir_heading = 0;
  float dir_pitch = 0;
  std::uint32_t dir_color = 0;
  float amb_bright = 0;
  std::uint32_t amb_color = 0;
  float min_world_fog = 0;
  float max_world_fog = 0;
  std::uint32_t world_fog_color = 0;
  std::uint32_t world_fog = 0;
  std::vector<SkyObjectReplace> sky_obj_replace;

  [[nodiscard]] static std::expected<SkyTimeOfDay, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const SkyTimeOfDay&, const SkyTimeOfDay&) = default;
};

struct FENWHISTLE_DAT_EXPORT DayGroup {
  float chance_of_occur = 0;
  std::string day_name;
  std::vector<SkyObject> sky_objects;
  std::vector<SkyTimeOfDay> sky_time;

  [[nodiscard]] static std::expected<DayGroup, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const DayGroup&, const DayGroup&) = default;
};

struct FENWHISTLE_DAT_EXPORT SkyDesc {
  double tick_size = 0;
  double light_tick_size = 0;
  std::vector<DayGroup> day_groups;

  [[nodiscard]] static std::expected<SkyDesc, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const SkyDesc&, const SkyDesc&) = default;
};

// ---- Sound and scene descriptions (parts_mask bits 0x01 and 0x02) ----

struct FENWHISTLE_DAT_EXPORT AmbientSoundDesc {
  std::uint32_t s_type = 0;
  float volume = 0;
  float base_chance = 0;
  float min_rate = 0;
  float max_rate = 0;

  [[nodiscard]] static std::expected<AmbientSoundDesc, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const AmbientSoundDesc&, const AmbientSoundDesc&) = default;
};

struct FENWHISTLE_DAT_EXPORT AmbientSTBDesc {
  std::uint32_t stb_id = 0;
  std::vector<AmbientSoundDesc> ambient_sounds;

  [[nodiscard]] static std::expected<AmbientSTBDesc, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const AmbientSTBDesc&, const AmbientSTBDesc&) = default;
};

struct FENWHISTLE_DAT_EXPORT SoundDesc {
  std::vector<AmbientSTBDesc> stb_descs;

  [[nodiscard]] static std::expected<SoundDesc, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const SoundDesc&, const SoundDesc&) = default;
};

struct FENWHISTLE_DAT_EXPORT SceneType {
  std::int32_t stb_index = 0;
  std::vector<std::uint32_t> scenes;

  [[nodiscard]] static std::expected<SceneType, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const SceneType&, const SceneType&) = default;
};

struct FENWHISTLE_DAT_EXPORT SceneDesc {
  std::vector<SceneType> scene_types;

  [[nodiscard]] static std::expected<SceneDesc, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const SceneDesc&, const SceneDesc&) = default;
};

// ---- Terrain description (always present) ----

/// Ten u32 values; on the wire each vertex-modulation maximum precedes its minimum.
struct FENWHISTLE_DAT_EXPORT TerrainTex {
  std::uint32_t texture_id = 0;
  std::uint32_t tex_tiling = 0;
  std::uint32_t max_vert_bright = 0;
  std::uint32_t min_vert_bright = 0;
  std::uint32_t max_vert_saturate = 0;
  std::uint32_t min_vert_saturate = 0;
  std::uint32_t max_vert_hue = 0;
  std::uint32_t min_vert_hue = 0;
  std::uint32_t detail_tex_tiling = 0;
  std::uint32_t detail_texture_id = 0;

  [[nodiscard]] static std::expected<TerrainTex, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const TerrainTex&, const TerrainTex&) = default;
};

struct FENWHISTLE_DAT_EXPORT TMTerrainDesc {
  std::uint32_t terrain_type = 0;
  TerrainTex terrain_tex;

  [[nodiscard]] static std::expected<TMTerrainDesc, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const TMTerrainDesc&, const TMTerrainDesc&) = default;
};

struct FENWHISTLE_DAT_EXPORT TerrainAlphaMap {
  std::uint32_t t_code = 0;
  std::uint32_t texture_id = 0;

  [[nodiscard]] static std::expected<TerrainAlphaMap, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const TerrainAlphaMap&, const TerrainAlphaMap&) = default;
};

struct FENWHISTLE_DAT_EXPORT RoadAlphaMap {
  std::uint32_t r_code = 0;
  std::uint32_t texture_id = 0;

  [[nodiscard]] static std::expected<RoadAlphaMap, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const RoadAlphaMap&, const RoadAlphaMap&) = default;
};

struct FENWHISTLE_DAT_EXPORT TexMerge {
  std::uint32_t base_tex_size = 0;
  std::vector<TerrainAlphaMap> corner_terrain_maps;
  std::vector<TerrainAlphaMap> side_terrain_maps;
  std::vector<RoadAlphaMap> road_maps;
  std::vector<TMTerrainDesc> terrain_desc;

  [[nodiscard]] static std::expected<TexMerge, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const TexMerge&, const TexMerge&) = default;
};

struct FENWHISTLE_DAT_EXPORT LandSurf {
  std::uint32_t surf_type = 0;
  TexMerge tex_merge;

  [[nodiscard]] static std::expected<LandSurf, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const LandSurf&, const LandSurf&) = default;
};

struct FENWHISTLE_DAT_EXPORT TerrainType {
  std::string terrain_name;
  std::uint32_t terrain_color = 0;
  std::vector<std::uint32_t> scene_types;

  [[nodiscard]] static std::expected<TerrainType, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const TerrainType&, const TerrainType&) = default;
};

struct FENWHISTLE_DAT_EXPORT TerrainDesc {
  std::vector<TerrainType> terrain_types;
  LandSurf land_surfaces;

  [[nodiscard]] static std::expected<TerrainDesc, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const TerrainDesc&, const TerrainDesc&) = default;
};

// ---- Region record (file type 0x13) ----

struct FENWHISTLE_DAT_EXPORT LandDefs {
  /// Number of entries in land_height_table; the table has no count on the wire.
  static constexpr std::size_t kHeightTableSize = 256;

  std::int32_t num_block_length = 0;
  std::int32_t num_block_width = 0;
  float square_length = 0;
  std::int32_t l_block_length = 0;
  std::int32_t vertex_per_cell = 0;
  float max_obj_height = 0;
  float sky_height = 0;
  float road_width = 0;
  /// Always exactly kHeightTableSize entries after decoding; pack writes the first 256 and pads
  /// with zeros if fewer are held.
  std::vector<float> land_height_table;

  [[nodiscard]] static std::expected<LandDefs, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const LandDefs&, const LandDefs&) = default;
};

struct FENWHISTLE_DAT_EXPORT RegionMisc {
  std::uint32_t version = 0;
  std::uint32_t game_map_id = 0;
  std::uint32_t autotest_map_id = 0;
  std::uint32_t autotest_map_size = 0;
  std::uint32_t clear_cell_id = 0;
  std::uint32_t clear_monster_id = 0;

  [[nodiscard]] static std::expected<RegionMisc, DecodeError> unpack(Cursor& reader);
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const RegionMisc&, const RegionMisc&) = default;
};

struct FENWHISTLE_DAT_EXPORT Region {
  /// parts_mask bits selecting the optional parts; the stream order is sky, sound, scene.
  static constexpr std::uint32_t kSoundBit = 0x01;
  static constexpr std::uint32_t kSceneBit = 0x02;
  static constexpr std::uint32_t kSkyBit = 0x10;
  static constexpr std::uint32_t kMiscBit = 0x200;

  std::uint32_t id = 0;
  std::uint32_t region_number = 0;
  std::uint32_t version = 0;
  std::string region_name;
  LandDefs land_defs;
  GameTime game_time;
  std::uint32_t parts_mask = 0;
  std::optional<SoundDesc> sound_info;
  std::optional<SceneDesc> scene_info;
  std::optional<SkyDesc> sky_info;
  TerrainDesc terrain_info;
  std::optional<RegionMisc> region_misc;

  [[nodiscard]] static std::expected<Region, DecodeError> unpack(Cursor& reader);
  /// Decodes the record at the start of `bytes`, a Region file's content, e.g.
  /// `Region::unpack(*db.get_file(id))`: the bytes are only read during the call.
  [[nodiscard]] static std::expected<Region, DecodeError> unpack(std::span<const std::byte> bytes);
  /// Writes the record; the optional parts written are those selected by parts_mask (a part whose
  /// bit is set but which is absent is written as its empty form).
  void pack(ByteWriter& out) const;
  void visit_fields(FieldVisitor& visitor) const;
  friend bool operator==(const Region&, const Region&) = default;
};

/// Fetches file `id` of `db` and decodes it as a Region: the fetch's error (NotFound, ...) or the
/// decoding's (as BinRead).
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::expected<Region, DatError> get_region(const DatDatabase& db, std::uint32_t id);

}  // namespace fenwhistle_dat
