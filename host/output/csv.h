// The log's CSV: one row a reading, an ISO 8601 local time with
// milliseconds and UTC offset, the seconds since the start, then per channel
// its value, name and status. A value the library reports as not available
// or no reading is left empty; the status says which.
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
  std::string name; // "tansy1"; empty when the log has one library
  std::vector<Channel> channels;
};

// "time,seconds", then per library its channels' columns, each labelled
// after the library's name: "tansy1 EAD0,tansy1 EAD0 name,tansy1 EAD0 status".
std::string CsvHeader(const std::vector<CsvLibrary>& libraries);

std::string CsvRow(std::chrono::system_clock::time_point time, double seconds,
                   const std::vector<Reading>& readings, bool raw);

} // namespace ml::host
