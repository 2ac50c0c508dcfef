/*
 * Builds JSON text by hand, with one function for a meter's entry that both the single reading and
 * the row go through, so the two shapes cannot drift apart. Strings pass through JsonString before
 * they are joined in, numbers go in bare, and a missing value becomes null.
 */
#include "host/output/json.h"

#include <fmt/core.h>

#include "host/output/quantity.h"
#include "host/text/text.h"

namespace ml::host {
namespace {

std::string ChannelJson(const Reading& r, bool raw) {
  const std::string value = FormatValue(r);
  // The value goes in unquoted, so an empty one has to become null: nothing after the colon would
  // not parse.
  return fmt::format(
      "{{\"channel\":{},\"function\":{},\"index\":{},\"value\":{},\"name\":{},\"status\":{}}}",
      JsonString(Label(r.channel)), JsonString(meters::FunctionName(r.channel.form)),
      r.channel.index, value.empty() ? "null" : value, JsonString(ShowText(r.name.c_str(), raw)),
      JsonString(StatusText(r.status)));
}

} // namespace

std::string MeterJson(const RunMeter& meter, const MeterRow& row, bool channels, bool raw,
                      std::string_view extra) {
  const Measurement& m = row.measurement;
  // This decides the unit as well as the value: both are null for other statuses, whereas the CSV
  // row writes the unit regardless.
  const bool valued = m.status == Status::kOk || m.status == Status::kUnknownUnit;
  const std::string coupling = CouplingText(m.coupling);
  std::string out = "{\"library\":" + JsonString(meter.library) + ",";
  if (meter.name != meter.library) out += "\"name\":" + JsonString(meter.name) + ",";
  out += extra;
  out += fmt::format("\"value\":{},\"unit\":{},\"coupling\":{},\"status\":{}",
                     valued ? JsonNumber(m.value) : "null", valued ? JsonString(m.unit) : "null",
                     coupling.empty() ? "null" : JsonString(coupling),
                     JsonString(StatusText(m.status)));
  if (channels) {
    out += ",\"channels\":[";
    for (std::size_t i = 0; i < row.readings.size(); ++i) {
      out += (i ? "," : "") + ChannelJson(row.readings[i], raw);
    }
    out += "]";
  }
  return out + "}";
}

std::string ReadingJson(const RunMeter& meter, const MeterRow& row,
                        std::chrono::system_clock::time_point time, bool raw) {
  // The formatted fields are a temporary that lives until MeterJson returns, so passing them as a
  // view is sound. Port number 3 gives "COM3", 0 gives null.
  return MeterJson(
      meter, row, true, raw,
      fmt::format("\"path\":{},\"title\":{},\"port\":{},\"device\":{},\"time\":{},",
                  JsonString(meter.path), JsonString(ShowText(meter.title.c_str(), raw)),
                  meter.com != 0 ? JsonString(fmt::format("COM{}", meter.com)) : "null",
                  JsonString(meter.device), JsonString(IsoTimestamp(time))));
}

std::string RowJson(const RunStart& run, const Row& row) {
  std::string out = fmt::format("{{\"time\":{},\"seconds\":{:.3f},\"meters\":[",
                                JsonString(IsoTimestamp(row.time)), row.seconds);
  // Both lists are read at the same index, so the shorter one ends the loop: three row entries
  // against two run meters give two.
  for (std::size_t i = 0; i < row.meters.size() && i < run.meters.size(); ++i) {
    out += (i ? "," : "") + MeterJson(run.meters[i], row.meters[i], run.cards, run.raw);
  }
  return out + "]}";
}

} // namespace ml::host
