#include "host/output/chart.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <optional>

#include <fmt/core.h>

#include "host/output/quantity.h"
#include "host/text/text.h"

namespace ml::host {
namespace {

// A flat series spans this many units of its last digit, and at most this
// share of its value either side: a value's trailing zeros ("1000" of
// "1.000 kHz") do not count as digits.
constexpr double kFlatDigits = 4;
constexpr double kFlatShare = 0.02;
// Of the span, the margin on either side of the readings.
constexpr double kPad = 0.05;
// An axis whose low end comes within this share of its span of zero starts
// at zero.
constexpr double kZeroShare = 0.5;
// Of the run's interval, how long a silence breaks a line, and at least.
constexpr double kBreakIntervals = 3;
constexpr double kBreakAtLeast = 1;

constexpr double kTimeSteps[] = {0.1, 0.2, 0.5, 1,    2,    5,    10,    15,    30,    60,   120,
                                 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};

struct Name {
  std::string_view unit;
  const char* name;
};
constexpr Name kNames[] = {{"V", "Voltage"},
                           {"A", "Current"},
                           {"\xCE\xA9", "Resistance"},
                           {"F", "Capacitance"},
                           {"Hz", "Frequency"},
                           {"\xC2\xB0"
                            "C",
                            "Temperature"},
                           {"\xC2\xB0"
                            "F",
                            "Temperature"},
                           {"K", "Temperature"}};

// Exactly the double nearest 10^n, as the page's Number('1e' + n) is: a
// computed power may miss it by a bit and move a tick.
double PowerOfTen(int n) { return std::strtod(fmt::format("1e{}", n).c_str(), nullptr); }

// The power of ten of a value's last digit, to seven significant digits
// (-3 for 1.234, 3 for 47000); none for zero.
std::optional<int> LastPlace(double v) {
  if (v == 0 || !std::isfinite(v)) return std::nullopt;
  const std::string form = fmt::format("{:.6e}", v);
  const auto e = form.find('e');
  const auto point = form.find('.');
  std::size_t last = e - 1;
  while (last > point && form[last] == '0') --last;
  return std::atoi(form.c_str() + e + 1) - static_cast<int>(last - point);
}

double Clamp(double v) { return std::clamp(v, -DBL_MAX, DBL_MAX); }

} // namespace

std::string QuantityKey(const Quantity& q) {
  const std::string coupling = CouplingText(q.coupling);
  if (q.unit.empty()) return coupling;
  return coupling.empty() ? q.unit : q.unit + " " + coupling;
}

std::string QuantityTitle(const Quantity& q, std::string_view prefix) {
  const std::string coupling = CouplingText(q.coupling);
  const std::string unit = std::string(prefix) + q.unit;
  for (const Name& n : kNames) {
    if (n.unit != q.unit) continue;
    return fmt::format("{}{}, {}", n.name, coupling.empty() ? "" : " " + coupling, unit);
  }
  if (q.unit.empty()) return coupling.empty() ? "value" : "value " + coupling;
  return coupling.empty() ? unit : unit + " " + coupling;
}

SiPrefix PrefixFor(double magnitude, std::string_view unit) {
  if (!TakesPrefix(unit) || !(magnitude > 0) || !std::isfinite(magnitude)) return {"", 1};
  const auto prefixes = SiPrefixes();
  const double thousands = std::floor(std::log10(magnitude) / 3 + 1e-9) * 3;
  const PrefixPower* chosen = &prefixes.front();
  for (const PrefixPower& p : prefixes) {
    if (p.power <= thousands) chosen = &p;
  }
  return {chosen->prefix, PowerOfTen(-chosen->power)};
}

std::vector<double> NiceTicks(double low, double high, int target) {
  if (!(high > low) || target < 1 || !std::isfinite(low) || !std::isfinite(high)) return {low};
  // Halves: the span of two finite doubles may pass the largest one.
  const double span2 = high / 2 - low / 2;
  const double raw2 = span2 / target;
  if (!(raw2 > 0)) return {low, high};
  const double power = PowerOfTen(static_cast<int>(std::floor(std::log10(raw2 * 2))));
  if (!(power > 0) || !std::isfinite(power)) return {low, high};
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

std::string ValueAxis::Label(double value) const {
  const double v = value * prefix.scale;
  const double s = step * prefix.scale;
  if (!(s > 0) || !std::isfinite(s)) return FormatDouble(v);
  const double shown = std::fabs(v) < s * 1e-9 ? 0 : v;
  const double magnitude = std::max(std::fabs(shown), s);
  if (s >= 1e-4 && magnitude < 1e7) {
    const double decimals = std::ceil(-std::log10(s) - 1e-9);
    return fmt::format("{:.{}f}", shown, static_cast<int>(std::clamp(decimals, 0.0, 4.0)));
  }
  // Clamped as a double: the ratio of a huge value to a tiny step is inf.
  const double digits = std::ceil(std::log10(magnitude / s)) + 1;
  return fmt::format("{:.{}g}", shown, static_cast<int>(std::clamp(digits, 1.0, 17.0)));
}

ValueAxis FitValues(double least, double greatest, std::string_view unit) {
  ValueAxis axis;
  if (!std::isfinite(least) || !std::isfinite(greatest) || least > greatest) {
    axis.ticks = {0, 0.5, 1};
    axis.step = 0.5;
    return axis;
  }
  // Halves throughout: the span of two finite doubles may pass the largest.
  const std::optional<int> a = LastPlace(least);
  const std::optional<int> b = LastPlace(greatest);
  const std::optional<int> place = a && b ? std::min(*a, *b) : a ? a : b;
  const double half = greatest / 2 - least / 2;
  const double middle = least / 2 + greatest / 2;
  const double flatHalf =
      place ? std::min(kFlatDigits / 2 * PowerOfTen(*place), std::fabs(middle) * kFlatShare) : 1;
  double low;
  double high;
  if (half < flatHalf) {
    low = Clamp(middle - flatHalf);
    high = Clamp(middle + flatHalf);
  } else {
    low = Clamp(least - half * 2 * kPad);
    high = Clamp(greatest + half * 2 * kPad);
  }
  // Readings of one sign keep to their side of zero.
  if ((low > 0 && low < (high / 2 - low / 2) * 2 * kZeroShare) || (least >= 0 && low < 0)) low = 0;
  if ((high < 0 && -high < (high / 2 - low / 2) * 2 * kZeroShare) || (greatest <= 0 && high > 0)) {
    high = 0;
  }
  // Subnormal values: a span too small to tell apart.
  if (!(high / 2 - low / 2 > 0)) low = least - 1, high = greatest + 1;

  // The ticks within the readings' span: ends of the axis pushed out to
  // ticks would leave a flat line a fraction of its panel.
  std::vector<double> ticks = NiceTicks(low, high, kValueTicks);
  if (ticks.size() < 2) ticks = {low, high};
  const double step = ticks[1] - ticks[0];
  axis.low = low;
  axis.high = high;
  axis.ticks = std::move(ticks);
  axis.step = step > 0 && std::isfinite(step) ? step : high / 2 - low / 2;
  axis.prefix = PrefixFor(std::max(std::fabs(axis.low), std::fabs(axis.high)), unit);
  return axis;
}

std::vector<std::pair<double, std::string>> ClockTicks(std::chrono::system_clock::time_point start,
                                                       double from, double to, int target) {
  std::vector<std::pair<double, std::string>> ticks;
  if (!std::isfinite(from) || !std::isfinite(to) || !(to > from) || target < 1) return ticks;
  const std::time_t whole = std::chrono::system_clock::to_time_t(start);
  std::tm local{};
  localtime_r(&whole, &local);
  // Seconds on the local clock, as if it were UTC, so that round local
  // times are round numbers.
  const double origin =
      std::chrono::duration<double>(start.time_since_epoch()).count() + local.tm_gmtoff;
  const double seconds = to - from;
  double step = kTimeSteps[std::size(kTimeSteps) - 1];
  for (double s : kTimeSteps) {
    if (seconds / s <= target) {
      step = s;
      break;
    }
  }
  while (seconds / step > 100) step *= 2; // beyond days: never an endless axis
  for (double at = std::ceil((origin + from) / step - 1e-9) * step;
       at - origin <= to + seconds * 1e-9; at += step) {
    // Tenths for steps under a second.
    const double tenths = std::round(at * 10);
    const std::time_t tick = static_cast<std::time_t>(std::floor(tenths / 10));
    std::tm shown{};
    gmtime_r(&tick, &shown);
    char text[32];
    const char* format = step < 60                                                 ? "%H:%M:%S"
                         : shown.tm_hour == 0 && shown.tm_min == 0 && step < 86400 ? "%m-%d %H:%M"
                         : step >= 86400                                           ? "%Y-%m-%d"
                                                                                   : "%H:%M";
    std::strftime(text, sizeof text, format, &shown);
    std::string label = text;
    if (step < 1)
      label += fmt::format(".{}", static_cast<int>(tenths - std::floor(tenths / 10) * 10));
    ticks.emplace_back(at - origin, label);
  }
  return ticks;
}

TimeAxis FitTime(std::chrono::system_clock::time_point start, double latest, double span) {
  TimeAxis axis;
  const double end = std::isfinite(latest) && latest > 0 ? latest : 0;
  axis.from = std::isfinite(span) && end > span ? end - span : 0;
  axis.to = std::max(end, axis.from + 1);
  axis.ticks = ClockTicks(start, axis.from, axis.to, kTimeTicks);
  return axis;
}

std::string LocalTimeText(std::chrono::system_clock::time_point at) {
  const std::time_t whole = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&whole, &local);
  char text[64];
  return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local) > 0 ? text : "";
}

double BreakAfter(double interval) {
  return std::max(kBreakIntervals * (std::isfinite(interval) ? interval : 0), kBreakAtLeast);
}

std::string RulesJson() {
  std::string prefixed;
  for (const std::string_view u : PrefixedUnits()) {
    prefixed += (prefixed.empty() ? "" : ",") + JsonString(u);
  }
  std::string prefixes;
  for (const PrefixPower& p : SiPrefixes()) {
    prefixes +=
        fmt::format("{}[{},{}]", prefixes.empty() ? "" : ",", JsonString(p.prefix), p.power);
  }
  std::string steps;
  for (const double s : kTimeSteps) steps += (steps.empty() ? "" : ",") + FormatDouble(s);
  std::string names;
  for (const Name& n : kNames) {
    names +=
        fmt::format("{}{}:{}", names.empty() ? "" : ",", JsonString(n.unit), JsonString(n.name));
  }
  return fmt::format(
      "{{\"prefixed\":[{}],\"prefixes\":[{}],\"valueTicks\":{},\"flatDigits\":{},\"flatShare\":{},"
      "\"pad\":{},"
      "\"zeroShare\":{},\"timeTicks\":{},\"timeSteps\":[{}],\"breakIntervals\":{},"
      "\"breakAtLeast\":{},\"names\":{{{}}}}}",
      prefixed, prefixes, kValueTicks, FormatDouble(kFlatDigits), FormatDouble(kFlatShare),
      FormatDouble(kPad), FormatDouble(kZeroShare), kTimeTicks, steps,
      FormatDouble(kBreakIntervals), FormatDouble(kBreakAtLeast), names);
}

} // namespace ml::host
