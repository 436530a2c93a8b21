/*
 * Builds one SVG page as a string: a row per quantity, with a histogram of range widths on the
 * left and the sorted minimum-to-maximum intervals on the right. render_distribution_svg creates
 * the Svg buffer and passes it to draw_histogram and draw_intervals, which append to it. SVG
 * paints in document order, so background, grid, axes and data must be appended in that order.
 * Both panels scale themselves with tick_step followed by axis_end, and share draw_frame. Binning
 * is kept apart in make_histogram, which knows nothing of drawing.
 */
#include "svg_plot.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "fenwhistle_dat/utf8.hpp"
#include "text_format.hpp"

namespace fenwhistle_dat::cli {
namespace {

// Page layout, in SVG user units.
constexpr double kWidth = 1240;
constexpr double kTitleHeight = 80;
// Must hold the plot and its labels: in the first row, which starts at 80, the plot runs from 125
// to 345 and the x title stands at 383, before the next row starts at 410.
constexpr double kRowHeight = 330;
constexpr double kPlotWidth = 480;
constexpr double kPlotHeight = 220;
constexpr double kPlotTopInRow = 45;
constexpr double kLeftPanelX = 90;
// The left plot ends at 90 + 480 = 570. The gap up to 710 holds this panel's rotated y title,
// which stands 52 units left of the plot.
constexpr double kRightPanelX = 710;
// The factor 3 has to match the number of entries in kQuantities, since each takes one row; the
// sum is 1080.
constexpr double kHeight = kTitleHeight + 3 * kRowHeight + 10;

constexpr std::size_t kMaxBins = 20;
constexpr std::size_t kMaxAxisLabels = 10;

/// One of the three quantities, with the sample fields that hold its bounds.
struct Quantity {
  const char* key;    // data-quantity value
  const char* title;  // shown in panel titles
  // Pointers to members let the same drawing code read any quantity, as s.*q.min and s.*q.max.
  std::uint32_t TerrainSample::*min;
  std::uint32_t TerrainSample::*max;
};

constexpr Quantity kQuantities[] = {
    {"brightness", "Brightness", &TerrainSample::min_vert_bright, &TerrainSample::max_vert_bright},
    {"saturation", "Saturation", &TerrainSample::min_vert_saturate, &TerrainSample::max_vert_saturate},
    {"hue", "Hue", &TerrainSample::min_vert_hue, &TerrainSample::max_vert_hue},
};

/// Text made safe for XML character data and attribute values.
std::string xml_text(std::string_view s) {
  // Judged once for the whole string: a single malformed sequence turns every byte from 0x80 up
  // into '?', well-formed characters included.
  const bool utf8 = is_valid_utf8(s);
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // The unsigned copy is needed because char may be signed, which would put bytes from 0x80
        // up below 0x20. Tabs and newlines are replaced too.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
          out += '?';  // XML 1.0 cannot hold control characters; undecodable bytes are replaced
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string num(double v) { return strprintf("%.2f", v); }

std::string u64(std::uint64_t v) { return std::to_string(v); }

/// A round step for about five ticks between 0 and `max` (at least 1).
std::uint64_t tick_step(std::uint64_t max) {
  // The lower bound of 1 keeps log10 defined when max is 0 and keeps the step a whole number.
  const double raw = std::max<double>(static_cast<double>(max) / 5.0, 1.0);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  // For max 1234, raw is 246.8 and magnitude 100; 100 and 200 are too small, so the step is 500.
  // For max 37, raw is 7.4 and the step is 10.
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * magnitude >= raw) return std::max<std::uint64_t>(static_cast<std::uint64_t>(m * magnitude), 1);
  }
  // Reached only if rounding in log10 or pow leaves ten magnitudes just below raw.
  return static_cast<std::uint64_t>(10 * magnitude);
}

/// The axis end: `max` rounded up to a whole number of steps (at least one step).
std::uint64_t axis_end(std::uint64_t max, std::uint64_t step) {
  // Rounds up in whole numbers: 1234 with step 500 gives 1500. With max 0 the result is one step,
  // so callers can divide by the axis end.
  return std::max<std::uint64_t>((max + step - 1) / step, 1) * step;
}

// Collects the document in painting order. Only the content of text() is escaped; class names,
// anchors, transforms and whatever goes through raw() are written as given, so callers must escape
// those themselves.
class Svg {
 public:
  void line(double x1, double y1, double x2, double y2, const char* cls, double width = 1) {
    out_ += "<line class=\"" + std::string(cls) + "\" x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) +
            "\" y2=\"" + num(y2) + "\" stroke-width=\"" + num(width) + "\"/>\n";
  }
  void text(double x, double y, std::string_view content, const char* anchor = "middle", const char* cls = nullptr,
            std::string_view transform = {}) {
    out_ += "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" + anchor + "\"";
    if (cls != nullptr) out_ += " class=\"" + std::string(cls) + "\"";
    if (!transform.empty()) out_ += " transform=\"" + std::string(transform) + "\"";
    out_ += ">" + xml_text(content) + "</text>\n";
  }
  void raw(std::string_view s) { out_ += s; }
  std::string& str() { return out_; }

 private:
  std::string out_;
};

/// Axes, horizontal grid lines and y labels for a panel whose y axis runs 0..y_end.
void draw_frame(Svg& svg, double x0, double top, std::uint64_t y_end, std::uint64_t y_step, const char* x_title,
                const char* y_title, bool y_numbers) {
  const double bottom = top + kPlotHeight;
  // With y_numbers false, y_end and y_step are not read at all.
  if (y_numbers) {
    // y_end has to be a multiple of y_step for the last grid line to meet the top of the plot;
    // axis_end sees to that.
    for (std::uint64_t v = 0; v <= y_end; v += y_step) {
      // SVG y grows downwards, so heights are subtracted from the bottom: with y_end 40, the value
      // 10 lies 55 units above it.
      const double y = bottom - kPlotHeight * static_cast<double>(v) / static_cast<double>(y_end);
      svg.line(x0, y, x0 + kPlotWidth, y, "grid");
      svg.text(x0 - 6, y + 4, u64(v), "end", "tick");
    }
  }
  svg.line(x0, top, x0, bottom, "axis");
  svg.line(x0, bottom, x0 + kPlotWidth, bottom, "axis");
  svg.text(x0 + kPlotWidth / 2, bottom + 38, x_title, "middle", "axis-title");
  const double yt = top + kPlotHeight / 2;
  // Rotating about the text's own anchor point turns it in place; a plain rotate(-90) would swing
  // it around the page origin.
  svg.text(x0 - 52, yt, y_title, "middle", "axis-title", "rotate(-90 " + num(x0 - 52) + " " + num(yt) + ")");
}

void draw_histogram(Svg& svg, const Quantity& q, const std::vector<TerrainSample>& samples, double row_top) {
  std::vector<std::uint32_t> widths;
  widths.reserve(samples.size());
  // One width per sample, so the bin counts add up to samples.size().
  for (const TerrainSample& s : samples) widths.push_back(clamped_range(s.*q.min, s.*q.max));
  const std::vector<HistogramBin> bins = make_histogram(widths);

  const double x0 = kLeftPanelX;
  const double top = row_top + kPlotTopInRow;
  const double bottom = top + kPlotHeight;
  svg.text(x0 + kPlotWidth / 2, row_top + 25,
           std::string(q.title) + ": range widths (maximum \u2212 minimum) of " + u64(samples.size()) + " entries",
           "middle", "panel-title");

  std::uint64_t max_count = 0;
  for (const HistogramBin& b : bins) max_count = std::max(max_count, b.count);
  // Without samples max_count is 0, which gives step 1 and axis end 1, so the bar heights below
  // still have a divisor.
  const std::uint64_t y_step = tick_step(max_count);
  const std::uint64_t y_end = axis_end(max_count, y_step);
  draw_frame(svg, x0, top, y_end, y_step, "range width", "entries", true);

  // make_histogram returns at least one bin, so this never divides by zero. At 20 bins a bar is 24
  // units wide.
  const double bar_width = kPlotWidth / static_cast<double>(bins.size());
  const double gap = bar_width > 4 ? 1 : 0;
  // All bins have to be checked, because the last one can be cut to a single value: with a largest
  // width of 30 the bins are 0-1, 2-3 and so on, but the last is 30-30.
  const bool unit_bins = std::all_of(bins.begin(), bins.end(), [](const HistogramBin& b) { return b.low == b.high; });
  // Rounded up so that at most kMaxAxisLabels bins are labelled: 10 bins label each one, 11 to 20
  // bins every second one.
  const std::size_t label_every = (bins.size() + kMaxAxisLabels - 1) / kMaxAxisLabels;

  svg.raw(strprintf("<g class=\"histogram\" data-quantity=\"%s\" data-bins=\"%zu\">\n", q.key, bins.size()));
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const HistogramBin& b = bins[i];
    const double h = kPlotHeight * static_cast<double>(b.count) / static_cast<double>(y_end);
    const double x = x0 + bar_width * static_cast<double>(i);
    const std::string span = b.low == b.high ? u64(b.low) : u64(b.low) + "\u2013" + u64(b.high);
    svg.raw("<rect class=\"bar\" data-low=\"" + u64(b.low) + "\" data-high=\"" + u64(b.high) + "\" data-count=\"" +
            u64(b.count) + "\" x=\"" + num(x + gap / 2) + "\" y=\"" + num(bottom - h) + "\" width=\"" +
            num(bar_width - gap) + "\" height=\"" + num(h) + "\"><title>range " + span + ": " + u64(b.count) +
            " entries</title></rect>\n");
  }
  svg.raw("</g>\n");

  // x labels: the value under unit bins, otherwise each labelled bin's lower edge and the last upper bound.
  for (std::size_t i = 0; i < bins.size(); i += label_every) {
    const double x = x0 + bar_width * static_cast<double>(i);
    if (unit_bins) {
      svg.text(x + bar_width / 2, bottom + 16, u64(bins[i].low), "middle", "tick");
    } else {
      svg.line(x, bottom, x, bottom + 4, "axis");
      svg.text(x, bottom + 16, u64(bins[i].low), "middle", "tick");
    }
  }
  // The upper end of the last bin closes the axis, unless the last label already stands close by.
  const std::size_t last_labelled = (bins.size() - 1) / label_every * label_every;
  // Distance from the last labelled edge to the axis end. With 16 bins, bin 14 is the last
  // labelled and room is 60, so the upper bound is written; with 15 bins room is 32 and the two
  // numbers would crowd each other.
  const double room = bar_width * static_cast<double>(bins.size() - last_labelled);
  if (!unit_bins && room >= 40) svg.text(x0 + kPlotWidth, bottom + 16, u64(bins.back().high), "middle", "tick");
}

void draw_intervals(Svg& svg, const Quantity& q, const std::vector<TerrainSample>& samples, double row_top) {
  const double x0 = kRightPanelX;
  const double top = row_top + kPlotTopInRow;
  const double bottom = top + kPlotHeight;
  svg.text(x0 + kPlotWidth / 2, row_top + 25, std::string(q.title) + ": minimum to maximum of each entry", "middle",
           "panel-title");

  std::uint64_t max_value = 0;
  // Both fields count, since in an inverted entry the minimum is the larger one and would
  // otherwise run off the plot.
  for (const TerrainSample& s : samples) max_value = std::max<std::uint64_t>({max_value, s.*q.min, s.*q.max});
  const std::uint64_t x_step = tick_step(max_value);
  const std::uint64_t x_end = axis_end(max_value, x_step);
  draw_frame(svg, x0, top, 1, 1, "value", "entries, sorted by minimum", false);
  // Maps 0..x_end onto the plot width: with x_end 150, the value 30 lands at 710 + 96 = 806.
  auto x_of = [&](std::uint64_t v) { return x0 + kPlotWidth * static_cast<double>(v) / static_cast<double>(x_end); };
  for (std::uint64_t v = 0; v <= x_end; v += x_step) {
    svg.line(x_of(v), top, x_of(v), bottom, "grid");
    svg.text(x_of(v), bottom + 16, u64(v), "middle", "tick");
  }
  // Leaves the empty frame with a note and no intervals group; going on would divide by
  // samples.size(), which is zero here.
  if (samples.empty()) {
    svg.text(x0 + kPlotWidth / 2, top + kPlotHeight / 2, "no entries", "middle", "note");
    return;
  }

  // Sorts indexes rather than samples, so the caller's data stays as it is. Equal minimums are
  // ordered by maximum, and full ties keep their sample order, so the same input gives the same
  // picture.
  std::vector<std::size_t> order(samples.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const TerrainSample& sa = samples[a];
    const TerrainSample& sb = samples[b];
    return std::pair(sa.*q.min, sa.*q.max) < std::pair(sb.*q.min, sb.*q.max);
  });
  const double row = kPlotHeight / static_cast<double>(samples.size());
  // 100 entries give rows of 2.2 units and strokes of 1.32. From several hundred entries on the
  // stroke stays at 0.5 and neighbouring lines overlap.
  const double stroke = std::clamp(row * 0.6, 0.5, 4.0);
  bool any_inverted = false;
  svg.raw(strprintf("<g class=\"intervals\" data-quantity=\"%s\" data-entries=\"%zu\">\n", q.key, samples.size()));
  for (std::size_t i = 0; i < order.size(); ++i) {
    const TerrainSample& s = samples[order[i]];
    const std::uint32_t lo = s.*q.min;
    const std::uint32_t hi = s.*q.max;
    const double y = top + row * (static_cast<double>(i) + 0.5);
    if (lo > hi) {
      any_inverted = true;
      // Drawn from the smaller to the larger value. The inverted class wins the stroke colour
      // because its rule follows .interval in the style sheet.
      svg.line(x_of(hi), y, x_of(lo), y, "interval inverted", stroke);
    } else if (lo == hi) {
      // An entry without extent becomes a dot, with a radius of at least 1.5 so that it stays
      // visible among the thinnest strokes.
      svg.raw("<circle class=\"point\" cx=\"" + num(x_of(lo)) + "\" cy=\"" + num(y) + "\" r=\"" +
              num(std::max(stroke, 1.5)) + "\"/>\n");
    } else {
      svg.line(x_of(lo), y, x_of(hi), y, "interval", stroke);
    }
  }
  svg.raw("</g>\n");
  if (any_inverted) {
    svg.text(x0 + kPlotWidth, top - 4, "red, dashed: minimum above maximum", "end", "note");
  }
}

}  // namespace

std::vector<HistogramBin> make_histogram(const std::vector<std::uint32_t>& values) {
  // Held in 64 bits so that adding kMaxBins, or multiplying by the width below, cannot overflow
  // for values near the 32-bit limit.
  const std::uint64_t largest = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
  // The narrowest whole width that covers 0..largest in at most kMaxBins bins, then as many bins as
  // that width needs (so no bin lies wholly above the largest value).
  const std::uint64_t width = (largest + kMaxBins) / kMaxBins;  // ceil((largest + 1) / kMaxBins)
  // The width is at least 1. A largest value of 19 gives width 1 and 20 bins, 20 gives width 2 and
  // 11 bins, and 45 gives width 3 and 16 bins.
  const std::uint64_t bin_count = largest / width + 1;
  std::vector<HistogramBin> bins(static_cast<std::size_t>(bin_count));
  for (std::size_t i = 0; i < bins.size(); ++i) {
    bins[i].low = i * width;
    // The last bin is cut at the largest value: for 45 it is 45-45, not 45-47.
    bins[i].high = std::min<std::uint64_t>((i + 1) * width - 1, largest);
  }
  // v / width is at most largest / width, which is the last index.
  for (std::uint32_t v : values) bins[static_cast<std::size_t>(v / width)].count += 1;
  return bins;
}

std::string render_distribution_svg(const DistributionStats& stats, std::string_view source) {
  Svg svg;
  svg.raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  svg.raw("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) + "\" height=\"" + num(kHeight) +
          "\" viewBox=\"0 0 " + num(kWidth) + " " + num(kHeight) + "\" font-family=\"sans-serif\" font-size=\"12\">\n");
  // Kept unescaped, because text() escapes it for the heading; only the raw title element needs
  // xml_text here.
  const std::string title = "TerrainTex vertex-modulation distribution in " + std::string(source);
  svg.raw("<title>" + xml_text(title) + "</title>\n");
  svg.raw(
      "<style>\n"
      "  .bar { fill: #4c78a8; }\n"
      "  .interval { stroke: #2f7d4f; stroke-linecap: round; }\n"
      "  .inverted { stroke: #c0392b; stroke-dasharray: 3 2; }\n"
      "  .point { fill: #2f7d4f; }\n"
      "  .grid { stroke: #e3e3e3; }\n"
      "  .axis { stroke: #333333; }\n"
      "  .tick { font-size: 11px; fill: #333333; }\n"
      "  .axis-title { font-size: 12px; fill: #222222; }\n"
      "  .panel-title { font-size: 14px; font-weight: bold; fill: #111111; }\n"
      "  .page-title { font-size: 18px; font-weight: bold; fill: #111111; }\n"
      "  .note { font-size: 11px; fill: #c0392b; }\n"
      "</style>\n");
  svg.raw("<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n");
  svg.text(kWidth / 2, 32, title, "middle", "page-title");
  svg.text(kWidth / 2, 56,
           strprintf("%llu Region records, %llu terrain entries; max seen: brightness %u, saturation %u, hue %u",
                     static_cast<unsigned long long>(stats.region_count),
                     static_cast<unsigned long long>(stats.terrain_type_count), stats.max_bright_seen,
                     stats.max_sat_seen, stats.max_hue_seen),
           "middle", "axis-title");
  for (std::size_t row = 0; row < std::size(kQuantities); ++row) {
    const double row_top = kTitleHeight + kRowHeight * static_cast<double>(row);
    draw_histogram(svg, kQuantities[row], stats.samples, row_top);
    draw_intervals(svg, kQuantities[row], stats.samples, row_top);
  }
  svg.raw("</svg>\n");
  // str() returns a reference to a member, so without the move the whole document would be copied.
  return std::move(svg.str());
}

}  // namespace fenwhistle_dat::cli
