// `meterlink log`: readings at an interval, to CSV, a live line on the
// terminal and a plot, until a count, a duration or Ctrl-C.
#pragma once

#include <CLI/CLI.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/acquire/channels.h"
#include "host/acquire/session.h"
#include "host/acquire/worker.h"
#include "host/cli/options.h"
#include "host/output/row_output.h"

namespace ml::host {

struct LogOptions {
  double interval = 1.0;          // seconds between readings
  std::optional<long long> count; // stop after this many
  std::optional<double> duration; // readings start before it; the log ends at it
  std::optional<std::string> csv; // file, or "-" for standard output
  CsvMode csvMode = CsvMode::kNew;
  bool json = false;                  // rows as JSON Lines on standard output
  std::optional<std::string> plot;    // SVG file
  std::optional<std::string> summary; // JSON file of the summary
  std::vector<std::string> channels;  // as given to --channel; empty: the double channels
  double namesEvery = 2.0;            // seconds between names that cost an exchange; 0: always
  bool raw = false;
  // Without --csv, CSV to standard output when that is not a terminal.
  bool csvByDefault = true;
  // For another view of the same readings (serve): once the channels are
  // found, with the CSV's header line and the seconds between ticks; then
  // with each row, on the log's thread, after the CSV has it.
  std::function<void(const Workers& workers, const std::string& header, double tick)> onStart;
  std::function<void(std::chrono::system_clock::time_point wall, double seconds,
                     const Workers& workers, const std::string& csvRow)>
      onRow;
};

// The options of log that serve shares: --interval, --names-every, --count,
// --duration, --csv with --append and --overwrite and, for log, --json,
// --plot and --summary.
class LogArguments {
public:
  // log: the options as log has them (--plot, CSV by default); else as serve has them.
  void Add(CLI::App* command, bool log);
  // Throws HostError(kExitUsage) for a value that is not one.
  LogOptions Parse(const LibraryOptions& library) const;

private:
  std::string interval_ = "1";
  std::string count_;
  std::string duration_;
  std::string csv_;
  std::string plot_;
  std::string summary_;
  std::string namesEvery_ = "2";
  bool append_ = false;
  bool overwrite_ = false;
  bool json_ = false;
  bool forLog_ = false;
  CLI::Option* namesOption_ = nullptr;
  CLI::Option* countOption_ = nullptr;
  CLI::Option* durationOption_ = nullptr;
  CLI::Option* csvOption_ = nullptr;
  CLI::Option* plotOption_ = nullptr;
  CLI::Option* appendOption_ = nullptr;
  CLI::Option* overwriteOption_ = nullptr;
  CLI::Option* jsonOption_ = nullptr;
  CLI::Option* summaryOption_ = nullptr;
};

// Logs every library at each tick, all at the same time; a row is written
// when all have answered.
int RunLog(const std::vector<Session*>& sessions, const LogOptions& options);

// Whether the rows show the card channels beside each meter's measurement:
// only when they are asked for (--channel, or --raw).
bool ShowsCards(const LogOptions& options);

// The seconds between ticks: --interval, or for --interval 0 once per frame
// of the slowest stream among libraries that never wait (0 when none).
double TickSeconds(double interval, const std::vector<Session*>& sessions);

} // namespace ml::host
