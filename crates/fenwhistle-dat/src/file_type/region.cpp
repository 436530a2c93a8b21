// The Region record and the records it holds, as the reader sees them: unpack and visit_fields from
// their field lists (region_fields.hpp), and get_region.

#include "fenwhistle_dat/file_type/region.hpp"

#include <utility>

#include "fenwhistle_dat/error_message.hpp"
#include "file_type/record_macro.hpp"
#include "file_type/region_fields.hpp"

namespace fenwhistle_dat {

// Turns the bytes of a region file into a Region value. Each macro line gives one record its
// decoder and its field walk, and nested records are decoded through their own unpack. An error
// anywhere inside therefore ends the whole decode, and get_region adds the file's id to it.
FENWHISTLE_RECORD_READING(SkyObject)
FENWHISTLE_RECORD_READING(SkyObjectReplace)
FENWHISTLE_RECORD_READING(SkyTimeOfDay)
FENWHISTLE_RECORD_READING(DayGroup)
FENWHISTLE_RECORD_READING(SkyDesc)
FENWHISTLE_RECORD_READING(AmbientSoundDesc)
FENWHISTLE_RECORD_READING(AmbientSTBDesc)
FENWHISTLE_RECORD_READING(SoundDesc)
FENWHISTLE_RECORD_READING(SceneType)
FENWHISTLE_RECORD_READING(SceneDesc)
FENWHISTLE_RECORD_READING(TerrainTex)
FENWHISTLE_RECORD_READING(TMTerrainDesc)
FENWHISTLE_RECORD_READING(TerrainAlphaMap)
FENWHISTLE_RECORD_READING(RoadAlphaMap)
FENWHISTLE_RECORD_READING(TexMerge)
FENWHISTLE_RECORD_READING(LandSurf)
FENWHISTLE_RECORD_READING(TerrainType)
FENWHISTLE_RECORD_READING(TerrainDesc)
FENWHISTLE_RECORD_READING(LandDefs)
FENWHISTLE_RECORD_READING(RegionMisc)
FENWHISTLE_RECORD_READING(Region)

std::expected<Region, DecodeError> Region::unpack(std::span<const std::byte> bytes) {
  // Bytes left after the last field go unreported, because the cursor is dropped without checking
  // its position.
  Cursor reader(bytes);
  return unpack(reader);
}

std::expected<Region, DatError> get_region(const DatDatabase& db, std::uint32_t id) {
  auto content = db.get_file(id);
  // A failed lookup keeps its own error; only decode errors gain the region context below.
  if (!content) return std::unexpected(std::move(content).error());
  auto region = Region::unpack(*content);
  if (!region) {
    return std::unexpected(
        DatError(std::move(region).error().with_context(ContextFrame{"in Region file " + id_text(id), std::nullopt})));
  }
  // Moves the record out, since the two expected types differ in their error type.
  return std::move(*region);
}

}  // namespace fenwhistle_dat
