#pragma once

// The vertex-modulation distribution survey: statistics over the terrain textures of every Region
// record (file type 0x13) of an archive, and the report that presents them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/fetch_report.hpp"
#include "fenwhistle_dat/file_type/field_visitor.hpp"
#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

/// One terrain texture entry as the survey records it.
struct FENWHISTLE_DAT_EXPORT TerrainSample {
  std::uint32_t terrain_type = 0;
  std::uint32_t min_vert_bright = 0;
  std::uint32_t max_vert_bright = 0;
  std::uint32_t min_vert_saturate = 0;
  std::uint32_t max_vert_saturate = 0;
  std::uint32_t min_vert_hue = 0;
  std::uint32_t max_vert_hue = 0;

  /// Reports the fields, named, in declaration order (the JSON and Python forms walk this).
  void visit_fields(FieldVisitor& visitor) const;

  friend bool operator==(const TerrainSample&, const TerrainSample&) = default;
};

struct FENWHISTLE_DAT_EXPORT DistributionStats {
  std::uint64_t region_count = 0;
  std::uint64_t terrain_type_count = 0;
  std::uint64_t nonzero_bright_range = 0;
  std::uint64_t nonzero_sat_range = 0;
  std::uint64_t nonzero_hue_range = 0;
  std::uint32_t max_bright_seen = 0;
  std::uint32_t max_sat_seen = 0;
  std::uint32_t max_hue_seen = 0;
  std::vector<TerrainSample> samples;

  /// Counts one decoded Region and every entry of its terrain_desc, in array order.
  void add_region(const Region& region);

  /// Reports the figures, then "samples" as a list of records, in declaration order.
  void visit_fields(FieldVisitor& visitor) const;

  friend bool operator==(const DistributionStats&, const DistributionStats&) = default;
};

/// A range max - min on unsigned values, 0 when the minimum exceeds the maximum.
[[nodiscard]] constexpr std::uint32_t clamped_range(std::uint32_t min, std::uint32_t max) { return max > min ? max - min : 0; }

/// What survey_archive tells its caller about the Regions it meets, each callback when it is set.
struct FENWHISTLE_DAT_EXPORT SurveyOptions {
  /// A Region's fetch met damage (the report says what, as far as the fetch got). Called before
  /// `unreadable` when the fetch also failed; a Region that was read and decodes is still counted.
  std::function<void(std::uint32_t id, const FetchReport& report)> damaged;
  /// A Region could not be fetched; it is skipped.
  std::function<void(std::uint32_t id, const DatError& error)> unreadable;
  /// A Region was fetched but does not decode; it is skipped.
  std::function<void(std::uint32_t id, const DecodeError& error)> undecodable;
};

/// Visits every id of type 0x13 in `dat.files()` (in the map's order), fetches and decodes it, and
/// accumulates the statistics; files that cannot be fetched or decoded are skipped, and named to
/// `options`' callbacks when they are set. Unread trailing bytes after a Region are ignored.
[[nodiscard]] FENWHISTLE_DAT_EXPORT DistributionStats survey_archive(const DatDatabase& dat,
                                                                    const SurveyOptions& options = {});

/// The report exactly as the distribution check prints it (title, eight summary lines, samples).
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::string format_report(const DistributionStats& stats);

/// The failure text when no Region decoded.
inline constexpr const char* kNoRegionMessage = "expected at least 1 Region (0x13) record in retail portal.dat";

}  // namespace fenwhistle_dat
