#include "host/output/report.h"

#include <algorithm>

#include <fmt/core.h>

#include "host/output/csv.h"
#include "host/output/text.h"

namespace ml::host {

std::string TableName(const std::string& name, bool raw) {
  return raw ? "\"" + ShowText(name.c_str(), true) + "\"" : ShowText(name.c_str(), false);
}

std::string JsonReading(const ReadingSource& s, std::chrono::system_clock::time_point time,
                        const std::vector<Reading>& readings, bool raw) {
  std::string out = fmt::format(
      "{{\"library\":{},\"path\":{},\"title\":{},\"port\":{},\"device\":{},\"time\":{},"
      "\"channels\":[",
      JsonString(s.library), JsonString(s.path), JsonString(ShowText(s.title.c_str(), raw)),
      s.com != 0 ? JsonString(fmt::format("COM{}", s.com)) : "null", JsonString(s.device),
      JsonString(IsoTimestamp(time)));
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const Reading& r = readings[i];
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

std::string JsonRow(std::chrono::system_clock::time_point time, double seconds,
                    const std::vector<std::pair<std::string, std::vector<Reading>>>& row,
                    bool raw) {
  std::string out = fmt::format("{{\"time\":{},\"seconds\":{:.3f},\"readings\":[",
                                JsonString(IsoTimestamp(time)), seconds);
  bool first = true;
  for (const auto& [library, readings] : row) {
    for (const Reading& r : readings) {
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

} // namespace ml::host
