/*
 * Builds the text for readings and meter values, as JSON for programs and as aligned columns for
 * people. The JSON functions share JsonMeasurement for a meter's value, so a single reading and a
 * log row describe it with the same keys. The column functions go through their input twice, first
 * to format the values and find the widest, then to write the lines. Each function returns a new
 * string and leaves writing it to the caller.
 */
#include "host/output/report.h"

#include <algorithm>

#include <fmt/core.h>

#include "host/output/csv.h"
#include "host/output/quantity.h"
#include "host/output/text.h"

namespace ml::host {
namespace {

// Characters, not bytes: "µA" lines up with "mA".
std::size_t Utf8Width(std::string_view text) {
  // Counts the bytes that do not continue a UTF-8 character (those not of the form 10xxxxxx):
  // "47.5 µA" has 8 bytes but a width of 7.
  std::size_t width = 0;
  for (const char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return width;
}

// "value":..., "unit":..., "coupling":..., "status":...
std::string JsonMeasurement(const Measurement& m) {
  // Other statuses give null for both value and unit, so a reader can tell a missing value from
  // zero. The coupling does not depend on this and is written whenever it is known. The result has
  // no braces, because callers place it inside an object of their own.
  const bool valued = m.status == Status::kOk || m.status == Status::kUnknownUnit;
  const std::string coupling = CouplingText(m.coupling);
  return fmt::format("\"value\":{},\"unit\":{},\"coupling\":{},\"status\":{}",
                     valued ? FormatDouble(m.value) : "null", valued ? JsonString(m.unit) : "null",
                     coupling.empty() ? "null" : JsonString(coupling),
                     JsonString(StatusText(m.status)));
}

} // namespace

std::string TableName(const std::string& name, bool raw) {
  return raw ? "\"" + ShowText(name.c_str(), true) + "\"" : ShowText(name.c_str(), false);
}

std::string JsonReading(const ReadingSource& s, std::chrono::system_clock::time_point time,
                        const Measurement& m, const std::vector<Reading>& readings, bool raw) {
  // Doubled braces are literal ones to fmt. A com of 0 means there is no port number and gives
  // null. The object ends without a newline, unlike a JsonRow.
  std::string out = fmt::format(
      "{{\"library\":{},\"path\":{},\"title\":{},\"port\":{},\"device\":{},\"time\":{},"
      "{},\"channels\":[",
      JsonString(s.library), JsonString(s.path), JsonString(ShowText(s.title.c_str(), raw)),
      s.com != 0 ? JsonString(fmt::format("COM{}", s.com)) : "null", JsonString(s.device),
      JsonString(IsoTimestamp(time)), JsonMeasurement(m));
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const Reading& r = readings[i];
    // The value goes in unquoted, as a JSON number, so an empty text has to become null or the
    // output would not parse.
    const std::string value = FormatValue(r);
    out += fmt::format(
        "{}{{\"channel\":{},\"function\":{},\"index\":{},\"value\":{},\"name\":{},\"status\":{}}"
        "}",
        i ? "," : "", JsonString(Label(r.channel)),
        JsonString(r.channel.form == Form::kDouble ? "EAD" : "EA"), r.channel.index,
        value.empty() ? "null" : value, JsonString(ShowText(r.name.c_str(), raw)),
        JsonString(StatusText(r.status)));
  }
  return out + "]}";
}

std::string JsonRow(std::chrono::system_clock::time_point time, double seconds, const Latest& row,
                    bool raw) {
  // The row holds two flat lists: one entry per library with its meter value, then the channels of
  // all libraries together, each naming its library because the nesting is lost.
  std::string out = fmt::format("{{\"time\":{},\"seconds\":{:.3f},\"meters\":[",
                                JsonString(IsoTimestamp(time)), seconds);
  for (std::size_t i = 0; i < row.size(); ++i) {
    out += fmt::format("{}{{\"library\":{},{}}}", i == 0 ? "" : ",", JsonString(row[i].library),
                       JsonMeasurement(row[i].measurement));
  }
  out += "],\"readings\":[";
  // A flag rather than an index decides the comma, since the list runs across libraries: if the
  // first library has no readings, the second one's first reading must still go without a comma.
  bool first = true;
  for (const LatestOf& l : row) {
    const std::string& library = l.library;
    for (const Reading& r : l.readings) {
      const std::string value = FormatValue(r);
      out += fmt::format(
          "{}{{\"library\":{},\"channel\":{},\"value\":{},\"name\":{},"
          "\"status\":{}}}",
          first ? "" : ",", JsonString(library), JsonString(Label(r.channel)),
          value.empty() ? "null" : value, JsonString(ShowText(r.name.c_str(), raw)),
          JsonString(StatusText(r.status)));
      first = false;
    }
  }
  return out + "]}\n";
}

std::string TableReading(const ReadingSource& s, const std::vector<Reading>& readings, bool raw) {
  std::string out = fmt::format("{} on {}\n", ShowText(s.title.c_str(), raw),
                                s.device.empty() ? "its port" : ShowPath(s.device));
  std::vector<std::string> values;
  // Starts at the length of the heading "value", so the heading fits even when every value is
  // shorter or there are no readings.
  std::size_t width = 5;
  for (const Reading& r : readings) {
    // A reading that is not ok shows its status text in the value column, so that text counts
    // toward the width as well.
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
    // When no meter has a value to show, the value column is left out and the status follows the
    // name directly.
    if (valueWidth > 0) {
      // Padded by hand to the width Utf8Width measures. The difference cannot go below zero, as
      // valueWidth is the greatest of these widths: beside "1.234 V DC" (10), "4.7 nF" (6) gets 4
      // spaces, then the 2 between columns.
      line += value + std::string(valueWidth - Utf8Width(value), ' ') + "  ";
    }
    out += line + StatusText(meters[i].second.status) + "\n";
  }
  return out;
}

} // namespace ml::host
