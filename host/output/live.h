// The live line of `log` on a terminal: one line on standard error, redrawn
// in place and cut to the terminal's width. It never fails the log: when the
// terminal cannot be written any more, the line turns itself off.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/measurement.h"
#include "host/row.h"

namespace ml::host {

class LiveLine {
public:
  explicit LiveLine(bool on) : on_(on) {}

  void Draw(const std::string& text);
  // Leaves the cursor below a line that was drawn.
  void End();

private:
  // Writes all of text, or turns the line off and returns false.
  bool Put(std::string_view text);

  bool on_;
  bool drawn_ = false;
};

// What the log is asked for, as the live line measures against it.
struct LiveGoal {
  double interval = 1.0;
  std::optional<long long> count;
  std::optional<double> duration;
  bool raw = false;
};

// The latest row: per library its name, its measurement and its channels.
struct LatestOf {
  std::string library;
  Measurement measurement;
  std::vector<Reading> readings;
};
using Latest = std::vector<LatestOf>;

// The line's text: the latest reading, the count, the elapsed time, the
// progress towards the end when it is known, the interval kept.
std::string LiveText(const Latest& latest, const Progress& p, const LiveGoal& goal);

// "00:03.5", or "1:02:03" past the hour.
std::string Elapsed(double seconds);

// Whether rows came at another pace than asked for: always worth saying at
// --interval 0, else once they are 5 % slower.
bool Stretched(double kept, double interval);

} // namespace ml::host
