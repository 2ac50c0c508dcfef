// `meterlink log`: readings at an interval, to CSV, a live line on the
// terminal and a plot, until a count, a duration or Ctrl-C.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/channels.h"
#include "host/session.h"

namespace ml::host {

struct LogOptions {
  double interval = 1.0;             // seconds between readings
  std::optional<long long> count;    // stop after this many
  std::optional<double> duration;    // stop starting readings after this many seconds
  std::optional<std::string> csv;    // file, or "-" for standard output
  std::optional<std::string> plot;   // SVG file
  std::vector<std::string> channels; // as given to --channel; empty: every channel found
  bool raw = false;
};

int RunLog(Session& session, const LogOptions& options);

// The chosen channels, checked against what the library offers now; empty
// for every channel. Throws HostError naming a channel that is not there.
std::vector<Channel> ChooseChannels(const std::vector<std::string>& wanted,
                                    const std::vector<Named>& offered);

} // namespace ml::host
