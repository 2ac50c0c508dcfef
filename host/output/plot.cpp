#include "host/output/plot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include <fmt/core.h>

#include "host/errors.h"
#include "host/output/csv.h"
#include "host/output/file_write.h"
#include "host/output/quantity.h"
#include "host/output/text.h"

namespace ml::host {
namespace {

constexpr double kWidth = 900;
constexpr double kLeft = 90;
constexpr double kRight = 30;
constexpr double kTop = 70;
// About what a line of the subtitle holds across the chart (bytes of UTF-8).
constexpr std::size_t kSubtitleChars = 120;
constexpr double kPanel = 200; // the height of one unit's panel
constexpr double kGap = 28;    // between panels
constexpr double kLegendLine = 18;
constexpr double kPlotWidth = kWidth - kLeft - kRight;

// The narrowest column: a power of two, so that a column of twice the width
// holds exactly two of the narrower ones.
constexpr double kNarrowest = 1.0 / 1024;

constexpr std::array<const char*, 10> kColours{"#1f6fb4", "#d9720b", "#2a9d3c", "#c0392b",
                                               "#8e44ad", "#8c564b", "#d6449c", "#6b6b6b",
                                               "#a6a600", "#17a2b8"};

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// Text as XML character data or attribute value: valid UTF-8, the markup
// characters escaped, and the characters XML forbids (most C0 controls,
// U+FFFE, U+FFFF) replaced.
std::string Xml(std::string_view text) {
  const std::string valid = ValidUtf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&apos;"; break;
    default:
      if (b < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        out += kReplacement;
      } else if (b == 0xEF && i + 2 < valid.size() && valid[i + 1] == '\xBF' &&
                 (valid[i + 2] == '\xBE' || valid[i + 2] == '\xBF')) {
        out += kReplacement;
        i += 2;
      } else {
        out += c;
      }
    }
  }
  return out;
}

// Tick labels with as many decimals as the step needs.
std::string TickLabel(double value, double step) {
  if (!(step > 0) || !std::isfinite(step)) return FormatDouble(value);
  if (std::fabs(value) < step * 1e-9) value = 0;
  const double magnitude = std::max(std::fabs(value), step);
  if (step >= 1e-4 && magnitude < 1e7) {
    const double decimals = std::ceil(-std::log10(step) - 1e-9);
    return fmt::format("{:.{}f}", value, static_cast<int>(std::clamp(decimals, 0.0, 4.0)));
  }
  // Clamped as a double: the ratio of a huge value to a tiny step is inf.
  const double digits = std::ceil(std::log10(magnitude / step)) + 1;
  return fmt::format("{:.{}g}", value, static_cast<int>(std::clamp(digits, 1.0, 17.0)));
}

// A value range with a margin, finite for any finite values: the arithmetic
// goes through halves where a difference could pass the largest double.
struct Range {
  double low;
  double high;
  double Span2() const { return high / 2 - low / 2; }
};

Range Padded(double least, double greatest) {
  const double pad = greatest > least ? (greatest / 2 - least / 2) * 0.1
                     : least != 0     ? std::fabs(least) * 0.1
                                      : 1.0;
  Range r{std::max(least - pad, -DBL_MAX), std::min(greatest + pad, DBL_MAX)};
  // Subnormal values: a margin too small to tell apart.
  if (!(r.Span2() > 0)) r = {least - 1, greatest + 1};
  return r;
}

std::string Seconds(double seconds) { return fmt::format("{:.3f} s", seconds); }

// The time of day of a reading ("14:05:09.042 · "; the subtitle has the
// date), when it is one a clock can show.
std::string TimeOf(const PlotHeader& header, double seconds) {
  if (!(seconds < 1e9)) return "";
  const auto since = std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(seconds));
  return IsoTimestamp(header.start + since).substr(11, 12) + " · ";
}

// The points of a column in time order: first, least, greatest and last.
struct Point {
  double at;
  double value;
};
std::vector<Point> ColumnPoints(double firstAt, double first, double leastAt, double least,
                                double greatestAt, double greatest, double lastAt, double last) {
  std::vector<Point> points{
      {firstAt, first}, {leastAt, least}, {greatestAt, greatest}, {lastAt, last}};
  std::stable_sort(points.begin(), points.end(),
                   [](const Point& a, const Point& b) { return a.at < b.at; });
  points.erase(std::unique(points.begin(), points.end(),
                           [](const Point& a, const Point& b) {
                             return a.at == b.at && a.value == b.value;
                           }),
               points.end());
  return points;
}

} // namespace

std::vector<double> NiceTicks(double low, double high, int target) {
  if (!(high > low) || target < 1 || !std::isfinite(low) || !std::isfinite(high)) return {low};
  // Halves: the span of two finite doubles may pass the largest one.
  const double span2 = high / 2 - low / 2;
  const double raw2 = span2 / target;
  const double power = std::pow(10.0, std::floor(std::log10(raw2 * 2)));
  if (!(raw2 > 0) || !(power > 0) || !std::isfinite(power)) return {low, high};
  const auto misses = [&](double s) { return std::fabs(span2 / s * 2 - target); };
  // The round step whose count of intervals comes nearest the target.
  double step = 0;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    const double s = m * power;
    if (std::isfinite(s) && (step == 0 || misses(s) < misses(step) - 1e-9)) step = s;
  }
  if (step == 0) return {low, high};
  std::vector<double> ticks;
  const double first = std::ceil(low / step - 1e-9) * step;
  for (int i = 0; i < 100; ++i) {
    const double t = first + i * step;
    if (!std::isfinite(t) || t > high + std::fabs(step) * 1e-9) break;
    ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
  }
  if (ticks.empty()) return {low, high};
  return ticks;
}

SiPrefix PrefixFor(double magnitude, const std::string& unit) {
  // The units that take a prefix; a temperature or a percentage does not.
  static const char* const kPrefixed[] = {"V", "A", "Ω", "F", "Hz", "W", "s", "S", "H"};
  if (std::find_if(std::begin(kPrefixed), std::end(kPrefixed),
                   [&](const char* u) { return unit == u; }) == std::end(kPrefixed)) {
    return {"", 1};
  }
  static constexpr SiPrefix kPrefixes[] = {{"p", 1e12}, {"n", 1e9},  {"µ", 1e6},  {"m", 1e3},
                                           {"", 1},     {"k", 1e-3}, {"M", 1e-6}, {"G", 1e-9}};
  if (!(magnitude > 0) || !std::isfinite(magnitude)) return {"", 1};
  const double thousands = std::floor(std::log10(magnitude) / 3 + 1e-9);
  const int at = static_cast<int>(std::clamp(thousands, -4.0, 3.0)) + 4;
  return kPrefixes[at];
}

std::vector<std::pair<double, std::string>> ClockTicks(std::chrono::system_clock::time_point start,
                                                       double seconds, int target) {
  static constexpr int kSteps[] = {1,   2,   5,    10,   15,   30,    60,    120,   300,
                                   600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
  const std::time_t whole = std::chrono::system_clock::to_time_t(start);
  std::tm local{};
  localtime_r(&whole, &local);
  // Seconds on the local clock, as if it were UTC, so that round local
  // times are round numbers.
  const double from =
      std::chrono::duration<double>(start.time_since_epoch()).count() + local.tm_gmtoff;
  double step = kSteps[std::size(kSteps) - 1];
  for (int s : kSteps) {
    if (seconds / s <= target) {
      step = s;
      break;
    }
  }
  while (seconds / step > 100) step *= 2; // beyond days: never an endless axis
  std::vector<std::pair<double, std::string>> ticks;
  for (double at = std::ceil(from / step) * step; at - from <= seconds * (1 + 1e-9); at += step) {
    const std::time_t tick = static_cast<std::time_t>(std::llround(at));
    std::tm shown{};
    gmtime_r(&tick, &shown);
    char text[32];
    const char* format = step < 60                                                 ? "%H:%M:%S"
                         : shown.tm_hour == 0 && shown.tm_min == 0 && step < 86400 ? "%m-%d %H:%M"
                         : step >= 86400                                           ? "%Y-%m-%d"
                                                                                   : "%H:%M";
    std::strftime(text, sizeof text, format, &shown);
    ticks.emplace_back(at - from, text);
  }
  return ticks;
}

std::optional<std::size_t> Plot::UnitIndex(const Kind& kind) {
  const auto at = std::find(units_.begin(), units_.end(), kind);
  if (at != units_.end()) return at - units_.begin();
  if (units_.size() >= kMaxUnits) return std::nullopt;
  units_.push_back(kind);
  return units_.size() - 1;
}

std::string Plot::KindText(std::size_t kind) const {
  const Kind& k = units_[kind];
  const char* coupling = CouplingText(k.coupling);
  if (k.unit.empty()) return coupling;
  return *coupling != 0 ? k.unit + " " + coupling : k.unit;
}

std::uint32_t Plot::StatusBit(const std::string& status) {
  const auto at = std::find(statuses_.begin(), statuses_.end(), status);
  if (at != statuses_.end()) return 1u << (at - statuses_.begin());
  // The last bit stands for any status past the first 31 (there are a few).
  if (statuses_.size() >= 31) return 1u << 31;
  statuses_.push_back(status);
  return 1u << (statuses_.size() - 1);
}

// Takes the readings of a later bucket of the same unit into one.
void Plot::MergeInto(Bucket& into, const Bucket& b) {
  into.from = std::min(into.from, b.from);
  into.to = std::max(into.to, b.to);
  if (b.values > 0) {
    const bool none = into.values == 0;
    if (none) into.gapBefore = b.gapBefore;
    if (none || b.firstAt < into.firstAt) into.first = b.first, into.firstAt = b.firstAt;
    if (none || b.lastAt >= into.lastAt) into.last = b.last, into.lastAt = b.lastAt;
    if (none || b.least < into.least) into.least = b.least, into.leastAt = b.leastAt;
    if (none || b.greatest > into.greatest) {
      into.greatest = b.greatest, into.greatestAt = b.greatestAt;
    }
    into.values += b.values;
  }
  if (b.missing > 0) {
    into.missingAt = into.missing > 0 ? std::min(into.missingAt, b.missingAt) : b.missingAt;
    into.missing += b.missing;
    into.statuses |= b.statuses;
  }
}

void Plot::Place(std::vector<Bucket>& buckets, const Bucket& b) {
  // A column holds one bucket per unit, at the end of the series.
  for (auto at = buckets.rbegin(); at != buckets.rend() && at->column == b.column; ++at) {
    if (at->unit == b.unit) return MergeInto(*at, b);
  }
  buckets.push_back(b);
}

void Plot::Add(const std::string& series, double seconds, const Measurement& m) {
  Add(series, seconds, m.status == Status::kOk ? std::optional<double>(m.value) : std::nullopt,
      m.unit, StatusText(m.status), m.coupling);
}

void Plot::Add(const std::string& name, double seconds, std::optional<double> value,
               const std::string& unitText, const std::string& status, Coupling coupling) {
  ++readings_;
  const double t = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
  latest_ = std::max(latest_, t);

  auto at =
      std::find_if(series_.begin(), series_.end(), [&](const Series& s) { return s.name == name; });
  if (at == series_.end()) {
    if (series_.size() >= kMaxSeries) {
      ++dropped_;
      return;
    }
    series_.push_back({name, {}, std::nullopt, false, true});
    at = series_.end() - 1;
  }
  Series& s = *at;

  // A reading without a value (a meter that did not answer, a unit the
  // command does not know) stays in the series' unit, and makes no panel.
  const bool hasValue = value && std::isfinite(*value);
  std::optional<std::size_t> unit;
  if (!hasValue && (s.unit || s.dropped)) {
    unit = s.dropped ? std::nullopt : s.unit;
  } else {
    unit = UnitIndex({hasValue ? unitText : "", hasValue ? coupling : Coupling::kNone});
  }
  if (!unit) {
    ++dropped_;
    s.dropped = true;
    s.broken = true;
    return;
  }
  // The readings without a value that opened a series are in the unit of
  // its first value: they make no panel of their own.
  if (hasValue && s.unit && units_[*s.unit].unit.empty() && *s.unit != *unit &&
      std::none_of(s.buckets.begin(), s.buckets.end(),
                   [](const Bucket& b) { return b.values > 0; })) {
    for (Bucket& b : s.buckets) b.unit = *unit;
    s.unit = unit;
  }
  if (s.unit != unit) s.broken = true; // readings of two units are never joined
  s.unit = unit;
  s.dropped = false;

  Bucket one;
  one.unit = *unit;
  one.from = one.to = t;
  if (hasValue) {
    one.values = 1;
    one.firstAt = one.lastAt = one.leastAt = one.greatestAt = t;
    one.first = one.last = one.least = one.greatest = *value;
    one.gapBefore = s.broken;
    s.broken = false;
  } else {
    one.missing = 1;
    one.missingAt = t;
    one.statuses = StatusBit(status);
    s.broken = true;
  }
  const std::size_t before = s.buckets.size();
  if (width_ > 0) {
    one.column = static_cast<std::int64_t>(std::floor(t / width_));
    Place(s.buckets, one);
  } else {
    s.buckets.push_back(one); // every reading of its own
  }
  buckets_ += s.buckets.size() - before;
  Bound();
}

void Plot::Bound() {
  if (width_ == 0) {
    if (buckets_ <= kEveryReadingUpTo) return;
    double width = kNarrowest;
    while (latest_ / width >= kColumns) width *= 2;
    Rebucket(width);
  }
  // Wider columns while the log outgrows them; a single column holds a
  // bucket per series and unit, so doubling always ends.
  while ((latest_ / width_ >= kColumns || buckets_ > kMaxBuckets) && latest_ / width_ >= 1) {
    Rebucket(width_ * 2);
  }
}

void Plot::Rebucket(double width) {
  width_ = width;
  buckets_ = 0;
  for (Series& s : series_) {
    std::vector<Bucket> merged;
    for (const Bucket& b : s.buckets) {
      Bucket wider = b;
      wider.column = static_cast<std::int64_t>(std::floor(b.from / width));
      Place(merged, wider);
    }
    s.buckets = std::move(merged);
    buckets_ += s.buckets.size();
  }
}

// Where the panels and the time axis are.
struct Plot::Frame {
  const PlotHeader& header;
  double tMax;
  bool columns; // past the readings drawn one by one
  // The time axis: seconds since start, and the label of each tick.
  std::vector<std::pair<double, std::string>> ticks;
  bool clock; // the labels are times of day
  double X(double t) const { return kLeft + t / tMax * kPlotWidth; }
};

std::string Plot::StatusList(std::uint32_t bits) const {
  std::string list;
  for (std::size_t i = 0; i < 32; ++i) {
    if ((bits & (1u << i)) == 0) continue;
    list += (list.empty() ? "" : ", ") + (i < statuses_.size() ? statuses_[i] : "other");
  }
  return list;
}

void Plot::DrawSeries(std::string& svg, const Frame& f, std::size_t index, std::size_t unit,
                      double base, const std::function<double(double)>& y, double scale,
                      const std::string& prefix) const {
  const Series& s = series_[index];
  const std::string label = Xml(s.name);
  const std::string unitLabel = Xml(KindText(unit));
  const Kind& kind = units_[unit];
  const std::string shownUnit = Xml(
      prefix + kind.unit +
      (KindText(unit).size() > kind.unit.size() ? KindText(unit).substr(kind.unit.size()) : ""));
  const char* colour = kColours[index % kColours.size()];
  svg += fmt::format("<g fill=\"{0}\" stroke=\"{0}\">\n", colour);

  // The line in runs, each broken where a reading had no value or another
  // unit came between.
  std::string run;
  std::size_t runPoints = 0;
  Point only{};
  const auto flush = [&] {
    if (runPoints > 1) {
      svg += fmt::format(
          "<polyline class=\"line\" data-series=\"{}\" data-unit=\"{}\" points=\"{}\"/>\n", label,
          unitLabel, run);
    } else if (runPoints == 1 && f.columns) {
      // A lone column has no line to show it.
      svg += fmt::format("<circle class=\"dot\" cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"1.5\"/>\n",
                         f.X(only.at), y(only.value));
    }
    run.clear();
    runPoints = 0;
  };
  for (const Bucket& b : s.buckets) {
    if (b.unit != unit || b.values == 0) continue;
    if (b.gapBefore) flush();
    for (const Point& pt : ColumnPoints(b.firstAt, b.first, b.leastAt, b.least, b.greatestAt,
                                        b.greatest, b.lastAt, b.last)) {
      run += fmt::format("{}{:.1f},{:.1f}", runPoints ? " " : "", f.X(pt.at), y(pt.value));
      only = pt;
      ++runPoints;
    }
  }
  flush();

  for (const Bucket& b : s.buckets) {
    if (b.unit != unit) continue;
    if (!f.columns && b.values > 0) {
      svg += fmt::format(
          "<circle class=\"reading\" cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"2.5\">"
          "<title>{} · {}{} · {} {}</title></circle>\n",
          f.X(b.firstAt), y(b.first), label, TimeOf(f.header, b.firstAt), Seconds(b.firstAt),
          fmt::format("{:.6g}", b.first * scale), shownUnit);
    }
    if (b.missing == 0) continue;
    const std::string what =
        f.columns
            ? fmt::format("{} to {} · {} reading{} without a value: {}", Seconds(b.from),
                          Seconds(b.to), b.missing, b.missing == 1 ? "" : "s",
                          StatusList(b.statuses))
            : TimeOf(f.header, b.missingAt) + Seconds(b.missingAt) + " · " + StatusList(b.statuses);
    svg += fmt::format(
        "<circle class=\"missing\" cx=\"{:.1f}\" cy=\"{}\" r=\"3\"><title>{} · {}</title>"
        "</circle>\n",
        f.X(b.missingAt), base, label, Xml(what));
  }
  svg += "</g>\n";
}

void Plot::DrawPanel(std::string& svg, const Frame& f, const Panel& panel, double top,
                     bool last) const {
  const auto inPanel = [&](std::size_t unit) {
    return std::find(panel.kinds.begin(), panel.kinds.end(), unit) != panel.kinds.end();
  };
  const double base = top + kPanel;
  bool anyValue = false;
  double least = 0;
  double greatest = 0;
  for (const Series& s : series_) {
    for (const Bucket& b : s.buckets) {
      if (!inPanel(b.unit) || b.values == 0) continue;
      least = anyValue ? std::min(least, b.least) : b.least;
      greatest = anyValue ? std::max(greatest, b.greatest) : b.greatest;
      anyValue = true;
    }
  }
  const Range range = anyValue ? Padded(least, greatest) : Range{0, 1};
  const auto y = [&](double v) { return top + (range.high / 2 - v / 2) / range.Span2() * kPanel; };

  const std::vector<double> yTicks = NiceTicks(range.low, range.high, 4);
  const double yStep = yTicks.size() > 1 ? yTicks[1] - yTicks[0] : range.Span2() * 2;
  double magnitude = 0;
  for (double v : yTicks) magnitude = std::max(magnitude, std::fabs(v));
  const SiPrefix si = anyValue ? PrefixFor(magnitude, panel.unit) : SiPrefix{"", 1};
  for (double v : yTicks) {
    svg += fmt::format(
        "<line class=\"grid\" x1=\"{0}\" x2=\"{1}\" y1=\"{2:.1f}\" y2=\"{2:.1f}\"/>"
        "<line class=\"axis\" x1=\"{3}\" x2=\"{0}\" y1=\"{2:.1f}\" y2=\"{2:.1f}\"/>"
        "<text x=\"{4}\" y=\"{5:.1f}\" text-anchor=\"end\">{6}</text>\n",
        kLeft, kLeft + kPlotWidth, y(v), kLeft - 5, kLeft - 8, y(v) + 4,
        Xml(TickLabel(v * si.scale, yStep * si.scale)));
  }
  for (const auto& [t, text] : f.ticks) {
    svg += fmt::format(
        "<line class=\"grid\" x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1}\" y2=\"{2}\"/>"
        "<line class=\"axis\" x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{2}\" y2=\"{3}\"/>",
        f.X(t), top, base, base + 5);
    // The time labels under the lowest panel only: the axis is shared.
    if (last) {
      svg += fmt::format("<text x=\"{:.1f}\" y=\"{}\" text-anchor=\"middle\">{}</text>", f.X(t),
                         base + 20, Xml(text));
    }
    svg += '\n';
  }
  const std::string unitText = panel.unit.empty() ? "value" : si.prefix + panel.unit;
  svg += fmt::format(
      "<line class=\"axis\" x1=\"{0}\" x2=\"{0}\" y1=\"{1}\" y2=\"{2}\"/>"
      "<line class=\"axis\" x1=\"{0}\" x2=\"{3}\" y1=\"{2}\" y2=\"{2}\"/>\n"
      "<text class=\"unit\" transform=\"translate(22 {4}) rotate(-90)\" "
      "text-anchor=\"middle\">{5}</text>\n",
      kLeft, top, base, kLeft + kPlotWidth, top + kPanel / 2, Xml(unitText));

  for (std::size_t unit : panel.kinds) {
    for (std::size_t i = 0; i < series_.size(); ++i) {
      const bool has = std::any_of(series_[i].buckets.begin(), series_[i].buckets.end(),
                                   [&](const Bucket& b) { return b.unit == unit; });
      if (has) DrawSeries(svg, f, i, unit, base, y, si.scale, si.prefix);
    }
  }
  if (!anyValue) {
    svg += fmt::format("<text class=\"note\" x=\"{}\" y=\"{}\" text-anchor=\"middle\">{}</text>\n",
                       kLeft + kPlotWidth / 2, top + kPanel / 2,
                       readings_ == 0 ? "no readings" : "no reading had a value");
  }
}

std::vector<Plot::Panel> Plot::Panels() const {
  std::vector<Panel> panels;
  for (std::size_t u = 0; u < units_.size(); ++u) {
    const bool used = std::any_of(series_.begin(), series_.end(), [&](const Series& s) {
      return std::any_of(s.buckets.begin(), s.buckets.end(),
                         [&](const Bucket& b) { return b.unit == u; });
    });
    if (!used) continue;
    const auto same = std::find_if(panels.begin(), panels.end(),
                                   [&](const Panel& p) { return p.unit == units_[u].unit; });
    if (same != panels.end()) {
      same->kinds.push_back(u);
    } else {
      panels.push_back({units_[u].unit, {u}});
    }
  }
  if (panels.empty()) panels.push_back({}); // an empty chart that says why
  return panels;
}

double Plot::TimeAxisEnd() const {
  double tMax = latest_ > 0 ? latest_ : 1;
  if (latest_ >= kClockFrom) return tMax; // its ticks are times of day, not round seconds
  // The time axis ends on a tick.
  if (const std::vector<double> t = NiceTicks(0, tMax, 8);
      t.size() > 1 && t.back() < tMax - (t[1] - t[0]) * 0.02) {
    tMax = t.back() + (t[1] - t[0]);
  }
  return tMax;
}

Plot::Legend Plot::LegendOf(const std::vector<Panel>& panels, bool columns) const {
  Legend legend;
  for (std::size_t i = 0; i < series_.size(); ++i) {
    for (const Panel& panel : panels) {
      for (std::size_t u : panel.kinds) {
        bool has = false;
        for (const Bucket& b : series_[i].buckets) {
          if (b.unit != u) continue;
          has = true;
          legend.statuses |= b.statuses;
        }
        if (!has) continue;
        const std::string unit = KindText(u);
        legend.entries.emplace_back(
            i, unit.empty() ? series_[i].name : series_[i].name + " — " + unit);
      }
    }
  }
  if (legend.statuses != 0) {
    legend.notes.push_back(
        (columns ? "a column with readings without a value: " : "a reading without a value: ") +
        StatusList(legend.statuses));
  }
  if (columns) {
    legend.notes.push_back(fmt::format(
        "{} readings: each column of {:.3g} s draws its first, least, greatest and last value",
        readings_, width_));
  }
  if (dropped_ > 0) {
    legend.notes.push_back(
        fmt::format("{} readings not drawn: a plot shows at most {} units and {} series", dropped_,
                    kMaxUnits, kMaxSeries));
  }
  return legend;
}

void Plot::DrawLegend(std::string& svg, const Legend& legend, double top) const {
  const std::size_t entryRows = (legend.entries.size() + 1) / 2;
  for (std::size_t e = 0; e < legend.entries.size(); ++e) {
    const double ex = kLeft + (e % 2) * (kPlotWidth / 2);
    const double ey = top + (e / 2) * kLegendLine;
    svg += fmt::format(
        "<line x1=\"{0}\" x2=\"{1}\" y1=\"{2}\" y2=\"{2}\" stroke=\"{3}\" stroke-width=\"2\"/>"
        "<text x=\"{4}\" y=\"{5}\">{6}</text>\n",
        ex, ex + 20, ey - 4, kColours[legend.entries[e].first % kColours.size()], ex + 26, ey,
        Xml(legend.entries[e].second));
  }
  for (std::size_t n = 0; n < legend.notes.size(); ++n) {
    const double ny = top + (entryRows + n) * kLegendLine;
    if (n == 0 && legend.statuses != 0) {
      svg += fmt::format(
          "<circle class=\"key\" cx=\"{}\" cy=\"{}\" r=\"3\" fill=\"#fff\" stroke=\"#555\" "
          "stroke-width=\"1.5\"/>",
          kLeft + 10, ny - 4);
    }
    svg += fmt::format("<text x=\"{}\" y=\"{}\">{}</text>\n", kLeft + 26, ny, Xml(legend.notes[n]));
  }
}

std::string Plot::Render(const PlotHeader& header) const {
  // The panels: every unit that has readings, in the order they came.
  const std::vector<Panel> panels = Panels();
  const double tMax = TimeAxisEnd();
  Frame frame{header, tMax, width_ > 0, {}, latest_ >= kClockFrom};
  if (frame.clock) {
    frame.ticks = ClockTicks(header.start, tMax, 8);
  } else {
    const std::vector<double> t = NiceTicks(0, tMax, 8);
    const double step = t.size() > 1 ? t[1] - t[0] : 1;
    for (double at : t) frame.ticks.emplace_back(at, TickLabel(at, step));
  }
  // The legend: a line per series and unit, then what the markers mean.
  const Legend legend = LegendOf(panels, frame.columns);

  // A subtitle too long for one line (several meters) takes two, broken
  // after a " · ".
  std::string subtitle = header.subtitle;
  std::string more;
  if (const std::size_t cut = subtitle.rfind(" · ", kSubtitleChars);
      subtitle.size() > kSubtitleChars && cut != std::string::npos && cut > 0) {
    more = subtitle.substr(cut + std::string_view(" · ").size());
    subtitle.resize(cut);
  }
  const double top = kTop + (more.empty() ? 0 : kLegendLine);
  const double panelsEnd = top + panels.size() * kPanel + (panels.size() - 1) * kGap;
  const double legendTop = panelsEnd + 64;
  const std::size_t entryRows = (legend.entries.size() + 1) / 2;
  const double height = legendTop + (entryRows + legend.notes.size()) * kLegendLine + 10;

  std::string svg = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
      "viewBox=\"0 0 {0} {1}\" font-family=\"sans-serif\" font-size=\"12\">\n"
      "<title>{2}</title>\n"
      "<style>.grid{{stroke:#e4e4e4}} .axis{{stroke:#333}} "
      ".line{{fill:none;stroke-width:1.5;stroke-linejoin:round}} .reading,.dot{{stroke:none}} "
      ".missing{{fill:#fff;stroke-width:1.5}} .note{{fill:#c0392b}}</style>\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n"
      "<text x=\"{3}\" y=\"28\" font-size=\"18\" font-weight=\"bold\">{2}</text>\n"
      "<text x=\"{3}\" y=\"48\" fill=\"#555\">{4}</text>\n",
      kWidth, height, Xml(header.title), kLeft, Xml(subtitle));
  if (!more.empty()) {
    svg += fmt::format("<text x=\"{}\" y=\"{}\" fill=\"#555\">{}</text>\n", kLeft, 48 + kLegendLine,
                       Xml(more));
  }
  for (std::size_t p = 0; p < panels.size(); ++p) {
    DrawPanel(svg, frame, panels[p], top + p * (kPanel + kGap), p + 1 == panels.size());
  }
  svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">{}</text>\n",
                     kLeft + kPlotWidth / 2, panelsEnd + 38,
                     frame.clock ? "time of day" : "time since start (s)");
  DrawLegend(svg, legend, legendTop);
  return svg + "</svg>\n";
}

void CheckPlotPath(const std::string& path) {
  const std::string_view suffix = ".svg";
  const bool svg =
      path.size() >= suffix.size() &&
      std::equal(suffix.begin(), suffix.end(), path.end() - suffix.size(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
  if (!svg) {
    throw HostError(kExitUsage,
                    fmt::format("--plot takes a file name ending in .svg, not '{}'", path));
  }
  CheckFileTarget(path, "plot file");
}

} // namespace ml::host
