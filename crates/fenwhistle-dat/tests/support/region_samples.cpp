/*
 * Maps each sample shape to generator options and a printable name, then passes the options to the
 * library's generator.
 */
#include "support/region_samples.hpp"

namespace fenwhistle_dat::testing {

std::string_view shape_name(SampleShape shape) {
  switch (shape) {
    case SampleShape::Bare: return "Bare";
    case SampleShape::Full: return "Full";
    case SampleShape::SkyOnly: return "SkyOnly";
    case SampleShape::SoundAndScene: return "SoundAndScene";
    case SampleShape::MiscOnly: return "MiscOnly";
    case SampleShape::ControlFreeBits: return "ControlFreeBits";
    case SampleShape::EmptyTerrainDesc: return "EmptyTerrainDesc";
    case SampleShape::Large: return "Large";
  }
  return "?";
}

SampleRegionOptions options_for(SampleShape shape) {
  // Shapes that carry few parts start from this all-off set and switch on what they need; the
  // others start from the defaults, which they override field by field.
  SampleRegionOptions none{.sky = false, .sound = false, .scene = false, .misc = false};
  switch (shape) {
    case SampleShape::Bare: return none;
    case SampleShape::Full: return {};
    case SampleShape::SkyOnly: none.sky = true; return none;
    case SampleShape::SoundAndScene: none.sound = none.scene = true; return none;
    case SampleShape::MiscOnly: none.misc = true; return none;
    // Sets bits 2, 3 and 31, none of which is among the part bits of 0x213.
    case SampleShape::ControlFreeBits: none.extra_mask_bits = 0x8000000C; return none;
    case SampleShape::EmptyTerrainDesc: return {.terrain_desc_count = 0};
    case SampleShape::Large: return {.terrain_desc_count = 24, .scale = 4};
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return {};
}

Region make_sample_region(std::uint32_t seed, SampleShape shape) {
  return fenwhistle_dat::make_sample_region(seed, options_for(shape));
}

}  // namespace fenwhistle_dat::testing
