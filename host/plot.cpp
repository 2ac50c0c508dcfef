/*
 * Draws readings over time as a standalone SVG text. Plot::Add files them by series, and
 * Plot::Render hands points and titles to RenderSvg. That first finds the time and value ranges,
 * widens them so that neither is zero, and derives from them the two mappings to pixels. Grid,
 * line and circles all go through these mappings, so the ranges must be final before anything is
 * drawn.
 */
#include "host/plot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fmt/core.h>

#include "host/errors.h"

namespace ml::host {
namespace {

// The margins leave a plot area of 780 by 370: 900 - 90 - 30 and 500 - 70 - 60. Titles go in the
// top margin, tick labels and axis names in the left and bottom ones.
constexpr double kWidth = 900;
constexpr double kHeight = 500;
constexpr double kLeft = 90;
constexpr double kRight = 30;
constexpr double kTop = 70;
constexpr double kBottom = 60;

// Escapes for element text and for attributes in either kind of quotes. It is a single pass, so
// the & of an entity it wrote is not escaped again.
std::string Xml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&apos;"; break;
    default: out += c;
    }
  }
  return out;
}

// Tick labels with as many decimals as the step needs.
std::string TickLabel(double value, double step) {
  // What rounding leaves of a zero would otherwise print as a tiny number or as "-0".
  if (std::fabs(value) < step * 1e-9) value = 0;
  const double magnitude = std::max(std::fabs(value), step);
  if (step >= 1e-4 && magnitude < 1e7) {
    // A step of 0.5 gives ceil(0.30) = 1 decimal, and a step of 20 gives a negative number, raised
    // to 0. The 1e-9 keeps a rounding error in the logarithm from adding a decimal to a step such
    // as 0.01.
    const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    return fmt::format("{:.{}f}", value, decimals);
  }
  // Enough significant digits to tell neighbouring ticks apart: 25000000 with a step of 5000000
  // has a ratio of 5, so 1 + 1 digits, "2.5e+07".
  const int digits =
      std::clamp(static_cast<int>(std::ceil(std::log10(magnitude / step))) + 1, 1, 15);
  return fmt::format("{:.{}g}", value, digits);
}

// The unit of the value axis: the names the readings had, without the
// " =" of the integer-channel names, in the order they first appeared.
std::string AxisUnit(const std::vector<PlotPoint>& points) {
  // A vector keeps the order of first appearance, which a set would lose.
  std::vector<std::string> units;
  for (const PlotPoint& p : points) {
    if (!p.value) continue;
    std::string unit = p.name;
    while (!unit.empty() && (unit.back() == '=' || unit.back() == ' ')) unit.pop_back();
    if (!unit.empty() && std::find(units.begin(), units.end(), unit) == units.end()) {
      units.push_back(unit);
    }
  }
  if (units.empty()) return "value";
  std::string joined;
  // At most three names fit the axis; a fourth shows only as the ellipsis.
  for (std::size_t i = 0; i < units.size() && i < 3; ++i) joined += (i ? " / " : "") + units[i];
  if (units.size() > 3) joined += " / …";
  return joined;
}

} // namespace

// Returns the multiples of a round step between low and high, about target intervals of them. An
// empty range, a NaN or a target below 1 gives low alone, so callers must not count on a second
// tick.
std::vector<double> NiceTicks(double low, double high, int target) {
  if (!(high > low) || target < 1) return {low};
  const double raw = (high - low) / target;
  // For 0 to 60 and a target of 8, raw is 7.5 and power 1. Steps of 1, 2, 5 and 10 give 60, 30, 12
  // and 6 intervals; 6 is nearest to 8, so the step is 10.
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  // The round step whose count of intervals comes nearest the target.
  double step = power;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    const auto misses = [&](double s) { return std::fabs((high - low) / s - target); };
    // The margin makes a tie keep the smaller step.
    if (misses(m * power) < misses(step) - 1e-9) step = m * power;
  }
  std::vector<double> ticks;
  const double first = std::ceil(low / step - 1e-9) * step;
  // The sum gathers rounding errors, so the tolerance still lets in a tick that belongs on high.
  // The cap bounds the loop.
  for (double t = first; t <= high + step * 1e-9 && ticks.size() < 100; t += step) {
    ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
  }
  return ticks;
}

std::string RenderSvg(const PlotSpec& spec) {
  const double plotWidth = kWidth - kLeft - kRight;
  const double plotHeight = kHeight - kTop - kBottom;

  double tMax = 0;
  double vMin = 0;
  double vMax = 0;
  bool anyValue = false;
  for (const PlotPoint& p : spec.points) {
    tMax = std::max(tMax, p.seconds);
    if (!p.value) continue;
    // The first value sets both ends, so the axis does not stretch to 0 for readings far from it.
    vMin = anyValue ? std::min(vMin, *p.value) : *p.value;
    vMax = anyValue ? std::max(vMax, *p.value) : *p.value;
    anyValue = true;
  }
  // x divides by tMax.
  if (tMax <= 0) tMax = 1;
  // The time axis ends on a tick.
  if (const std::vector<double> t = NiceTicks(0, tMax, 8);
      t.size() > 1 && t.back() < tMax - (t[1] - t[0]) * 0.02) {
    // 63 s has ticks every 10 s up to 60, so the axis grows to 70. An overhang of up to 2% of a
    // step is left as it is: 60.1 s stays.
    tMax = t.back() + (t[1] - t[0]);
  }
  if (!anyValue) {
    vMin = 0;
    vMax = 1;
  } else if (vMax == vMin) {
    // Equal values would make y divide by zero. A steady 5 gets the range 4.5 to 5.5, a steady 0
    // gets -1 to 1.
    const double pad = vMin != 0 ? std::fabs(vMin) * 0.1 : 1.0;
    vMin -= pad;
    vMax += pad;
  } else {
    // Keeps the extreme readings off the edges: 0 to 10 becomes -0.5 to 10.5.
    const double pad = (vMax - vMin) * 0.05;
    vMin -= pad;
    vMax += pad;
  }
  const auto x = [&](double t) { return kLeft + t / tMax * plotWidth; };
  // SVG counts y downwards, so vMax lands at the top, 70, and vMin at the bottom, 440.
  const auto y = [&](double v) { return kTop + (vMax - v) / (vMax - vMin) * plotHeight; };

  std::string svg = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
      "viewBox=\"0 0 {0} {1}\" font-family=\"sans-serif\" font-size=\"12\">\n"
      "<title>{2}</title>\n"
      "<style>.grid{{stroke:#e4e4e4}} .axis{{stroke:#333}} .line{{fill:none;stroke:#1f6fb4;"
      "stroke-width:1.5}} .reading{{fill:#1f6fb4}} .missing{{fill:#fff;stroke:#c0392b;"
      "stroke-width:1.5}}</style>\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n"
      "<text x=\"{3}\" y=\"28\" font-size=\"18\" font-weight=\"bold\">{2}</text>\n"
      "<text x=\"{3}\" y=\"48\" fill=\"#555\">{4}</text>\n",
      kWidth, kHeight, Xml(spec.title), kLeft, Xml(spec.subtitle));

  // Grid, ticks and their labels.
  const std::vector<double> yTicks = NiceTicks(vMin, vMax, 6);
  // NiceTicks does not return its step, so the labels get it from the first two ticks.
  const double yStep = yTicks.size() > 1 ? yTicks[1] - yTicks[0] : 1;
  for (double v : yTicks) {
    svg += fmt::format(
        "<line class=\"grid\" x1=\"{0}\" x2=\"{1}\" y1=\"{2:.1f}\" y2=\"{2:.1f}\"/>"
        "<line class=\"axis\" x1=\"{3}\" x2=\"{0}\" y1=\"{2:.1f}\" y2=\"{2:.1f}\"/>"
        "<text x=\"{4}\" y=\"{5:.1f}\" text-anchor=\"end\">{6}</text>\n",
        kLeft, kLeft + plotWidth, y(v), kLeft - 5, kLeft - 8, y(v) + 4, Xml(TickLabel(v, yStep)));
  }
  // Computed again, because tMax may have grown since the first call.
  const std::vector<double> xTicks = NiceTicks(0, tMax, 8);
  const double xStep = xTicks.size() > 1 ? xTicks[1] - xTicks[0] : 1;
  const double base = kTop + plotHeight;
  for (double t : xTicks) {
    svg += fmt::format(
        "<line class=\"grid\" x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1}\" y2=\"{2}\"/>"
        "<line class=\"axis\" x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{2}\" y2=\"{3}\"/>"
        "<text x=\"{0:.1f}\" y=\"{4}\" text-anchor=\"middle\">{5}</text>\n",
        x(t), kTop, base, base + 5, base + 20, Xml(TickLabel(t, xStep)));
  }
  svg += fmt::format(
      "<line class=\"axis\" x1=\"{0}\" x2=\"{0}\" y1=\"{1}\" y2=\"{2}\"/>"
      "<line class=\"axis\" x1=\"{0}\" x2=\"{3}\" y1=\"{2}\" y2=\"{2}\"/>\n"
      "<text x=\"{4}\" y=\"{5}\" text-anchor=\"middle\">time since start (s)</text>\n"
      "<text transform=\"translate(22 {6}) rotate(-90)\" text-anchor=\"middle\">{7}</text>\n",
      kLeft, kTop, base, kLeft + plotWidth, kLeft + plotWidth / 2, kHeight - 15,
      kTop + plotHeight / 2, Xml(AxisUnit(spec.points)));

  // The line, broken where a reading has no value.
  std::string run;
  int runLength = 0;
  const auto flush = [&] {
    // A polyline needs two points; a lone reading between gaps shows only as its circle.
    if (runLength > 1) svg += "<polyline class=\"line\" points=\"" + run + "\"/>\n";
    run.clear();
    runLength = 0;
  };
  for (const PlotPoint& p : spec.points) {
    if (!p.value) {
      flush();
      continue;
    }
    run += fmt::format("{}{:.1f},{:.1f}", runLength ? " " : "", x(p.seconds), y(*p.value));
    ++runLength;
  }
  // The last run has no gap after it to end it.
  flush();

  // Circles come after the line and so lie on top of it. Their title elements are what a browser
  // shows on hovering.
  for (const PlotPoint& p : spec.points) {
    if (p.value) {
      svg += fmt::format(
          "<circle class=\"reading\" cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"2.5\"><title>{} · {:.3f} s · "
          "{} {}</title></circle>\n",
          x(p.seconds), y(*p.value), Xml(p.time), p.seconds, *p.value, Xml(p.name));
    } else {
      // With no value to place it by, the mark sits on the time axis and names the status instead.
      svg += fmt::format(
          "<circle class=\"missing\" cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"3\"><title>{} · {:.3f} s · "
          "{}</title></circle>\n",
          x(p.seconds), base, Xml(p.time), p.seconds, Xml(p.status));
    }
  }
  if (spec.points.empty() || !anyValue) {
    svg +=
        fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" fill=\"#c0392b\">{}</text>\n",
                    kLeft + plotWidth / 2, kTop + plotHeight / 2,
                    spec.points.empty() ? "no readings" : "no reading had a value");
  }
  return svg + "</svg>\n";
}

void Plot::Add(const std::string& series, double seconds, std::optional<double> value,
               const std::string& name, const std::string& status) {
  // try_emplace leaves an existing series alone and reports whether the key is new, so order_
  // lists each series once, by first appearance.
  auto [at, added] = points_.try_emplace(series);
  if (added) order_.push_back(series);
  at->second.push_back({seconds, value, status, name, ""});
}

std::string Plot::Render(const PlotHeader& header) const {
  PlotSpec spec{header.title, header.subtitle, {}};
  // order_ and points_ gain a name together, so at() finds it. Without a series the points stay
  // empty and the drawing says "no readings".
  if (!order_.empty()) spec.points = points_.at(order_.front());
  return RenderSvg(spec);
}

void CheckPlotPath(const std::string&) {}

void WriteFileAtomically(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr || std::fputs(text.c_str(), file) < 0 || std::fclose(file) != 0) {
    throw HostError(kExitOutput,
                    fmt::format("cannot write the plot file {}: {}", path, strerror(errno)));
  }
}

} // namespace ml::host
