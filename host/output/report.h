// The readings of `read` as people and scripts take them: a table per
// library, or a JSON object.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "host/measurement.h"
#include "host/output/live.h"

namespace ml::host {

// Where a reading came from, as the reports name it.
struct ReadingSource {
  std::string library; // "tansy1"
  std::string path;    // the library file
  std::string title;   // TITRE as the library returned it
  int com = 0;         // 0: not one of the six
  std::string device;
};

// A name as the table shows it: converted and trimmed, or with --raw quoted
// so that its blanks show.
std::string TableName(const std::string& name, bool raw);

// The library, its measurement ("value" in the SI base unit, "unit",
// "coupling", "status") and its card channels.
std::string JsonReading(const ReadingSource& s, std::chrono::system_clock::time_point time,
                        const Measurement& m, const std::vector<Reading>& readings, bool raw);

// One line per meter for people: "tansy1  1.234 V DC  ok", the columns
// aligned.
std::string MeasurementLines(const std::vector<std::pair<std::string, Measurement>>& meters);

// One row of a log as a line of JSON (JSON Lines), line break included:
// {"time":..., "seconds":..., "meters":[{"library":..., "value":...,
// "unit":..., "coupling":..., "status":...}, ...], "readings":[{"library":...,
// "channel":..., "value":..., "name":..., "status":...}, ...]}: per library its
// measurement, and the channels it read.
std::string JsonRow(std::chrono::system_clock::time_point time, double seconds, const Latest& row,
                    bool raw);

std::string TableReading(const ReadingSource& s, const std::vector<Reading>& readings, bool raw);

} // namespace ml::host
