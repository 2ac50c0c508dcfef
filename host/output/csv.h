// The log's CSV: one row a reading, an ISO 8601 local time with
// milliseconds and UTC offset, the seconds since the start, then per meter
// its measurement (value in the SI base unit, unit, DC or AC, status) and
// the card channels asked for, each with its value, name and status. A
// value without a reading is left empty; the status says why.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/measurement.h"
#include "host/row.h"
#include "host/text/text.h"

namespace ml::host {

// Quoted when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view text);

// "time,seconds", then per meter its measurement's columns and its card
// channels' columns; with several meters each labelled after the meter's
// name: "tansy1 value,tansy1 unit,tansy1 coupling,tansy1 status,tansy1
// EAD0,tansy1 EAD0 name,tansy1 EAD0 status". Its line break included.
std::string CsvHeader(const RunStart& run);

// The row's line, its line break included.
std::string CsvRow(const RunStart& run, const Row& row);

// ",0.001234,V,DC,ok": the value in its shortest exact form; for the
// status unknown unit the number and the library's text as they are.
std::string CsvMeasurement(const Measurement& m);

// The fields of card channels, each after a comma: value, name, status.
std::string CsvChannels(const std::vector<Reading>& readings, bool raw);

} // namespace ml::host
