#include "sim/my77_sim.h"

#include <cstdio>
#include <utility>

namespace ml::sim {
namespace {

constexpr char kStart = 127;
constexpr std::size_t kCutLength = 7;      // positions 1 to 7
constexpr std::size_t kNulAfter = 6;       // between positions 6 and 7
constexpr std::size_t kBurstLength = 1100; // more than the driver's input queue
// A short gap between frames, so that a driver reading a fast (unpaced)
// stream still finds the line empty now and then.
constexpr auto kFrameGap = std::chrono::milliseconds(2);

std::string Fit(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

using Scenario = ScenarioOf<My77Reading, My77Fault>;

const My77Reading kDcVolts = {'V', 'D', " 12.34 ", "V  "};
const My77Reading kKilohms = {'R', ' ', " 1.500k", "Ohm"};
const My77Reading kAcVolts = {'V', 'A', "230.4  ", "V  "};

std::vector<My77Reading> Ramp() {
  std::vector<My77Reading> out;
  for (int i = 0; i <= 20; ++i) {
    char value[16];
    std::snprintf(value, sizeof value, "%6.3f ", 1.0 + 0.05 * i);
    out.push_back({'V', 'D', value, "V  "});
  }
  return out;
}

// Each reading held for a second or so.
std::vector<My77Reading> ModeChange() {
  std::vector<My77Reading> out;
  for (const My77Reading& r : {kDcVolts, kKilohms, kAcVolts}) out.insert(out.end(), 10, r);
  return out;
}

// A turn of the dial every few seconds, through functions whose readings
// tell them apart by value alone.
constexpr std::chrono::milliseconds kDialHold{2000};
std::vector<My77Reading> Dial() {
  return {{'V', 'D', " 1.234 ", "V  "},
          kAcVolts,
          {'R', ' ', " 47.00k", "Ohm"},
          {'I', 'D', " 12.50m", "A  "},
          {'C', ' ', "C 4.70n", "F  "}};
}
const char* DialAbout() {
  return "the dial turned every 2 s: 1.234 V DC, 230.4 V AC, 47 kilohms, 12.5 mA DC, 4.7 nF";
}

const std::vector<Scenario>& AllScenarios() {
  static const std::vector<Scenario> kScenarios = {
      {"volts", "12.34 V DC", {kDcVolts}, My77Fault::kNone},
      {"millivolts", "-123.4 mV DC", {{'V', 'D', "-123.4m", "V  "}}, My77Fault::kNone},
      {"ac-volts", "230.4 V AC", {kAcVolts}, My77Fault::kNone},
      {"kilohms", "1.5 kilohms", {kKilohms}, My77Fault::kNone},
      {"megohms", "2.2 megohms", {{'R', ' ', " 2.200M", "Ohm"}}, My77Fault::kNone},
      {"microamps", "47.5 microamperes DC", {{'I', 'D', " 47.50u", "A  "}}, My77Fault::kNone},
      // The display marks capacitance with a C before the number.
      {"nanofarads", "4.7 nF", {{'C', ' ', "C 4.70n", "F  "}}, My77Fault::kNone},
      {"overload", "ohms, overloaded", {{'R', ' ', "   OL  ", "Ohm"}}, My77Fault::kNone},
      {"ramp", "1.00 to 2.00 V DC in steps of 0.05, one a frame", Ramp(), My77Fault::kNone},
      {"mode-change", "volts, kilohms and AC volts in turn, each for ten frames", ModeChange(),
       My77Fault::kNone},
      {"dial", DialAbout(), Dial(), My77Fault::kNone, kDialHold},
      {"noise-first", "line noise before the first frame", {kDcVolts}, My77Fault::kNoiseFirst},
      {"cut-short", "the ramp, every other frame cut short", Ramp(), My77Fault::kCutShort},
      {"crlf", "a carriage return and line feed after each frame", {kDcVolts}, My77Fault::kTooLong},
      {"stray-nul", "a NUL inside each frame", {kDcVolts}, My77Fault::kStrayNul},
      {"long-burst",
       "1100 characters without a frame start first",
       {kDcVolts},
       My77Fault::kLongBurst},
      // Dashes while the meter changes range.
      {"bad-value",
       "dashes for the value, as while changing range",
       {{'V', 'D', " ----  ", "V  "}},
       My77Fault::kNone},
      // A meter that sends nothing: switched off, or its cable out.
      {"silent", "sends nothing", {}, My77Fault::kNone},
  };
  return kScenarios;
}

} // namespace

std::string My77FrameBytes(const My77Reading& reading, My77Fault fault, std::size_t index) {
  std::string frame = std::string(1, kStart) + reading.function + reading.mode +
                      Fit(reading.value, 7) + Fit(reading.unit, 3);
  switch (fault) {
  case My77Fault::kCutShort:
    if (index % 2 == 1) frame.resize(kCutLength);
    break;
  case My77Fault::kTooLong: frame += "\r\n"; break;
  case My77Fault::kStrayNul: frame.insert(kNulAfter, 1, '\0'); break;
  case My77Fault::kNone:
  case My77Fault::kNoiseFirst:
  case My77Fault::kLongBurst: break;
  }
  return frame;
}

std::string My77Preamble(My77Fault fault) {
  switch (fault) {
  case My77Fault::kNoiseFirst:
    // The tail of a frame the meter was sending when the line came up, and
    // two bytes of noise.
    return "2.34 V  \xFE\x13";
  case My77Fault::kLongBurst: {
    std::string burst;
    // Printable characters only, so never the start character.
    for (std::size_t i = 0; i < kBurstLength; ++i) burst += static_cast<char>(' ' + (i * 37) % 95);
    return burst;
  }
  case My77Fault::kNone:
  case My77Fault::kCutShort:
  case My77Fault::kTooLong:
  case My77Fault::kStrayNul: break;
  }
  return "";
}

My77Simulator::My77Simulator(Options options) : ScriptedSimulator("my77", options, kDcVolts) {
  Start();
}

My77Simulator::~My77Simulator() { Join(); }

// The meter has no input: whatever arrives is ignored (and logged by the
// base class).
void My77Simulator::OnReceived(std::string_view /*bytes*/) {}

void My77Simulator::OnIdle() {
  // A real meter on the wrong settings is heard as noise; this one is silent.
  if (!LineReady()) return;
  const auto shown = Next();
  if (!shown) return;
  std::string bytes;
  if (!started_) bytes = My77Preamble(shown->fault);
  started_ = true;
  bytes += My77FrameBytes(shown->reading, shown->fault, sent_++);
  Send(bytes);
  Pause(kFrameGap);
}

std::vector<std::string> My77Scenarios() { return ScenarioNames(AllScenarios()); }

std::string My77About(std::string_view scenario) { return ScenarioAbout(AllScenarios(), scenario); }

std::unique_ptr<Simulator> StartMy77(std::string_view scenario, Options options) {
  return StartScenario<My77Simulator>(AllScenarios(), scenario, options);
}

} // namespace ml::sim
