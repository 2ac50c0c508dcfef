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
#include <numeric>
#include <random>

#include <fmt/core.h>

#include "host/errors.h"
#include "host/output/chart.h"
#include "host/output/file_write.h"
#include "host/output/quantity.h"
#include "host/text/text.h"

namespace ml::host {
namespace {

constexpr double kWidth = 900;
constexpr double kLeft = 80;
constexpr double kRight = 30;
constexpr double kTop = 64;
// About what a line of the subtitle holds across the chart (bytes of UTF-8).
constexpr std::size_t kSubtitleChars = 120;
constexpr double kHeading = 24; // a panel's title and legend, above it
constexpr double kPanel = 170;  // the height of one quantity's chart
constexpr double kGap = 40;     // below a panel: its time labels
constexpr double kLine = 18;
constexpr double kPlotWidth = kWidth - kLeft - kRight;

// The narrowest column: a power of two, so that a column of twice the width
// holds exactly two of the narrower ones.
constexpr double kNarrowest = 1.0 / 1024;

constexpr std::array<const char*, 10> kColours{"#1f6fb4", "#d9720b", "#2a9d3c", "#c0392b",
                                               "#8e44ad", "#8c564b", "#d6449c", "#6b6b6b",
                                               "#a6a600", "#17a2b8"};
// Each later series of a panel dashed and thinner, with smaller markers, so
// that one with the same values as an earlier one leaves it showing.
constexpr std::array<const char*, 4> kDashes{"", "7 4", "2 3", "10 3 2 3"};

// A series' colour and dash by its place in its panel. Colour and dash step
// together, so the first 20 places are 20 different pairs; past them the
// colour shifts by one, which gives 20 pairs more before any repeats.
const char* Colour(std::size_t place) {
  const std::size_t pairs = std::lcm(kColours.size(), kDashes.size());
  return kColours[(place + place / pairs) % kColours.size()];
}
const char* Dash(std::size_t place) { return kDashes[place % kDashes.size()]; }

// A legend key: its stroke and the space before its text, and the space
// after the text before the next key.
constexpr double kKeyText = 30;
constexpr double kKeyGap = 18;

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

// The zone of the local time at a moment ("CET"), for the time axis.
std::string Zone(std::chrono::system_clock::time_point at) {
  const std::time_t whole = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&whole, &local);
  char text[16];
  return std::strftime(text, sizeof text, "%Z", &local) > 0 ? text : "";
}

// How wide a text of about 12 px sans-serif comes out: for laying out a
// legend, not for measuring.
double TextWidth(std::string_view text) {
  std::size_t characters = 0;
  for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return static_cast<double>(characters) * 6.6;
}

// The legend's text of a panel's series.
std::string LegendText(const std::string& series, const Quantity& q) {
  return series + " · " + QuantityKey(q);
}

} // namespace

std::optional<std::size_t> Plot::UnitIndex(const Quantity& quantity) {
  const auto at = std::find(quantities_.begin(), quantities_.end(), quantity);
  if (at != quantities_.end()) return at - quantities_.begin();
  if (quantities_.size() >= kMaxUnits) return std::nullopt;
  quantities_.push_back(quantity);
  return quantities_.size() - 1;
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

Plot::Series* Plot::SeriesNamed(const std::string& name) {
  const auto at =
      std::find_if(series_.begin(), series_.end(), [&](const Series& s) { return s.name == name; });
  if (at != series_.end()) return &*at;
  if (series_.size() >= kMaxSeries) return nullptr;
  series_.push_back({name, {}, std::nullopt, false, true});
  return &series_.back();
}

// A reading without a value (a meter that did not answer, a unit the
// command does not know) stays in the series' quantity and makes no panel;
// null when its quantity is past those drawn.
std::optional<std::size_t> Plot::QuantityFor(Series& s, bool hasValue, const Quantity& quantity) {
  if (!hasValue && (s.unit || s.dropped)) return s.dropped ? std::nullopt : s.unit;
  const std::optional<std::size_t> unit = UnitIndex(hasValue ? quantity : Quantity{});
  // The readings without a value that opened a series are in the quantity
  // of its first value.
  if (unit && hasValue && s.unit && quantities_[*s.unit].unit.empty() && *s.unit != *unit &&
      !HasValues(s)) {
    for (Bucket& b : s.buckets) b.unit = *unit;
    s.unit = unit;
  }
  return unit;
}

void Plot::Append(Series& s, Bucket one) {
  const std::size_t before = s.buckets.size();
  if (width_ > 0) {
    one.column = static_cast<std::int64_t>(std::floor(one.from / width_));
    Place(s.buckets, one);
  } else {
    s.buckets.push_back(one); // every reading of its own
  }
  buckets_ += s.buckets.size() - before;
  Bound();
}

void Plot::Add(const std::string& name, double seconds, std::optional<double> value,
               const std::string& unitText, const std::string& status, Coupling coupling) {
  ++readings_;
  const double t = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
  latest_ = std::max(latest_, t);
  Series* s = SeriesNamed(name);
  if (s == nullptr) {
    ++dropped_;
    return;
  }
  ++s->readings;
  const bool hasValue = value && std::isfinite(*value);
  const std::optional<std::size_t> unit = QuantityFor(*s, hasValue, {unitText, coupling});
  if (!unit) {
    ++dropped_;
    s->dropped = true;
    s->broken = true;
    return;
  }
  // Readings of two quantities are never joined, nor across a silence.
  if (s->unit != unit || t - s->lastValueAt > breakAfter_) s->broken = true;
  s->unit = unit;
  s->dropped = false;

  Bucket one;
  one.unit = *unit;
  one.from = one.to = t;
  if (hasValue) {
    one.values = 1;
    one.firstAt = one.lastAt = one.leastAt = one.greatestAt = t;
    one.first = one.last = one.least = one.greatest = *value;
    one.gapBefore = s->broken;
    s->broken = false;
    s->lastValueAt = t;
  } else {
    one.missing = 1;
    one.missingAt = t;
    one.statuses = StatusBit(status);
    s->statuses |= one.statuses;
    s->broken = true;
  }
  Append(*s, one);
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
  TimeAxis time;
  bool columns; // past the readings drawn one by one
  double X(double t) const { return kLeft + (t - time.from) / (time.to - time.from) * kPlotWidth; }
};

std::string Plot::StatusList(std::uint32_t bits) const {
  std::string list;
  for (std::size_t i = 0; i < 32; ++i) {
    if ((bits & (1u << i)) == 0) continue;
    list += (list.empty() ? "" : ", ") + (i < statuses_.size() ? statuses_[i] : "other");
  }
  return list;
}

bool Plot::HasValues(const Series& s, std::optional<std::size_t> unit) const {
  return std::any_of(s.buckets.begin(), s.buckets.end(),
                     [&](const Bucket& b) { return b.values > 0 && (!unit || b.unit == *unit); });
}

void Plot::DrawSeries(std::string& svg, const Frame& f, std::size_t index, std::size_t place,
                      std::size_t unit, double base, const std::function<double(double)>& y,
                      const ValueAxis& axis) const {
  const Series& s = series_[index];
  const std::string label = Xml(s.name);
  const std::string unitLabel = Xml(QuantityKey(quantities_[unit]));
  const Quantity& q = quantities_[unit];
  const std::string coupling = CouplingText(q.coupling);
  const std::string shownUnit =
      Xml(axis.prefix.prefix + q.unit + (coupling.empty() ? "" : " " + coupling));
  const char* colour = Colour(place);
  const char* dash = Dash(place);
  const double width = place == 0 ? 2.5 : 1.75;
  const double radius = place == 0 ? 3 : place == 1 ? 2 : 1.5;
  svg += fmt::format("<g fill=\"{0}\" stroke=\"{0}\">\n", colour);

  // The line in runs, each broken where a reading had no value, another
  // quantity came between or none came for a while.
  std::string run;
  std::size_t runPoints = 0;
  Point only{};
  const auto flush = [&] {
    if (runPoints > 1) {
      svg += fmt::format(
          "<polyline class=\"line\" data-series=\"{}\" data-unit=\"{}\" "
          "stroke-width=\"{}\"{} points=\"{}\"/>\n",
          label, unitLabel, width, *dash != 0 ? fmt::format(" stroke-dasharray=\"{}\"", dash) : "",
          run);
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
          "<circle class=\"reading\" cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{}\">"
          "<title>{} · {}{} · {} {}</title></circle>\n",
          f.X(b.firstAt), y(b.first), radius, label, TimeOf(f.header, b.firstAt),
          Seconds(b.firstAt), fmt::format("{:.6g}", b.first * axis.prefix.scale), shownUnit);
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

double Plot::Panel::Height() const {
  return kHeading + static_cast<double>(lines - 1) * kLine + kPanel + kGap;
}

ValueAxis Plot::AxisOf(const Panel& panel) const {
  double least = 0;
  double greatest = 0;
  bool any = false;
  for (const std::size_t i : panel.series) {
    for (const Bucket& b : series_[i].buckets) {
      if (b.unit != panel.unit || b.values == 0) continue;
      least = any ? std::min(least, b.least) : b.least;
      greatest = any ? std::max(greatest, b.greatest) : b.greatest;
      any = true;
    }
  }
  return FitValues(least, greatest, quantities_[panel.unit].unit);
}

// The keys after the title, each wrapped onto a line of its own when it
// would end past the chart's right edge, so that every series is named
// however many share the panel.
void Plot::LayOutLegend(Panel& panel) const {
  const Quantity& q = quantities_[panel.unit];
  constexpr double kFrom = kLeft;
  constexpr double kEnd = kLeft + kPlotWidth;
  double x = kLeft + 40 + TextWidth(QuantityTitle(q, panel.axis.prefix.prefix));
  std::size_t line = 0;
  for (const std::size_t i : panel.series) {
    const double width = kKeyText + TextWidth(LegendText(series_[i].name, q));
    if (x + width > kEnd && x > kFrom) {
      x = kFrom;
      ++line;
    }
    panel.keys.push_back({x, line});
    x += width + kKeyGap;
  }
  panel.lines = line + 1;
}

void Plot::DrawPanel(std::string& svg, const Frame& f, const Panel& panel, double top,
                     bool last) const {
  const double chartTop = top + kHeading + static_cast<double>(panel.lines - 1) * kLine;
  const double base = chartTop + kPanel;
  const Quantity& q = quantities_[panel.unit];
  const ValueAxis& axis = panel.axis;
  const auto y = [&](double v) {
    return chartTop + (axis.high / 2 - v / 2) / (axis.high / 2 - axis.low / 2) * kPanel;
  };

  // The title once, then the legend: the panel's series by meter and
  // quantity, each in its colour and dash.
  svg += fmt::format("<text class=\"unit\" x=\"{}\" y=\"{}\" font-weight=\"bold\">{}</text>\n",
                     kLeft, top + 14, Xml(QuantityTitle(q, axis.prefix.prefix)));
  for (std::size_t place = 0; place < panel.series.size(); ++place) {
    const Key& key = panel.keys[place];
    const double ky = top + static_cast<double>(key.line) * kLine;
    const char* dash = Dash(place);
    svg += fmt::format(
        "<line class=\"key\" x1=\"{0:.1f}\" x2=\"{1:.1f}\" y1=\"{2}\" y2=\"{2}\" stroke=\"{3}\" "
        "stroke-width=\"{4}\"{5}/><text class=\"key\" x=\"{6:.1f}\" y=\"{7}\">{8}</text>\n",
        key.x, key.x + 24, ky + 10, Colour(place), place == 0 ? 2.5 : 1.75,
        *dash != 0 ? fmt::format(" stroke-dasharray=\"{}\"", dash) : "", key.x + kKeyText, ky + 14,
        Xml(LegendText(series_[panel.series[place]].name, q)));
  }

  for (double v : axis.ticks) {
    svg += fmt::format(
        "<line class=\"grid\" x1=\"{0}\" x2=\"{1}\" y1=\"{2:.1f}\" y2=\"{2:.1f}\"/>"
        "<line class=\"axis\" x1=\"{3}\" x2=\"{0}\" y1=\"{2:.1f}\" y2=\"{2:.1f}\"/>"
        "<text x=\"{4}\" y=\"{5:.1f}\" text-anchor=\"end\">{6}</text>\n",
        kLeft, kLeft + kPlotWidth, y(v), kLeft - 5, kLeft - 8, y(v) + 4, Xml(axis.Label(v)));
  }
  for (const auto& [t, text] : f.time.ticks) {
    // A label at the axis' right end ends there rather than past the picture.
    const bool atEnd = f.X(t) + TextWidth(text) / 2 > kWidth;
    svg += fmt::format(
        "<line class=\"grid\" x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1}\" y2=\"{2}\"/>"
        "<line class=\"axis\" x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{2}\" y2=\"{3}\"/>"
        "<text class=\"time\" x=\"{0:.1f}\" y=\"{4}\" text-anchor=\"{6}\">{5}</text>\n",
        f.X(t), chartTop, base, base + 5, base + 18, Xml(text), atEnd ? "end" : "middle");
  }
  svg += fmt::format(
      "<line class=\"axis\" x1=\"{0}\" x2=\"{0}\" y1=\"{1}\" y2=\"{2}\"/>"
      "<line class=\"axis\" x1=\"{0}\" x2=\"{3}\" y1=\"{2}\" y2=\"{2}\"/>\n",
      kLeft, chartTop, base, kLeft + kPlotWidth);
  if (last) {
    const std::string zone = Zone(f.header.start);
    svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">{}</text>\n",
                       kLeft + kPlotWidth / 2, base + 34,
                       zone.empty() ? "local time" : "local time (" + Xml(zone) + ")");
  }
  for (std::size_t place = 0; place < panel.series.size(); ++place) {
    DrawSeries(svg, f, panel.series[place], place, panel.unit, base, y, axis);
  }
}

std::vector<Plot::Panel> Plot::Panels() const {
  std::vector<Panel> panels;
  for (std::size_t u = 0; u < quantities_.size(); ++u) {
    Panel panel{u, {}, {}, {}};
    for (std::size_t i = 0; i < series_.size(); ++i) {
      if (HasValues(series_[i], u)) panel.series.push_back(i);
    }
    if (panel.series.empty()) continue;
    panel.axis = AxisOf(panel);
    LayOutLegend(panel);
    panels.push_back(std::move(panel));
  }
  return panels;
}

std::vector<std::string> Plot::Notes(bool columns) const {
  std::vector<std::string> notes;
  std::uint32_t statuses = 0;
  for (const Series& s : series_) {
    if (HasValues(s)) {
      statuses |= s.statuses;
    } else {
      notes.push_back(fmt::format("{}: none of its {} reading{} had a value ({})", s.name,
                                  s.readings, s.readings == 1 ? "" : "s",
                                  s.statuses != 0 ? StatusList(s.statuses) : "not drawn"));
    }
  }
  if (statuses != 0) {
    notes.insert(notes.begin(), (columns ? "a column with readings without a value: "
                                         : "a reading without a value: ") +
                                    StatusList(statuses));
  }
  if (columns) {
    notes.push_back(fmt::format(
        "{} readings: each column of {:.3g} s draws its first, least, greatest and last value",
        readings_, width_));
  }
  if (dropped_ > 0) {
    notes.push_back(
        fmt::format("{} readings not drawn: a plot shows at most {} quantities and {} "
                    "series",
                    dropped_, kMaxUnits, kMaxSeries));
  }
  return notes;
}

void Plot::DrawNotes(std::string& svg, const std::vector<std::string>& notes, double top) const {
  for (std::size_t n = 0; n < notes.size(); ++n) {
    const double ny = top + n * kLine;
    if (notes[n].starts_with("a ")) {
      svg += fmt::format(
          "<circle class=\"key\" cx=\"{}\" cy=\"{}\" r=\"3\" fill=\"#fff\" stroke=\"#555\" "
          "stroke-width=\"1.5\"/>",
          kLeft + 10, ny - 4);
    }
    svg += fmt::format("<text x=\"{}\" y=\"{}\">{}</text>\n", kLeft + 26, ny, Xml(notes[n]));
  }
}

std::string Plot::Render(const PlotHeader& header) const {
  const std::vector<Panel> panels = Panels();
  const bool columns = width_ > 0;
  Frame frame{header, FitTime(header.start, latest_, INFINITY), columns};
  const std::vector<std::string> notes = Notes(columns);

  // A subtitle too long for one line (several meters) takes two, broken
  // after a " · ".
  std::string subtitle = header.subtitle;
  std::string more;
  if (const std::size_t cut = subtitle.rfind(" · ", kSubtitleChars);
      subtitle.size() > kSubtitleChars && cut != std::string::npos && cut > 0) {
    more = subtitle.substr(cut + std::string_view(" · ").size());
    subtitle.resize(cut);
  }
  const double top = kTop + (more.empty() ? 0 : kLine);
  // No panel at all: a line that says why, where the panels would be.
  double panelsEnd = top;
  for (const Panel& panel : panels) panelsEnd += panel.Height();
  panelsEnd += panels.empty() ? 2 * kLine : 12;
  const double height = panelsEnd + notes.size() * kLine + 10;

  std::string svg = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
      "viewBox=\"0 0 {0} {1}\" font-family=\"sans-serif\" font-size=\"12\">\n"
      "<title>{2}</title>\n"
      "<style>.grid{{stroke:#e4e4e4}} .axis{{stroke:#333}} "
      ".line{{fill:none;stroke-linejoin:round}} .reading,.dot{{stroke:none}} "
      ".missing{{fill:#fff;stroke-width:1.5}} .note{{fill:#c0392b}}</style>\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n"
      "<text x=\"{3}\" y=\"26\" font-size=\"18\" font-weight=\"bold\">{2}</text>\n"
      "<text x=\"{3}\" y=\"46\" fill=\"#555\">{4}</text>\n",
      kWidth, height, Xml(header.title), kLeft, Xml(subtitle));
  if (!more.empty()) {
    svg += fmt::format("<text x=\"{}\" y=\"{}\" fill=\"#555\">{}</text>\n", kLeft, 46 + kLine,
                       Xml(more));
  }
  if (panels.empty()) {
    svg += fmt::format("<text class=\"note\" x=\"{}\" y=\"{}\">{}</text>\n", kLeft, top + kLine,
                       readings_ == 0 ? "no readings" : "no reading had a value");
  }
  double panelTop = top;
  for (std::size_t p = 0; p < panels.size(); ++p) {
    DrawPanel(svg, frame, panels[p], panelTop, p + 1 == panels.size());
    panelTop += panels[p].Height();
  }
  DrawNotes(svg, notes, panelsEnd);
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
