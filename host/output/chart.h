// What a chart of readings shows, for the SVG plot and the live page alike:
// a panel per quantity (unit and DC/AC), a value axis that fits the readings
// with one SI prefix and round ticks, a time axis of round local times, and
// where a line breaks. The page gets these rules from the server (RulesJson)
// and applies them to the readings it holds; both follow the same cases.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/measurement.h"

namespace ml::host {

// A unit and its coupling: "V" DC, "V" AC and "Ω" are three panels.
struct Quantity {
  std::string unit;
  Coupling coupling = Coupling::kNone;
  bool operator==(const Quantity&) const = default;
};

// "V DC", "Ω": how a legend and the page's data name a quantity.
std::string QuantityKey(const Quantity& q);

// The panel's title with the prefix its axis took: "Voltage DC, mV",
// "Resistance, kΩ", "Temperature, °C"; the unit alone for one without a name.
std::string QuantityTitle(const Quantity& q, std::string_view prefix);

// The SI prefix that shows values up to `magnitude` of a unit with one to
// three digits before the point ("m" and 1000 for 0.0125 A); none for a
// unit that takes no prefix (°C, %).
struct SiPrefix {
  const char* prefix;
  double scale; // what the value is multiplied by
};
SiPrefix PrefixFor(double magnitude, std::string_view unit);

// Round tick positions (steps of 1, 2 or 5 times a power of ten) covering
// [low, high] with about `target` intervals; finite for any finite range.
std::vector<double> NiceTicks(double low, double high, int target);

// A value axis: round ticks within it, labelled in the prefixed unit.
struct ValueAxis {
  double low = 0;
  double high = 1;
  std::vector<double> ticks;
  double step = 1;
  SiPrefix prefix{"", 1};
  // A tick's text in the prefixed unit, with the decimals the step needs.
  std::string Label(double value) const;
};

// Intervals a value axis aims at.
inline constexpr int kValueTicks = 4;

// The axis for readings from `least` to `greatest`: a flat or nearly flat
// series gets a span of a few of its last digits around it, never one set by
// the base unit; a span that comes near zero starts at zero.
ValueAxis FitValues(double least, double greatest, std::string_view unit);

// A time axis in seconds since the start, with its ticks' labels.
struct TimeAxis {
  double from = 0;
  double to = 1;
  std::vector<std::pair<double, std::string>> ticks;
};

// Intervals a time axis aims at.
inline constexpr int kTimeTicks = 6;

// The axis of a run `latest` seconds old that shows at most `span` seconds:
// the whole run until it is older than the span, then the latest span.
TimeAxis FitTime(std::chrono::system_clock::time_point start, double latest, double span);

// Ticks at round local times (every tenth of a second ... every day) from
// `from` to `to` seconds after `start`, at about `target` intervals; each
// tick's seconds since start and its label ("14:05", "14:05:30" for steps
// under a minute, "14:05:30.2" under a second, the date at midnight).
std::vector<std::pair<double, std::string>> ClockTicks(std::chrono::system_clock::time_point start,
                                                       double from, double to, int target);

// A moment as people read it, in local time with its zone:
// "2027-01-02 15:53:07 CET".
std::string LocalTimeText(std::chrono::system_clock::time_point at);

// A line breaks where no reading came for longer than this after the one
// before: a few of the run's intervals, and never less than a second.
double BreakAfter(double interval);

// The rules above as JSON, for the page: the units that take a prefix, the
// prefixes, the tick targets and steps, the flat span, the break and the
// quantities' names.
std::string RulesJson();

} // namespace ml::host
