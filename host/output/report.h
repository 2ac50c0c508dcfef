// The readings of `read` as people take them: a line per meter, or a table
// of the channels per library.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/measurement.h"
#include "host/row.h"

namespace ml::host {

// A name as the table shows it: converted and trimmed, or with --raw quoted
// so that its blanks show.
std::string TableName(const std::string& name, bool raw);

// One line per meter for people: "tansy1  1.234 V DC  ok", the columns
// aligned.
std::string MeasurementLines(const std::vector<std::pair<std::string, Measurement>>& meters);

// The meter's card channels as a table under its title and device.
std::string TableReading(const RunMeter& meter, const std::vector<Reading>& readings, bool raw);

} // namespace ml::host
