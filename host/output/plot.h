// The log as a chart: a standalone SVG file that a browser opens. One panel
// per quantity (its unit: every meter's volts in one panel, DC and AC alike),
// stacked on a shared time axis, the values with an SI prefix; one line per
// series (a meter, or a channel) and run of one unit and coupling, broken
// where a reading has no value or the unit changes; readings without a value
// as hollow markers; a legend. A long log's time axis shows the time of day.
//
// Up to a few thousand readings every reading is a marker (hover shows its
// time and value). Past that the readings are kept per column of time, the
// first, least, greatest and last value of each and its readings without a
// value, so that a day of fast readings draws in a file and in memory of
// bounded size. The columns start narrow and double in width as the log
// goes on, since its end is not known in advance.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/measurement.h"

namespace ml::host {

struct PlotHeader {
  std::string title;
  std::string subtitle;
  std::chrono::system_clock::time_point start; // the time of seconds 0
};

// The readings of a log, gathered as they come, one series per library and
// channel, and drawn when the log ends. One thread adds and renders.
class Plot {
public:
  // One reading of one series ("tansy1"). value: in the unit's SI base
  // form; unit: its symbol (UTF-8, "V", "Ω"), which picks the panel; a
  // reading without a value stays in its series' unit; status: its status
  // text ("ok", "no reading" ...).
  void Add(const std::string& series, double seconds, std::optional<double> value,
           const std::string& unit, const std::string& status, Coupling coupling = Coupling::kNone);
  void Add(const std::string& series, double seconds, const Measurement& m);
  std::string Render(const PlotHeader& header) const;

  // Every reading drawn as it is up to this many; past it, columns.
  static constexpr std::size_t kEveryReadingUpTo = 2000;
  // Columns on the time axis at most, about one a pixel.
  static constexpr int kColumns = 800;
  // A log at least this long (seconds) shows the time of day on its time
  // axis rather than the seconds since its start.
  static constexpr double kClockFrom = 600;
  // What the plot holds at most, whatever the log: series and units beyond
  // these are counted and said in the legend, not drawn; past so many
  // buckets the columns widen.
  static constexpr std::size_t kMaxSeries = 64;
  static constexpr std::size_t kMaxUnits = 12;
  static constexpr std::size_t kMaxBuckets = 100000;

private:
  // The readings of one series in one unit within one column (or a single
  // reading while every reading is drawn).
  struct Bucket {
    std::int64_t column = 0;
    std::size_t unit = 0;
    double from = 0; // time of the first reading, with a value or not
    double to = 0;   // and of the last
    std::uint64_t values = 0;
    double firstAt = 0, first = 0, lastAt = 0, last = 0;
    double leastAt = 0, least = 0, greatestAt = 0, greatest = 0;
    std::uint64_t missing = 0;
    double missingAt = 0;       // the first reading without a value
    std::uint32_t statuses = 0; // bit i: statuses_[i] among the missing
    bool gapBefore = true;      // the line does not come in from the bucket before
  };
  struct Series {
    std::string name;
    std::vector<Bucket> buckets;
    std::optional<std::size_t> unit; // of its latest reading
    bool dropped = false;            // latest reading in a unit not drawn
    bool broken = true;              // since its last value: no line to join
  };

  // A unit and coupling of the readings: "V" DC, "V" AC, "Ω".
  struct Kind {
    std::string unit;
    Coupling coupling = Coupling::kNone;
    bool operator==(const Kind&) const = default;
  };
  // The kinds of one unit, drawn in one panel; no kinds: the empty chart.
  struct Panel {
    std::string unit;
    std::vector<std::size_t> kinds;
  };

  struct Frame;
  // A line per series and unit, then what the markers mean.
  struct Legend {
    std::vector<std::pair<std::size_t, std::string>> entries; // series, text
    std::vector<std::string> notes;
    std::uint32_t statuses = 0; // of the readings without a value
  };

  static void MergeInto(Bucket& into, const Bucket& bucket);
  static void Place(std::vector<Bucket>& buckets, const Bucket& bucket);
  void Rebucket(double width);
  void Bound();
  std::optional<std::size_t> UnitIndex(const Kind& kind);
  std::string KindText(std::size_t kind) const;
  std::uint32_t StatusBit(const std::string& status);
  std::string StatusList(std::uint32_t bits) const;
  // Every unit that has readings, in the order they came; one empty panel
  // when none has.
  std::vector<Panel> Panels() const;
  double TimeAxisEnd() const;
  Legend LegendOf(const std::vector<Panel>& panels, bool columns) const;
  void DrawLegend(std::string& svg, const Legend& legend, double top) const;
  void DrawPanel(std::string& svg, const Frame& frame, const Panel& panel, double top,
                 bool last) const;
  // scale and prefix: the panel's SI prefix ("m" and 1000 for millivolts).
  void DrawSeries(std::string& svg, const Frame& frame, std::size_t series, std::size_t kind,
                  double base, const std::function<double(double)>& y, double scale,
                  const std::string& prefix) const;

  std::vector<Series> series_;
  std::vector<Kind> units_;
  std::vector<std::string> statuses_;
  double width_ = 0; // seconds a column; 0 while every reading is drawn
  double latest_ = 0;
  std::size_t buckets_ = 0;
  std::uint64_t readings_ = 0;
  std::uint64_t dropped_ = 0;
};

// Refuses (kExitUsage) a plot file name that does not end in ".svg" or names
// something other than a regular file, and (kExitOutput) one that cannot be
// written, before a log starts.
void CheckPlotPath(const std::string& path);

// Round tick positions (steps of 1, 2 or 5 times a power of ten) covering
// [low, high] with about `target` intervals; finite for any finite range.
std::vector<double> NiceTicks(double low, double high, int target);

// The SI prefix that shows values up to `magnitude` of a unit with one to
// three digits before the point ("m" and 1000 for 0.0125 A); none for a
// unit that takes no prefix (°C, %).
struct SiPrefix {
  const char* prefix;
  double scale; // what the value is multiplied by
};
SiPrefix PrefixFor(double magnitude, const std::string& unit);

// Ticks of a time axis in the time of day: round local times (every
// minute ... every day) between `start` and `seconds` after it, at about
// `target` intervals; each tick's seconds since start and its label
// ("14:05", or "14:05:30" for steps under a minute).
std::vector<std::pair<double, std::string>> ClockTicks(std::chrono::system_clock::time_point start,
                                                       double seconds, int target);

} // namespace ml::host
