// The Prometheus text exposition format, version 0.0.4: each family's HELP
// and TYPE, then its samples, one family after the other.
#include <cmath>

#include <fmt/core.h>

#include "host/measurement.h"
#include "host/output/quantity.h"
#include "host/output/web/view.h"
#include "host/text/text.h"

namespace ml::host::web {
namespace {

// Builds the label pairs that a series' lines share, without the surrounding braces, so that
// callers can append labels of their own. It dereferences both the meter and the sample, so a null
// sample must be skipped before the call.
std::string Labels(const MetricsInput& in) {
  // The meter's name in the run: two meters of one library stay apart.
  std::string labels = fmt::format("library=\"{}\",meter=\"{}\"", LabelValue(in.meter->Name()),
                                   LabelValue(in.meter->title));
  if (!in.sample->channel.empty()) {
    labels += fmt::format(",channel=\"{}\"", LabelValue(in.sample->channel));
  }
  return labels;
}

// Collects one family's lines while the loop moves from series to series. Head must run before the
// first sample is appended; the two channel families get their heads inserted at the front
// instead.
struct Family {
  std::string text;
  void Head(const char* name, const char* type, const char* help) {
    text += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
  }
};

} // namespace

// Escapes text to stand between the double quotes of a label: a"b\c becomes a\"b\\c, and a line
// break becomes \n so that it can't end the sample line. Going byte by byte is sound because in
// UTF-8 these three characters never occur inside a multi-byte sequence.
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
  Family value, status, readings, notOk, channelValue, channelStatus;
  value.Head("meterlink_value", "gauge",
             "The latest measurement of a meter in its SI unit; absent while its status is not "
             "ok.");
  status.Head("meterlink_status", "gauge",
              "The latest status of a meter's measurement: 1 for the status it has, 0 for the "
              "others.");
  readings.Head("meterlink_readings_total", "counter", "Readings of a meter since the start.");
  notOk.Head("meterlink_readings_not_ok_total", "counter",
             "Readings of a meter since the start whose status was not ok.");
  bool channels = false;
  for (const MetricsInput& in : series) {
    // A series without a sample adds no lines, not even its reading counts.
    if (in.sample == nullptr) continue;
    const Sample& s = *in.sample;
    const std::string labels = Labels(in);
    const bool measurement = s.channel.empty();
    channels = channels || !measurement;
    // A missing, NaN or infinite value leaves out the value line only; the status lines below are
    // still written.
    if (s.value && std::isfinite(*s.value) && s.status == Status::kOk) {
      if (measurement) {
        // In the format string a doubled brace prints one brace, so "{{{}" is a literal brace
        // followed by the labels.
        value.text += fmt::format("meterlink_value{{{},unit=\"{}\",coupling=\"{}\"}} {}\n", labels,
                                  LabelValue(s.unit), LabelValue(CouplingText(s.coupling)),
                                  FormatDouble(*s.value));
      } else {
        channelValue.text += fmt::format("meterlink_channel_value{{{},name=\"{}\"}} {}\n", labels,
                                         LabelValue(s.name), FormatDouble(*s.value));
      }
    }
    // Writes a line for every listed status, so a change of status turns the old line to 0 rather
    // than leaving it out.
    for (const Status state : kStatuses) {
      (measurement ? status : channelStatus).text +=
          fmt::format("{}{{{},status=\"{}\"}} {}\n",
                      measurement ? "meterlink_status" : "meterlink_channel_status", labels,
                      StatusText(state), s.status == state ? 1 : 0);
    }
    // The two counters are written from measurement samples only; a channel sample ends here.
    if (!measurement) continue;
    readings.text += fmt::format("meterlink_readings_total{{{}}} {}\n", labels, in.readings);
    notOk.text += fmt::format("meterlink_readings_not_ok_total{{{}}} {}\n", labels, in.notOk);
  }
  // These four heads appear even when no series has a sample.
  std::string text = value.text + status.text + readings.text + notOk.text;
  if (channels) {
    // The card channels asked for with --channel: the library's values.
    channelValue.text.insert(0,
                             "# HELP meterlink_channel_value The latest value of a card "
                             "channel as the library gave it; absent while its status is "
                             "not ok.\n# TYPE meterlink_channel_value gauge\n");
    // Whether a channel head is needed is known only after the loop, hence the insertion at the
    // front.
    channelStatus.text.insert(0,
                              "# HELP meterlink_channel_status The latest status of a card "
                              "channel: 1 for the status it has, 0 for the others.\n"
                              "# TYPE meterlink_channel_status gauge\n");
    text += channelValue.text + channelStatus.text;
  }
  return text;
}

} // namespace ml::host::web
