// The live line of `log` on a terminal: one line on standard error, redrawn
// in place and cut to the terminal's width.
#pragma once

#include <string>

namespace ml::host {

class LiveLine {
public:
  explicit LiveLine(bool on) : on_(on) {}

  void Draw(const std::string& text);
  // Leaves the cursor below a line that was drawn.
  void End();

private:
  bool on_;
  bool drawn_ = false;
};

} // namespace ml::host
