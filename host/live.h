// The live line of `log` on a terminal: one line on standard error, redrawn
// in place and cut to the terminal's width. It never fails the log: when the
// terminal cannot be written any more, the line turns itself off.
#pragma once

#include <string>
#include <string_view>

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

} // namespace ml::host
