#pragma once

// Sample Regions for tests, by shape: which optional parts they carry. Thin wrappers over the
// library's deterministic generator (fenwhistle_dat/writer/sample.hpp).

#include <array>
#include <cstdint>
#include <string_view>

#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/writer/sample.hpp"

namespace fenwhistle_dat::testing {

enum class SampleShape {
  Bare,               // parts_mask 0
  Full,               // sky, sound, scene and misc (0x213)
  SkyOnly,            // 0x10
  SoundAndScene,      // 0x03
  MiscOnly,           // 0x200
  ControlFreeBits,    // 0x8000000C: bits that select nothing
  EmptyTerrainDesc,   // all parts, but no terrain_desc entries
  Large,              // all parts, every list four times as long
};

inline constexpr std::array kAllSampleShapes = {
    SampleShape::Bare,          SampleShape::Full,           SampleShape::SkyOnly,
    SampleShape::SoundAndScene, SampleShape::MiscOnly,       SampleShape::ControlFreeBits,
    SampleShape::EmptyTerrainDesc, SampleShape::Large,
};

std::string_view shape_name(SampleShape shape);
SampleRegionOptions options_for(SampleShape shape);

/// A deterministic, plausible Region of the given shape.
Region make_sample_region(std::uint32_t seed, SampleShape shape);

}  // namespace fenwhistle_dat::testing
