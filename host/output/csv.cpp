/*
 * Builds the log's CSV text as strings. The header and the rows are made separately and line up
 * only by convention: both go through the meters in order, with four measurement fields and then
 * three for each channel. A change to one side's fields needs the same change in the other.
 */
#include "host/output/csv.h"

#include <fmt/core.h>

#include "host/output/quantity.h"
#include "host/text/text.h"

namespace ml::host {

// Inner quotes are doubled, so a"b comes out as "a""b"; text without special characters passes
// unchanged.
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string CsvHeader(const RunStart& run) {
  std::string header = "time,seconds";
  const bool single = run.meters.size() == 1;
  for (const RunMeter& meter : run.meters) {
    const std::string prefix = single ? "" : meter.name + " ";
    for (const char* column : {"value", "unit", "coupling", "status"}) {
      // The prefix is joined on before quoting, so a meter name with a comma still gives one
      // field.
      header += "," + CsvField(prefix + column);
    }
    for (const Channel& c : meter.channels) {
      const std::string label = prefix + Label(c);
      header += fmt::format(",{},{},{}", CsvField(label), CsvField(label + " name"),
                            CsvField(label + " status"));
    }
  }
  return header + "\n";
}

std::string CsvRow(const RunStart& run, const Row& row) {
  std::string line = fmt::format("{},{:.3f}", IsoTimestamp(row.time), row.seconds);
  for (const MeterRow& m : row.meters) {
    line += CsvMeasurement(m.measurement) + CsvChannels(m.readings, run.raw);
  }
  return line + "\n";
}

std::string CsvChannels(const std::vector<Reading>& readings, bool raw) {
  std::string fields;
  for (const Reading& r : readings) {
    fields += fmt::format(",{},{},{}", FormatValue(r), CsvField(ShowText(r.name.c_str(), raw)),
                          StatusText(r.status));
  }
  return fields;
}

std::string CsvMeasurement(const Measurement& m) {
  // Without a value the field is empty but its comma stays, so later columns keep their place.
  const bool valued = m.status == Status::kOk || m.status == Status::kUnknownUnit;
  return fmt::format(",{},{},{},{}", valued ? FormatDouble(m.value) : "", CsvField(m.unit),
                     CouplingText(m.coupling), StatusText(m.status));
}

} // namespace ml::host
