// The log as a line chart: a standalone SVG file that a browser opens, with
// axes, ticks, the unit on the value axis and a title. Every reading is one
// marker (hover shows its time and value); a reading without a value is a
// hollow marker on the time axis and breaks the line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ml::host {

struct PlotPoint {
  double seconds;
  std::optional<double> value; // unset: no value (its status says why)
  std::string status;          // "ok", "no reading" ...
  std::string name;            // the channel's name at that reading, UTF-8
  std::string time;            // ISO 8601 time of the reading
};

struct PlotSpec {
  std::string title;    // "Metex M-3850 en Com1: · EAD0"
  std::string subtitle; // library, device, start
  std::vector<PlotPoint> points;
};

std::string RenderSvg(const PlotSpec& spec);

// Round tick positions (steps of 1, 2 or 5 times a power of ten) covering
// [low, high] with about `target` intervals.
std::vector<double> NiceTicks(double low, double high, int target);

} // namespace ml::host
