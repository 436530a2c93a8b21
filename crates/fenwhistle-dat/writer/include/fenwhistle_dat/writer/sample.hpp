#pragma once

// Deterministic sample data: plausible Region records and the file list of a whole archive, for
// tests, benchmarks and the command-line tool. The same seed and options always give the same result.

#include <cstdint>
#include <vector>

#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "fenwhistle_dat/writer/export.hpp"
// pack_region: how the sample archives store their Regions.
#include "fenwhistle_dat/writer/record_pack.hpp"

namespace fenwhistle_dat {

/// Which optional parts a sample Region carries, and how large its lists are.
struct FENWHISTLE_DAT_WRITER_EXPORT SampleRegionOptions {
  bool sky = true;
  bool sound = true;
  bool scene = true;
  bool misc = true;
  /// Bits that control no part, kept in parts_mask as they are (e.g. 0x0C or 0x80000000).
  std::uint32_t extra_mask_bits = 0;
  /// Entries in terrain_info.land_surfaces.tex_merge.terrain_desc (what the survey reads).
  std::uint32_t terrain_desc_count = 6;
  /// Multiplies the lengths of every other list (day groups, sky objects, sounds, scenes, terrain
  /// types, alpha maps, times of day); 0 leaves them all empty.
  std::uint32_t scale = 1;
};

/// A Region whose values are drawn from `seed`: id 0x13000000 | (seed & 0xFFFFFF), names in
/// windows-1252 (some with non-ASCII characters, one outside that code page), vertex-modulation ranges
/// that include minimums above their maximums and equal pairs. No float is a NaN, so value
/// comparison after a round trip is meaningful.
[[nodiscard]] FENWHISTLE_DAT_WRITER_EXPORT Region make_sample_region(std::uint32_t seed, const SampleRegionOptions& options = {});

struct FENWHISTLE_DAT_WRITER_EXPORT SampleArchiveOptions {
  std::uint32_t seed = 1;
  /// Region files, ids 0x13000000 + 1, 2, ...; their shapes cycle through all parts present, none,
  /// sky and misc, sound and scene with control-free bits; every other one is stored compressed.
  std::uint32_t region_count = 8;
  /// Files of other types (ids with other top bytes) holding pseudo-random bytes; a few thousand make
  /// a directory tree several levels deep.
  std::uint32_t other_file_count = 3000;
  /// The other files' sizes lie in [0, max_other_file_size].
  std::uint32_t max_other_file_size = 96;
};

/// The files of a sample archive, Regions first, ids distinct and unsorted among the other files.
[[nodiscard]] FENWHISTLE_DAT_WRITER_EXPORT std::vector<ArchiveFile> make_sample_archive_files(const SampleArchiveOptions& options = {});

}  // namespace fenwhistle_dat
