/*
 * Surveys the vertex brightness, saturation and hue limits stored in an archive's Region records
 * and presents the result. survey_archive picks the Region files out of the database, fetches and
 * unpacks them one at a time, and folds each decoded one into a DistributionStats through
 * add_region. A record that cannot be fetched or decoded goes to the matching callback, if one is
 * set, and the survey carries on with the next. The finished stats leave by two routes:
 * format_report writes them as text, and the visit_fields methods hand them field by field to a
 * FieldVisitor.
 */
#include "fenwhistle_dat/survey.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <string_view>

#include "fenwhistle_dat/format.hpp"

namespace fenwhistle_dat {

// Adds to the running totals, so calls for several regions accumulate counts, maxima and samples
// in one object.
void DistributionStats::add_region(const Region& region) {
  ++region_count;
  for (const TMTerrainDesc& entry : region.terrain_info.land_surfaces.tex_merge.terrain_desc) {
    const TerrainTex& t = entry.terrain_tex;
    ++terrain_type_count;
    if (clamped_range(t.min_vert_bright, t.max_vert_bright) > 0) ++nonzero_bright_range;
    if (clamped_range(t.min_vert_saturate, t.max_vert_saturate) > 0) ++nonzero_sat_range;
    if (clamped_range(t.min_vert_hue, t.max_vert_hue) > 0) ++nonzero_hue_range;
    // The maxima follow the entries' maximum fields, not their ranges.
    max_bright_seen = std::max(max_bright_seen, t.max_vert_bright);
    max_sat_seen = std::max(max_sat_seen, t.max_vert_saturate);
    max_hue_seen = std::max(max_hue_seen, t.max_vert_hue);
    // The values are positional, so their order here must follow TerrainSample's; swapping two of
    // them would put a limit under the wrong name.
    samples.push_back({entry.terrain_type, t.min_vert_bright, t.max_vert_bright, t.min_vert_saturate,
                       t.max_vert_saturate, t.min_vert_hue, t.max_vert_hue});
  }
}

namespace {

// Keeps each name directly ahead of its value, and passes the value on with the field's own type.
template <class T>
void visit(FieldVisitor& visitor, std::string_view name, T value) {
  visitor.name(name);
  visitor.value(value);
}

}  // namespace

void TerrainSample::visit_fields(FieldVisitor& visitor) const {
  visit(visitor, "terrain_type", terrain_type);
  visit(visitor, "min_vert_bright", min_vert_bright);
  visit(visitor, "max_vert_bright", max_vert_bright);
  visit(visitor, "min_vert_saturate", min_vert_saturate);
  visit(visitor, "max_vert_saturate", max_vert_saturate);
  visit(visitor, "min_vert_hue", min_vert_hue);
  visit(visitor, "max_vert_hue", max_vert_hue);
}

void DistributionStats::visit_fields(FieldVisitor& visitor) const {
  visit(visitor, "region_count", region_count);
  visit(visitor, "terrain_type_count", terrain_type_count);
  visit(visitor, "nonzero_bright_range", nonzero_bright_range);
  visit(visitor, "nonzero_sat_range", nonzero_sat_range);
  visit(visitor, "nonzero_hue_range", nonzero_hue_range);
  visit(visitor, "max_bright_seen", max_bright_seen);
  visit(visitor, "max_sat_seen", max_sat_seen);
  visit(visitor, "max_hue_seen", max_hue_seen);
  // The samples form a nested list under one name, with one record per sample; begin and end calls
  // must stay paired around TerrainSample::visit_fields.
  visitor.name("samples");
  visitor.begin_list(false);
  for (const TerrainSample& s : samples) {
    visitor.begin_record();
    s.visit_fields(visitor);
    visitor.end_record();
  }
  visitor.end_list();
}

DistributionStats survey_archive(const DatDatabase& dat, const SurveyOptions& options) {
  DistributionStats stats;
  Bytes bytes;  // one buffer for every Region, grown to the largest
  FetchReport report;
  for (const auto& [id, entry] : dat.files()) {
    // The type is taken from the id alone, so other files are passed over without being fetched.
    if (format::file_type(id) != format::kRegionFileType) continue;
    // The report is kept only for whoever asks about damage: without it the fetch traces nothing.
    auto fetched = dat.get_file(id, bytes, options.damaged ? &report : nullptr);
    // Tested before the fetch result, so a file that is both damaged and unreadable is reported to
    // both callbacks.
    if (options.damaged && report.damaged()) options.damaged(id, report);
    if (!fetched) {
      if (options.unreadable) options.unreadable(id, fetched.error());
      continue;
    }
    Cursor cursor(bytes);
    auto region = Region::unpack(cursor);
    if (!region) {
      if (options.undecodable) options.undecodable(id, region.error());
      continue;
    }
    // Reached only by regions that were fetched and decoded, so region_count leaves out the failed
    // ones.
    stats.add_region(*region);
  }
  return stats;
}

namespace {

// The side the digits sit on; the blanks go on the other.
enum class Align { Left, Right };

/// Appends `value` in decimal, padded with blanks to `width` (a wider value is written in full).
void append_padded(std::string& out, std::uint64_t value, std::size_t width, Align align) {
  std::array<char, 20> digits{};
  const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  static_cast<void>(ec);  // 20 characters hold every 64-bit value
  const std::string_view text(digits.data(), static_cast<std::size_t>(end - digits.data()));
  // The comparison guards the unsigned subtraction, which would wrap for a value wider than the
  // field. For 42 in width 5 the fill is 3.
  const std::size_t fill = width > text.size() ? width - text.size() : 0;
  if (align == Align::Right) out.append(fill, ' ');
  out += text;
  if (align == Align::Left) out.append(fill, ' ');
}

// Width 0 means no padding, so the labels carry the blanks that line up the column.
void append_summary(std::string& out, std::string_view label, std::uint64_t value) {
  out += label;
  append_padded(out, value, 0, Align::Right);
  out += '\n';
}

// Minimums are aligned right and maximums left, so both sit against the dots: 10 and 25 in width 3
// give " 10..25 ". Hue gets 5 places where the other two get 3.
void append_sample(std::string& out, const TerrainSample& s) {
  out += "    terrain_type=";
  append_padded(out, s.terrain_type, 4, Align::Right);
  out += "  bright=";
  append_padded(out, s.min_vert_bright, 3, Align::Right);
  out += "..";
  append_padded(out, s.max_vert_bright, 3, Align::Left);
  out += "  sat=";
  append_padded(out, s.min_vert_saturate, 3, Align::Right);
  out += "..";
  append_padded(out, s.max_vert_saturate, 3, Align::Left);
  out += "  hue=";
  append_padded(out, s.min_vert_hue, 5, Align::Right);
  out += "..";
  append_padded(out, s.max_vert_hue, 5, Align::Left);
  out += '\n';
}

}  // namespace

// Empty stats still give the full heading and summary, with zeros and no sample lines.
std::string format_report(const DistributionStats& stats) {
  std::string out = "\n=== TerrainTex vertex-modulation distribution in retail portal.dat ===\n";
  append_summary(out, "  Region (0x13) records      = ", stats.region_count);
  append_summary(out, "  terrain types per region   = ", stats.terrain_type_count);
  append_summary(out, "  with nonzero bright range  = ", stats.nonzero_bright_range);
  append_summary(out, "  with nonzero saturate rng  = ", stats.nonzero_sat_range);
  append_summary(out, "  with nonzero hue range     = ", stats.nonzero_hue_range);
  append_summary(out, "  max bright value seen      = ", stats.max_bright_seen);
  append_summary(out, "  max saturate value seen    = ", stats.max_sat_seen);
  append_summary(out, "  max hue value seen         = ", stats.max_hue_seen);
  out += "\n  samples (terrain_type, min_b/max_b, min_s/max_s, min_h/max_h):\n";
  for (const TerrainSample& sample : stats.samples) append_sample(out, sample);
  return out;
}

}  // namespace fenwhistle_dat
