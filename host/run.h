// A run of log or serve: every library read at each tick, all at the same
// time, and each row handed to every output of the run, until a count, a
// duration, a stop request or an output whose reader went away.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/acquire/session.h"
#include "host/output/output.h"

namespace ml::host {

// What a run is asked for.
struct RunChoice {
  double interval = 1.0;             // seconds between readings
  std::optional<long long> count;    // stop after this many
  std::optional<double> duration;    // readings start before it; the run ends at it
  std::vector<std::string> channels; // as given to --channel; empty: the double channels
  double namesEvery = 2.0;           // seconds between names that cost an exchange; 0: always
  bool raw = false;
  // A stop asked by the host itself rather than by a signal (the Python
  // module, whose iterator was left): looked at wherever a signal's is.
  std::function<bool()> stopRequested;
};

// The session's meter as the outputs describe it, with the card channels
// its rows carry.
RunMeter MeterOf(const Session& session, std::vector<Channel> channels);

// Whether the rows carry the card channels beside each meter's measurement:
// only when they are asked for (--channel, or --raw).
bool ShowsCards(const RunChoice& choice);

// The seconds between ticks: --interval, or for --interval 0 once per frame
// of the slowest stream among libraries that never wait (0 when none).
double TickSeconds(double interval, const std::vector<Session*>& sessions);

// Runs the sessions into the outputs. Once the outputs have started, every
// exit finishes them (the plot, the closing line), then throws the first
// failure; a run that ran its course also says when the readings could not
// keep up and which meters never answered.
int Run(const std::vector<Session*>& sessions, const RunChoice& choice, Outputs& outputs);

} // namespace ml::host
