// The Prometheus text exposition format, version 0.0.4: each family's HELP
// and TYPE, then its samples, one family after the other.
#include <cmath>

#include <fmt/core.h>

#include "host/output/text.h"
#include "host/output/web/view.h"

namespace ml::host::web {
namespace {

// Every status a reading can have, for the state set of each channel.
constexpr const char* kStatuses[] = {"ok", "not available", "no reading", "invalid", "no device"};

std::string Labels(const MetricsInput& in) {
  return fmt::format("library=\"{}\",meter=\"{}\",channel=\"{}\"", LabelValue(in.meter->library),
                     LabelValue(in.meter->title), LabelValue(in.sample->channel));
}

} // namespace

std::string LabelValue(const std::string& text) {
  std::string out;
  for (char c : ValidUtf8(text)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string PrometheusText(const std::vector<MetricsInput>& series) {
  std::string value =
      "# HELP meterlink_value The latest value of a channel, in its unit; absent while its "
      "status is not ok.\n# TYPE meterlink_value gauge\n";
  std::string status =
      "# HELP meterlink_status The latest status of a channel: 1 for the status it has, 0 for "
      "the others.\n# TYPE meterlink_status gauge\n";
  std::string readings =
      "# HELP meterlink_readings_total Readings of a channel since the start.\n"
      "# TYPE meterlink_readings_total counter\n";
  std::string notOk =
      "# HELP meterlink_readings_not_ok_total Readings of a channel since the start whose status "
      "was not ok.\n# TYPE meterlink_readings_not_ok_total counter\n";
  for (const MetricsInput& in : series) {
    if (in.sample == nullptr) continue;
    const std::string labels = Labels(in);
    const Sample& s = *in.sample;
    if (s.value && std::isfinite(*s.value)) {
      value += fmt::format("meterlink_value{{{},unit=\"{}\",coupling=\"{}\"}} {}\n", labels,
                           LabelValue(s.unit), LabelValue(s.coupling), FormatDouble(*s.value));
    }
    for (const char* name : kStatuses) {
      status += fmt::format("meterlink_status{{{},status=\"{}\"}} {}\n", labels, name,
                            s.status == name ? 1 : 0);
    }
    readings += fmt::format("meterlink_readings_total{{{}}} {}\n", labels, in.readings);
    notOk += fmt::format("meterlink_readings_not_ok_total{{{}}} {}\n", labels, in.notOk);
  }
  return value + status + readings + notOk;
}

} // namespace ml::host::web
