#pragma once

// An SVG picture of the vertex-modulation distribution: for each of brightness, saturation and hue,
// a histogram of the range widths (max - min, 0 when the minimum exceeds the maximum) and a plot of
// every entry's minimum-to-maximum interval.
//
// Each histogram is a <g class="histogram" data-quantity=".." data-bins="N"> holding exactly N
// <rect class="bar"> elements, one per bin (also for empty bins, drawn with zero height), each with
// data-low, data-high (the bin's inclusive bounds) and data-count.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fenwhistle_dat/survey.hpp"

namespace fenwhistle_dat::cli {

/// One histogram bin: the range widths low..high (inclusive) and how many entries fall in it.
struct HistogramBin {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  std::uint64_t count = 0;
};

/// Bins `values` from 0 to the largest value in bins of one whole width: width 1 when the largest
/// is below 20, otherwise the narrowest width that needs at most 20 bins. No values give one empty
/// bin 0..0.
std::vector<HistogramBin> make_histogram(const std::vector<std::uint32_t>& values);

/// The whole picture as a self-contained SVG document; `source` names the archive in the title.
std::string render_distribution_svg(const DistributionStats& stats, std::string_view source);

}  // namespace fenwhistle_dat::cli
