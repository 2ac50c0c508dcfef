// The log as a chart: a standalone SVG file that a browser opens. One panel
// per unit, stacked on a shared time axis; one line per series (library and
// channel) and run of one unit, broken where a reading has no value or the
// unit changes; readings without a value as hollow markers; a legend.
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
  // One reading of one series ("tansy1 EAD0"). name: the channel's name at
  // that reading as shown (UTF-8), which gives its unit; status: its status
  // text ("ok", "no reading" ...).
  void Add(const std::string& series, double seconds, std::optional<double> value,
           const std::string& name, const std::string& status);
  std::string Render(const PlotHeader& header) const;

  // Every reading drawn as it is up to this many; past it, columns.
  static constexpr std::size_t kEveryReadingUpTo = 2000;
  // Columns on the time axis at most, about one a pixel.
  static constexpr int kColumns = 800;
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
  std::optional<std::size_t> UnitIndex(const std::string& unit);
  std::uint32_t StatusBit(const std::string& status);
  std::string StatusList(std::uint32_t bits) const;
  // Every unit that has readings, in the order they came; one empty panel
  // when none has.
  std::vector<std::optional<std::size_t>> Panels() const;
  double TimeAxisEnd() const;
  Legend LegendOf(const std::vector<std::optional<std::size_t>>& panels, bool columns) const;
  void DrawLegend(std::string& svg, const Legend& legend, double top) const;
  void DrawPanel(std::string& svg, const Frame& frame, std::optional<std::size_t> unit, double top,
                 bool last) const;
  void DrawSeries(std::string& svg, const Frame& frame, std::size_t series, std::size_t unit,
                  double base, const std::function<double(double)>& y) const;

  std::vector<Series> series_;
  std::vector<std::string> units_;
  std::vector<std::string> statuses_;
  double width_ = 0; // seconds a column; 0 while every reading is drawn
  double latest_ = 0;
  std::size_t buckets_ = 0;
  std::uint64_t readings_ = 0;
  std::uint64_t dropped_ = 0;
};

// Refuses (kExitUsage) a plot file name that does not end in ".svg", and
// (kExitOutput) one that cannot be written, before a log starts.
void CheckPlotPath(const std::string& path);

// Writes the file whole or not at all: a temporary file beside it, flushed
// to the disk and renamed into place; throws HostError(kExitOutput) when it
// cannot, and leaves an earlier file at the path as it was.
void WriteFileAtomically(const std::string& path, const std::string& text);

// Round tick positions (steps of 1, 2 or 5 times a power of ten) covering
// [low, high] with about `target` intervals; finite for any finite range.
std::vector<double> NiceTicks(double low, double high, int target);

} // namespace ml::host
