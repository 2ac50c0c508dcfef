// Simulated MY77: streams its display on its own, frame after frame, once the
// line is set to 1200 baud, 1 stop bit, raw. A frame is the start character
// 127, the function letter, the mode letter ('A' for alternating), the
// 7-character value field ending in its prefix letter, and the 3-character
// unit.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/scripted.h"

namespace ml::sim {

struct My77Reading {
  char function;     // 'V' volts, 'R' resistance, 'I' current, 'C' capacitance
  char mode;         // 'A' alternating, 'D' direct, ' ' neither
  std::string value; // 7 characters, the prefix letter last: " 1.500k"
  std::string unit;  // 3 characters: "V  ", "Ohm", "A  ", "F  "
};

enum class My77Fault {
  kNone,
  kNoiseFirst, // line noise before the first start character
  kCutShort,   // every other frame stops after 7 characters
  kTooLong,    // a carriage return and line feed after each frame
  kStrayNul,   // a NUL inside each frame
  kLongBurst,  // first 1100 characters without a start character
};

// The bytes of the frame numbered index (from 0) in a stream.
std::string My77FrameBytes(const My77Reading& reading, My77Fault fault = My77Fault::kNone,
                           std::size_t index = 0);
// What the meter sends before its first frame.
std::string My77Preamble(My77Fault fault);

// Each frame shows the next reading of the sequence.
class My77Simulator : public ScriptedSimulator<My77Reading, My77Fault> {
public:
  explicit My77Simulator(Options options = {});
  ~My77Simulator() override;

protected:
  void OnReceived(std::string_view bytes) override;
  void OnIdle() override;

private:
  // Of the serving thread only.
  std::size_t sent_ = 0; // frames sent so far
  bool started_ = false;
};

std::vector<std::string> My77Scenarios();
// A line on what a scenario shows; empty for one there is not.
std::string My77About(std::string_view scenario);
std::unique_ptr<Simulator> StartMy77(std::string_view scenario, Options options);

} // namespace ml::sim
