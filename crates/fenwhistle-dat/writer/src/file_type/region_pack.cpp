// The Region record and the records it holds, written: pack from their field lists
// (region_fields.hpp), and pack_region.

#include "fenwhistle_dat/writer/record_pack.hpp"

#include <utility>

#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/writer/byte_writer.hpp"
#include "file_type/record_encoder.hpp"
#include "file_type/region_fields.hpp"

namespace fenwhistle_dat {

// Each line defines one record's pack, which writes its field list in order. A nested record,
// alone or in a vector, is written through its own pack, so packing the outer record walks the
// whole tree.
FENWHISTLE_RECORD_PACKING(SkyObject)
FENWHISTLE_RECORD_PACKING(SkyObjectReplace)
FENWHISTLE_RECORD_PACKING(SkyTimeOfDay)
FENWHISTLE_RECORD_PACKING(DayGroup)
FENWHISTLE_RECORD_PACKING(SkyDesc)
FENWHISTLE_RECORD_PACKING(AmbientSoundDesc)
FENWHISTLE_RECORD_PACKING(AmbientSTBDesc)
FENWHISTLE_RECORD_PACKING(SoundDesc)
FENWHISTLE_RECORD_PACKING(SceneType)
FENWHISTLE_RECORD_PACKING(SceneDesc)
FENWHISTLE_RECORD_PACKING(TerrainTex)
FENWHISTLE_RECORD_PACKING(TMTerrainDesc)
FENWHISTLE_RECORD_PACKING(TerrainAlphaMap)
FENWHISTLE_RECORD_PACKING(RoadAlphaMap)
FENWHISTLE_RECORD_PACKING(TexMerge)
FENWHISTLE_RECORD_PACKING(LandSurf)
FENWHISTLE_RECORD_PACKING(TerrainType)
FENWHISTLE_RECORD_PACKING(TerrainDesc)
FENWHISTLE_RECORD_PACKING(LandDefs)
FENWHISTLE_RECORD_PACKING(RegionMisc)
FENWHISTLE_RECORD_PACKING(Region)

Bytes pack_region(const Region& region) {
  // A fresh writer per region matters because align pads by the writer's position: the same record
  // begun at another offset could get different zero fill.
  ByteWriter out;
  region.pack(out);
  return std::move(out).take();
}

}  // namespace fenwhistle_dat
