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
#include "host/output/output.h"
#include "host/row.h"

namespace ml::host {

class LiveLine {
public:
  explicit LiveLine(bool on) : on_(on) {}

  // Drawn cut to the terminal's width, should it still be too long.
  void Draw(const std::string& text);
  // The width of the terminal on standard error; 80 when it does not say.
  static std::size_t Columns();
  // Leaves the cursor below a line that was drawn; once.
  void End();

private:
  // Writes all of text, or turns the line off and returns false.
  bool Put(std::string_view text);

  bool on_;
  bool drawn_ = false;
};

// The line's text: the latest reading (null before the first), the count,
// the elapsed time, the progress towards the end when it is known, the
// interval kept; in the longest form that leaves the last of the columns
// free (0: any width).
std::string LiveText(const RunStart& run, const Row* latest, const Progress& p,
                     std::size_t columns = 0);

// The live line as an output of a run: "finding the channels" until the run
// starts, then the latest row and the progress, redrawn as the run goes.
// Ended at the run's end, or when the run fails before it starts.
class LiveOutput : public Output {
public:
  explicit LiveOutput(bool on) : line_(on) {}
  ~LiveOutput() override { line_.End(); }
  bool Start(const RunStart& run) override;
  bool Take(const Row& row) override;
  void Update(const Progress& progress) override;
  void Finish(const RunEnd& end) override;

private:
  LiveLine line_;
  std::optional<RunStart> run_;
  std::optional<Row> latest_;
};

// "00:03.5", or "1:02:03" past the hour.
std::string Elapsed(double seconds);

// Whether rows came at another pace than asked for: always worth saying at
// --interval 0, else once they are 5 % slower.
bool Stretched(double kept, double interval);

} // namespace ml::host
