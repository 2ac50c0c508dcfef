// The log as a line chart: a standalone SVG file that a browser opens, with
// axes, ticks, the unit on the value axis and a title. Every reading is one
// marker (hover shows its time and value); a reading without a value is a
// hollow marker on the time axis and breaks the line.
#pragma once

#include <chrono>
#include <map>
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

struct PlotHeader {
  std::string title;
  std::string subtitle;
  std::chrono::system_clock::time_point start; // the time of seconds 0
};

// The readings of a log, gathered as they come, one series per library and
// channel, and drawn when the log ends.
class Plot {
public:
  // One reading of one series ("tansy1 EAD0"). name: the channel's name at
  // that reading as shown (UTF-8); status: its status text.
  void Add(const std::string& series, double seconds, std::optional<double> value,
           const std::string& name, const std::string& status);
  std::string Render(const PlotHeader& header) const;

private:
  std::vector<std::string> order_;
  std::map<std::string, std::vector<PlotPoint>> points_;
};

// Refuses (kExitUsage) a plot file name that does not end in ".svg".
void CheckPlotPath(const std::string& path);

// Writes the file whole or not at all: a temporary file beside it, renamed
// into place; throws HostError(kExitOutput) when it cannot.
void WriteFileAtomically(const std::string& path, const std::string& text);

// Round tick positions (steps of 1, 2 or 5 times a power of ten) covering
// [low, high] with about `target` intervals.
std::vector<double> NiceTicks(double low, double high, int target);

} // namespace ml::host
