// Property: Region::unpack over any bytes gives a Region or a DecodeError, never a crash or a huge allocation; a decoded Region packs, unpacks and packs again to the same bytes, bit for bit.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/writer/record_pack.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenwhistle_dat;
  const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);

  Cursor cursor(input);
  auto region = Region::unpack(cursor);
  if (!region) {
    FENWHISTLE_FUZZ_CHECK(!to_string(region.error()).empty());
    return 0;
  }
  // The record ends with reads, never with an alignment step, so a success stays inside the input.
  FENWHISTLE_FUZZ_CHECK(cursor.position() <= size);
  FENWHISTLE_FUZZ_CHECK(region->land_defs.land_height_table.size() == LandDefs::kHeightTableSize);
  FENWHISTLE_FUZZ_CHECK(region->sky_info.has_value() == ((region->parts_mask & Region::kSkyBit) != 0));
  FENWHISTLE_FUZZ_CHECK(region->sound_info.has_value() == ((region->parts_mask & Region::kSoundBit) != 0));
  FENWHISTLE_FUZZ_CHECK(region->scene_info.has_value() == ((region->parts_mask & Region::kSceneBit) != 0));
  FENWHISTLE_FUZZ_CHECK(region->region_misc.has_value() == ((region->parts_mask & Region::kMiscBit) != 0));

  // Values hold floats that may be NaN, so the round trip compares packed bytes, not values.
  const Bytes first = pack_region(*region);
  Cursor again(first);
  auto reread = Region::unpack(again);
  FENWHISTLE_FUZZ_CHECK(reread.has_value());
  FENWHISTLE_FUZZ_CHECK(again.position() == first.size());
  const Bytes second = pack_region(*reread);
  FENWHISTLE_FUZZ_CHECK(first == second);
  return 0;
}
