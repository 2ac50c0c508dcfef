// The meters that have a simulator, by the names the command uses.
#include "sim/m3850_sim.h"
#include "sim/my77_sim.h"
#include "sim/simulator.h"
#include "sim/tes2730_sim.h"

namespace ml::sim {
namespace {

struct Meter {
  const char* name;
  std::vector<std::string> (*scenarios)();
  std::unique_ptr<Simulator> (*start)(std::string_view, Options);
};

constexpr Meter kMeters[] = {
    {"m3850", &M3850Scenarios, &StartM3850},
    {"my77", &My77Scenarios, &StartMy77},
    {"tes2730", &Tes2730Scenarios, &StartTes2730},
};

// What each scenario shows, for `meterlink sim --list` and the man page.
struct Description {
  const char* meter;
  const char* scenario;
  const char* text;
};

constexpr Description kDescriptions[] = {
    {"m3850", "volts", "1.234 V DC"},
    {"m3850", "millivolts", "-1.234 mV DC"},
    {"m3850", "ac-volts", "230.4 V AC"},
    {"m3850", "kilohms", "1.500 kilohms"},
    {"m3850", "megohms", "2.200 megohms"},
    {"m3850", "kilohertz", "1.200 kHz"},
    {"m3850", "nanofarads", "4.700 nF"},
    {"m3850", "microamps", "12.50 µA DC"},
    {"m3850", "ramp", "1.000 V to 2.000 V DC in 21 steps of 0.05 V, one a reading, round again"},
    {"m3850", "mode-change", "1.234 V DC, 1.500 kilohms, 230.4 V AC, one a reading, round again"},
    {"m3850", "silent", "never answers, as a meter switched off or unplugged"},
    {"m3850", "partial", "answers only the first 6 characters of its reply"},
    {"m3850", "no-return", "answers 14 characters without the carriage return"},
    {"m3850", "extra", "sends characters after its reply"},
    {"m3850", "stray-nul", "a NUL byte inside its reply"},
    {"m3850", "late", "answers 1.3 s after the request, after the library gave up"},
    {"my77", "dc-volts", "12.34 V DC"},
    {"my77", "millivolts", "-123.4 mV DC"},
    {"my77", "ac-volts", "230.4 V AC"},
    {"my77", "kilohms", "1.500 kilohms"},
    {"my77", "megohms", "2.200 megohms"},
    {"my77", "microamps", "47.50 µA DC"},
    {"my77", "nanofarads", "4.70 nF (the display's C before the number)"},
    {"my77", "overload", "OL: a resistance over the range"},
    {"my77", "ramp", "1.000 V to 2.000 V DC in 21 steps of 0.05 V, one a frame, round again"},
    {"my77", "mode-change", "12.34 V DC, 1.500 kilohms, 230.4 V AC, each for 10 frames"},
    {"my77", "noise-first", "12.34 V DC after line noise before the first frame"},
    {"my77", "cut-short", "the ramp, every other frame stopping after 7 characters"},
    {"my77", "too-long", "12.34 V DC, a carriage return and line feed after each frame"},
    {"my77", "stray-nul", "12.34 V DC, a NUL byte inside each frame"},
    {"my77", "long-burst", "12.34 V DC after 1100 characters without a frame start"},
    {"my77", "bad-value", "dashes in the value, as while the meter changes range"},
    {"my77", "silent", "sends nothing, as a meter switched off or unplugged"},
    {"tes2730", "volts", "1.234 V DC (2 V range)"},
    {"tes2730", "millivolts", "-123.4 mV DC"},
    {"tes2730", "ohms", "150.3 ohms"},
    {"tes2730", "kilohms", "47.0 kilohms"},
    {"tes2730", "celsius", "23.5 °C"},
    {"tes2730", "frequency", "500 kHz"},
    {"tes2730", "milliamps", "125.0 mA DC"},
    {"tes2730", "ac-volts", "230 V AC"},
    {"tes2730", "ramp", "0 V to 1.900 V DC in 20 steps of 0.1 V, one a reading, round again"},
    {"tes2730", "mode-change", "1.234 V DC, 47.0 kilohms, 23.5 °C, 230 V AC, one a reading"},
    {"tes2730", "held", "the display held (mode code 255): no reading"},
    {"tes2730", "code-7", "a mode code no table lists (7): no reading"},
    {"tes2730", "code-67",
     "a mode code no table lists (67): 23.5 on EAD0 without a name, no reading on the rest"},
    {"tes2730", "silent", "never answers, as a meter switched off or unplugged"},
    {"tes2730", "short", "answers only the first four bytes of its frame"},
    {"tes2730", "long", "two more bytes after each frame"},
    {"tes2730", "junk", "bytes after each frame that wait in the line until the next poll"},
    {"tes2730", "late", "the fifth byte a second after the poll, after the library gave up"},
};

} // namespace

std::string Describe(std::string_view meter, std::string_view scenario) {
  for (const Description& d : kDescriptions) {
    if (meter == d.meter && scenario == d.scenario) return d.text;
  }
  return "";
}

std::vector<std::string> Meters() {
  std::vector<std::string> names;
  for (const Meter& m : kMeters) names.emplace_back(m.name);
  return names;
}

std::vector<std::string> Scenarios(std::string_view meter) {
  for (const Meter& m : kMeters) {
    if (meter == m.name) return m.scenarios();
  }
  return {};
}

std::unique_ptr<Simulator> StartSimulator(std::string_view meter, std::string_view scenario,
                                          Options options) {
  for (const Meter& m : kMeters) {
    if (meter == m.name) return m.start(scenario, options);
  }
  return nullptr;
}

} // namespace ml::sim
