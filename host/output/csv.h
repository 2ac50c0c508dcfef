// The log's CSV: one row a reading, an ISO 8601 local time with
// milliseconds and UTC offset, the seconds since the start, then per meter
// its measurement (value in the SI base unit, unit, DC or AC, status) and
// the card channels asked for, each with its value, name and status. A
// value without a reading is left empty; the status says why.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "host/measurement.h"

namespace ml::host {

// "2025-03-01T14:05:09.042+01:00"
std::string IsoTimestamp(std::chrono::system_clock::time_point time);

// Quoted when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view text);

// The channels of one library in a log.
struct CsvLibrary {
  std::string name;              // "tansy1"; empty when the log has one library
  std::vector<Channel> channels; // the card channels shown; none by default
};

// "time,seconds", then per library its measurement's columns and its
// channels' columns, each labelled after the library's name: "tansy1
// value,tansy1 unit,tansy1 coupling,tansy1 status,tansy1 EAD0,tansy1 EAD0
// name,tansy1 EAD0 status".
std::string CsvHeader(const std::vector<CsvLibrary>& libraries);

// One library's part of a row: its measurement and its card channels.
struct CsvReading {
  Measurement measurement;
  std::vector<Reading> readings;
};

std::string CsvRow(std::chrono::system_clock::time_point time, double seconds,
                   const std::vector<CsvReading>& libraries, bool raw);

// ",0.001234,V,DC,ok": the value in its shortest exact form; for the
// status unknown unit the number and the library's text as they are.
std::string CsvMeasurement(const Measurement& m);

// The fields of card channels, each after a comma: value, name, status.
std::string CsvChannels(const std::vector<Reading>& readings, bool raw);

} // namespace ml::host
