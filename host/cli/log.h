// `meterlink log`: readings at an interval, to CSV, a live line on the
// terminal and a plot, until a count, a duration or Ctrl-C; and the options
// that serve shares with it.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "host/acquire/session.h"
#include "host/cli/mqtt_options.h"
#include "host/cli/options.h"
#include "host/output/output.h"
#include "host/run.h"

namespace ml::host {

// What log and serve are asked for: the run, and its outputs.
struct LogOptions {
  RunChoice run;
  OutputChoice outputs;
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
  MqttArguments mqtt_;
};

// Runs the sessions into the outputs the options choose.
int RunLog(const std::vector<Session*>& sessions, const LogOptions& options);

} // namespace ml::host
