// `meterlink log`: readings at an interval, to CSV, a live line on the
// terminal and a plot, until a count, a duration or Ctrl-C.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/acquire/channels.h"
#include "host/acquire/session.h"
#include "host/output/row_output.h"

namespace ml::host {

struct LogOptions {
  double interval = 1.0;             // seconds between readings
  std::optional<long long> count;    // stop after this many
  std::optional<double> duration;    // readings start before it; the log ends at it
  std::optional<std::string> csv;    // file, or "-" for standard output
  CsvMode csvMode = CsvMode::kNew;
  bool json = false;                 // rows as JSON Lines on standard output
  std::optional<std::string> plot;   // SVG file
  std::optional<std::string> summary; // JSON file of the summary
  std::vector<std::string> channels; // as given to --channel; empty: the double channels
  double namesEvery = 2.0;           // seconds between names that cost an exchange; 0: always
  bool raw = false;
};

// Logs every library at each tick, all at the same time; a row is written
// when all have answered.
int RunLog(const std::vector<Session*>& sessions, const LogOptions& options);

// The seconds between ticks: --interval, or for --interval 0 once per frame
// of the slowest stream among libraries that never wait (0 when none).
double TickSeconds(double interval, const std::vector<Session*>& sessions);

} // namespace ml::host
