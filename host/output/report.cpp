/*
 * Builds aligned text from readings and returns it as strings. Both layouts take two passes: the
 * first formats the values and finds the widest, the second pads each line to that width. The
 * values are matched to their readings or meters by index, so one without a value still needs its
 * entry.
 */
#include "host/output/report.h"

#include <algorithm>

#include <fmt/core.h>

#include "host/output/quantity.h"
#include "host/text/text.h"

namespace ml::host {
namespace {

// Characters, not bytes: "µA" lines up with "mA".
std::size_t Utf8Width(std::string_view text) {
  // Skips UTF-8 continuation bytes (10xxxxxx): "µA" is three bytes and counts 2.
  std::size_t width = 0;
  for (const char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return width;
}

} // namespace

std::string TableName(const std::string& name, bool raw) {
  return raw ? "\"" + ShowText(name.c_str(), true) + "\"" : ShowText(name.c_str(), false);
}

std::string TableReading(const RunMeter& meter, const std::vector<Reading>& readings, bool raw) {
  std::string out = fmt::format("{} on {}\n", ShowText(meter.title.c_str(), raw),
                                meter.device.empty() ? "its port" : ShowPath(meter.device));
  std::vector<std::string> values;
  // Starts at the length of the heading "value", so that shorter readings still line up under it.
  std::size_t width = 5;
  for (const Reading& r : readings) {
    values.push_back(r.status == Status::kOk ? FormatValue(r) : StatusText(r.status));
    width = std::max(width, values.back().size());
  }
  out += fmt::format("{:<8} {:>{}}  {}\n", "channel", "value", width, "name");
  for (std::size_t i = 0; i < readings.size(); ++i) {
    out += fmt::format("{:<8} {:>{}}  {}\n", Label(readings[i].channel), values[i], width,
                       TableName(readings[i].name, raw));
  }
  return out;
}

std::string MeasurementLines(const std::vector<std::pair<std::string, Measurement>>& meters) {
  std::size_t nameWidth = 0;
  std::size_t valueWidth = 0;
  std::vector<std::string> values;
  for (const auto& [name, m] : meters) {
    values.push_back(MeasurementText(m));
    nameWidth = std::max(nameWidth, name.size());
    valueWidth = std::max(valueWidth, Utf8Width(values.back()));
  }
  std::string out;
  for (std::size_t i = 0; i < meters.size(); ++i) {
    const std::string& value = values[i];
    std::string line = fmt::format("{:<{}}  ", meters[i].first, nameWidth);
    // When no meter has a value the column is left out; otherwise a meter without one gets blanks,
    // so that the statuses stay aligned.
    if (valueWidth > 0) {
      line += value + std::string(valueWidth - Utf8Width(value), ' ') + "  ";
    }
    out += line + StatusText(meters[i].second.status) + "\n";
  }
  return out;
}

} // namespace ml::host
