// Simulated TES2730: answers each blank (0x20) with a five-byte frame that
// carries the mode code and the display as bit groups.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/scripted.h"

namespace ml::sim {

// What the meter shows: the mode code and the display's digits as a signed
// number, with the decimal point `decimals` places from the right. 1.234 in
// the 2 V range is {1, 1234, 3}.
struct Tes2730Reading {
  uint8_t mode;
  int display;  // -1999 to 1999; beyond that the display shows 1999
  int decimals; // 0 to 3
};

enum class Tes2730Fault {
  kNone,
  kSilent, // never answers
  kShort,  // the first four bytes only
  kLong,   // two more bytes after the frame
  kJunk,   // after each frame, bytes that wait in the line until the next poll
  kLate,   // the fifth byte comes a second after the poll
};

// The frame that shows a reading.
std::array<uint8_t, 5> Tes2730Frame(const Tes2730Reading& reading);
// The display word of a reading (frame bytes 3 and 4).
uint16_t Tes2730DisplayWord(int display, int decimals);

// Each answer takes the next reading of the sequence.
class Tes2730Simulator : public ScriptedSimulator<Tes2730Reading, Tes2730Fault> {
public:
  explicit Tes2730Simulator(Options options = {});
  ~Tes2730Simulator() override;

protected:
  void OnReceived(std::string_view bytes) override;

private:
  void Answer(const std::string& frame, Tes2730Fault fault);
};

std::vector<std::string> Tes2730Scenarios();
// A line on what a scenario shows; empty for one there is not.
std::string Tes2730About(std::string_view scenario);
std::unique_ptr<Simulator> StartTes2730(std::string_view scenario, Options options);

} // namespace ml::sim
