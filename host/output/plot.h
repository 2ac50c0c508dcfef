// The log as a chart: a standalone SVG file that a browser opens. One panel
// per quantity (unit and DC/AC: V DC and V AC are two panels), stacked on a
// shared time axis of local times, each with the title of its quantity, a
// value axis that fits its readings (chart.h) and a legend of its series; a
// line per series (a meter, or a channel) broken where its meter showed
// another quantity, a reading had no value or none came for a while;
// readings without a value as hollow markers. A meter whose readings never
// had a value gets a note rather than a panel.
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
#include "host/output/chart.h"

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
  // interval: the run's seconds between rows, which sets how long a silence
  // breaks a line.
  explicit Plot(double interval = 1) : breakAfter_(BreakAfter(interval)) {}

  // One reading of one series ("tansy1"). value: in the unit's SI base
  // form; unit: its symbol (UTF-8, "V", "Ω"), which with the coupling picks
  // the panel; a reading without a value stays in its series' quantity;
  // status: its status text ("ok", "no reading" ...).
  void Add(const std::string& series, double seconds, std::optional<double> value,
           const std::string& unit, const std::string& status, Coupling coupling = Coupling::kNone);
  void Add(const std::string& series, double seconds, const Measurement& m);
  std::string Render(const PlotHeader& header) const;

  // Every reading drawn as it is up to this many; past it, columns.
  static constexpr std::size_t kEveryReadingUpTo = 2000;
  // Columns on the time axis at most, about one a pixel.
  static constexpr int kColumns = 800;
  // What the plot holds at most, whatever the log: series and quantities
  // beyond these are counted and said in a note, not drawn; past so many
  // buckets the columns widen.
  static constexpr std::size_t kMaxSeries = 64;
  static constexpr std::size_t kMaxUnits = 12;
  static constexpr std::size_t kMaxBuckets = 100000;

private:
  // The readings of one series in one quantity within one column (or a
  // single reading while every reading is drawn).
  struct Bucket {
    std::int64_t column = 0;
    std::size_t unit = 0; // of quantities_
    double from = 0;      // time of the first reading, with a value or not
    double to = 0;        // and of the last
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
    bool dropped = false;            // latest reading in a quantity not drawn
    bool broken = true;              // since its last value: no line to join
    double lastValueAt = 0;
    std::uint64_t readings = 0;
    std::uint32_t statuses = 0; // of all its readings without a value
  };

  // A legend entry's place: from the left, and its line under the title.
  struct Key {
    double x;
    std::size_t line;
  };
  // A panel: one quantity, its series in the order they came, its value
  // axis and its legend, one key per series on as many lines as they take.
  struct Panel {
    std::size_t unit;
    std::vector<std::size_t> series;
    ValueAxis axis;
    std::vector<Key> keys;
    std::size_t lines = 1;
    double Height() const; // heading, chart and time labels
  };
  struct Frame;

  static void MergeInto(Bucket& into, const Bucket& bucket);
  static void Place(std::vector<Bucket>& buckets, const Bucket& bucket);
  void Rebucket(double width);
  void Bound();
  Series* SeriesNamed(const std::string& name);
  std::optional<std::size_t> QuantityFor(Series& s, bool hasValue, const Quantity& quantity);
  void Append(Series& s, Bucket one);
  std::optional<std::size_t> UnitIndex(const Quantity& quantity);
  std::uint32_t StatusBit(const std::string& status);
  std::string StatusList(std::uint32_t bits) const;
  bool HasValues(const Series& s, std::optional<std::size_t> unit = std::nullopt) const;
  // Every quantity that has values, in the order they came.
  std::vector<Panel> Panels() const;
  ValueAxis AxisOf(const Panel& panel) const;
  void LayOutLegend(Panel& panel) const;
  std::vector<std::string> Notes(bool columns) const;
  void DrawNotes(std::string& svg, const std::vector<std::string>& notes, double top) const;
  void DrawPanel(std::string& svg, const Frame& frame, const Panel& panel, double top,
                 bool last) const;
  // place: the series' place in its panel, which picks its colour and dash.
  void DrawSeries(std::string& svg, const Frame& frame, std::size_t series, std::size_t place,
                  std::size_t unit, double base, const std::function<double(double)>& y,
                  const ValueAxis& axis) const;

  double breakAfter_;
  std::vector<Series> series_;
  std::vector<Quantity> quantities_;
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

} // namespace ml::host
