#include "host/output/summary.h"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>

#include "host/output/csv.h"
#include "host/output/text.h"

namespace ml::host {
namespace {

// A figure as the terminal shows it: six digits are more than any meter's
// display, and a mean of three readings needs no more.
std::string Short(double value) { return fmt::format("{:.6g}", value); }

// JSON has no NaN or infinity; a reading with status ok is finite, but a
// sum of huge ones need not be.
std::string JsonNumber(double value) { return std::isfinite(value) ? FormatDouble(value) : "null"; }

} // namespace

void Summary::Add(const std::string& library, const Channel& channel, Status status, double value,
                  const std::string& unit) {
  auto c = std::find_if(channels_.begin(), channels_.end(), [&](const ChannelFigures& f) {
    return f.library == library && f.channel == channel;
  });
  if (c == channels_.end()) {
    channels_.push_back({library, channel, 0, {}, {}});
    c = channels_.end() - 1;
  }
  ++c->readings;
  if (status != Status::kOk) {
    auto s = std::find_if(c->notOk.begin(), c->notOk.end(),
                          [&](const auto& entry) { return entry.first == status; });
    if (s == c->notOk.end()) {
      c->notOk.emplace_back(status, 1);
    } else {
      ++s->second;
    }
    return;
  }
  auto f = std::find_if(c->units.begin(), c->units.end(),
                        [&](const Figures& figures) { return figures.unit == unit; });
  if (f == c->units.end()) {
    c->units.push_back({unit, 0, value, value, 0, value});
    f = c->units.end() - 1;
  }
  ++f->count;
  f->min = std::min(f->min, value);
  f->max = std::max(f->max, value);
  // A running mean does not overflow where a sum of large readings would.
  f->mean += (value - f->mean) / static_cast<double>(f->count);
  f->last = value;
}

std::string Summary::Text() const {
  std::string out;
  for (const ChannelFigures& c : channels_) {
    long long notOk = 0;
    std::string statuses;
    for (const auto& [status, count] : c.notOk) {
      notOk += count;
      statuses += fmt::format("{}{} {}", statuses.empty() ? "" : ", ", count, StatusText(status));
    }
    out += fmt::format("{} {}:", c.library, Label(c.channel));
    std::string separator = " ";
    for (const Figures& f : c.units) {
      const std::string unit = f.unit.empty() ? "" : " " + f.unit;
      out += fmt::format("{}{} reading{}{}: min {}{}, max {}{}, mean {}{}, last {}{}", separator,
                         f.count, f.count == 1 ? "" : "s",
                         f.unit.empty() ? " (no unit)" : " in " + f.unit, Short(f.min), unit,
                         Short(f.max), unit, Short(f.mean), unit, Short(f.last), unit);
      separator = "; ";
    }
    if (c.units.empty()) out += " no reading ok";
    out += fmt::format("; {} not ok{}\n", notOk, statuses.empty() ? "" : " (" + statuses + ")");
  }
  return out;
}

std::string Summary::Json(std::chrono::system_clock::time_point start, double seconds,
                          long long rows) const {
  std::string out = fmt::format("{{\"start\":{},\"seconds\":{},\"rows\":{},\"channels\":[",
                                JsonString(IsoTimestamp(start)), FormatDouble(seconds), rows);
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    const ChannelFigures& c = channels_[i];
    long long notOk = 0;
    std::string statuses;
    for (const auto& [status, count] : c.notOk) {
      notOk += count;
      statuses += fmt::format("{}{}:{}", statuses.empty() ? "" : ",",
                              JsonString(StatusText(status)), count);
    }
    out += fmt::format(
        "{}{{\"library\":{},\"channel\":{},\"readings\":{},\"not_ok\":{},"
        "\"statuses\":{{{}}},\"units\":[",
        i == 0 ? "" : ",", JsonString(c.library), JsonString(Label(c.channel)), c.readings, notOk,
        statuses);
    for (std::size_t j = 0; j < c.units.size(); ++j) {
      const Figures& f = c.units[j];
      out += fmt::format(
          "{}{{\"unit\":{},\"readings\":{},\"min\":{},\"max\":{},\"mean\":{},"
          "\"last\":{}}}",
          j == 0 ? "" : ",", JsonString(f.unit), f.count, JsonNumber(f.min), JsonNumber(f.max),
          JsonNumber(f.mean), JsonNumber(f.last));
    }
    out += "]}";
  }
  return out + "]}\n";
}

} // namespace ml::host
