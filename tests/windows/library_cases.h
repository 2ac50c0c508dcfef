// The table of cases that the Windows host tests run against each library:
// where its meter is, the line it sets, what a reading and a silent meter
// give on channel 0, and the channels it does not offer. The 32-bit and
// 64-bit DLLs and the 16-bit ones are held to the same table, and the Linux
// libraries too (tests/interface/shared_table_e2e_test.cpp), so a build
// that differs from Linux shows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace ml::wine {

// An integer channel above 0 and what EA gives for it.
struct EaCase {
  int16_t channel; // 0: no case
  int32_t ea;
};

// What one reading gives on channel 0, and on further integer channels.
// EA is compared in 32 bits for a library whose EA is 32 bits wide (the
// TES2730's, DX:AX in the 16-bit build), else in its low 16 bits.
struct Reading {
  int32_t ea;
  double ead;
  const char* nea;
  const char* nead;
  EaCase more[2] = {};
};

// A further scenario the library is read in.
struct ScenarioReading {
  const char* scenario; // null: none
  Reading reading;
};

// Where the library's meter is and the line it sets, as the simulator sees
// it.
struct Line {
  int comPort;
  const char* meter; // the simulator that stands in for the meter
  int baud;
  int stopBits;
};

// Channels the library does not offer, and what EA and EAD answer for them.
struct Absent {
  int16_t eaChannel;
  int16_t ea;
  int16_t eadChannel;
  double ead;
};

struct LibraryCase {
  const char* name;
  Line line;
  const char* scenario; // the simulator scenario of the reading below
  Reading reading;
  Reading silent; // what a meter that never answers gives
  Absent absent;
  // The meter talks on its own: wait for its first frame before reading.
  bool streams;
  bool wideEa;
  ScenarioReading more[2] = {};
};

// An exchange without a whole reply is no reading.
constexpr Reading kMetexSilent = {-777, -777.0, "   ", "   "};
constexpr Reading kTes2730Silent = {777, 777.0, "", ""};
constexpr Absent kOnlyChannelZero = {1, -777, 1, -777.0};
// An overload shows OL: no number, yet the unit of its range.
constexpr Reading kMetexOverload = {-777, -777.0, " ohms   ", " ohms   "};

// The readings are those of the Linux suite for the same scenarios.
const LibraryCase kLibraries[] = {
    {"tansy1",
     {1, "m3850", 1200, 2},
     "ac-volts",
     {230, 230.4, " volts alt", " volts alt"},
     kMetexSilent,
     kOnlyChannelZero,
     false,
     false,
     {{"overload", kMetexOverload}}},
    {"tansy2",
     {2, "m3850", 1200, 2},
     "volts",
     {1, 1.234, " volts   ", " volts   "},
     kMetexSilent,
     kOnlyChannelZero,
     false,
     false,
     {{"crlf", {1, 1.234, " volts   ", " volts   "}}, {"overload", kMetexOverload}}},
    {"sorel1",
     {1, "my77", 1200, 1},
     "kilohms",
     {2, 1500.0, "    kOhm", "    Ohm"},
     {-777, -777.0, "    xxxx", "    xxx"},
     kOnlyChannelZero,
     true,
     false,
     {}},
    {"sorel2",
     {2, "my77", 1200, 1},
     "millivolts",
     {-123, -0.1234, "V    mV  ", "V    4mV"},
     {-777, -777.0, "x    xxxx", "x    xxx"},
     kOnlyChannelZero,
     true,
     false,
     {}},
    {"vireo1",
     {1, "tes2730", 9600, 1},
     "volts",
     // Beyond 16 bits: 1234 + 32768; a channel the mode lacks: 777.
     {1234, 1234.0, "mV =", "mV =", {{1, 34002}, {2, 777}}},
     kTes2730Silent,
     {5, 777, 4, -777.0},
     false,
     true,
     {{"millivolts", {-1234, -1234.0, "mV*10 =", "mV*10 =", {{1, 31534}, {2, 777}}}},
      {"volts-777", {777, 777.0, "mV =", "mV =", {{1, 33545}}}}}},
    {"vireo2",
     {2, "tes2730", 9600, 1},
     "celsius",
     {24,
      23.5,
      "\xB0"
      "C",
      "\xB0"
      "C",
      {{1, 32792}, {4, 297}}},
     kTes2730Silent,
     {5, 777, 4, -777.0},
     false,
     true,
     // A display of 1999 kHz: EA0 is v × 1000 with v in hertz.
     {{"megahertz", {1999000000, 1999000000.0, "Hz", "Hz", {{1, 1999000}}}},
      {"millivolts", {-1234, -1234.0, "mV*10 =", "mV*10 =", {{1, 31534}}}}}},
};

// The case of a library by name, or null.
inline const LibraryCase* FindLibrary(const std::string& name) {
  for (const LibraryCase& c : kLibraries) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// What EA(channel) must be, for a message.
inline std::string EaText(int16_t channel, int32_t ea) {
  char text[48];
  std::snprintf(text, sizeof text, "EA(%d) is %ld", channel, static_cast<long>(ea));
  return text;
}

// Whether an EA result is the one expected, in the library's width.
inline bool SameEa(const LibraryCase& c, int32_t got, int32_t expected) {
  return c.wideEa ? got == expected : static_cast<int16_t>(got) == static_cast<int16_t>(expected);
}

// A line per library for the script: name, COM port, meter simulator,
// scenario of the reading, baud rate, stop bits, and the further scenarios
// joined by commas ("-" for none).
inline int ListLibraries() {
  for (const LibraryCase& c : kLibraries) {
    std::string more;
    for (const ScenarioReading& m : c.more) {
      if (m.scenario == nullptr) continue;
      if (!more.empty()) more += ',';
      more += m.scenario;
    }
    std::printf("%s %d %s %s %d %d %s\n", c.name, c.line.comPort, c.line.meter, c.scenario,
                c.line.baud, c.line.stopBits, more.empty() ? "-" : more.c_str());
  }
  return 0;
}

// What LIBRARY=SCENARIO asks for: the library's case, whether its meter is
// silent, and the reading to expect. The main scenario gets every check, a
// further one the reading alone.
struct Run {
  const LibraryCase* c = nullptr;
  bool silent = false;
  bool main = false;
  const Reading* reading = nullptr;
};

// Null c, said why, where the table has no such library or does not read it
// in that scenario.
inline Run CaseOf(const std::string& name, const std::string& scenario) {
  Run run;
  const LibraryCase* c = FindLibrary(name);
  if (c == nullptr) {
    std::printf("no library %s in the table\n", name.c_str());
    return run;
  }
  run.silent = scenario == "silent";
  run.main = run.silent || scenario == c->scenario;
  run.reading = run.silent ? &c->silent : &c->reading;
  for (const ScenarioReading& m : c->more) {
    if (m.scenario != nullptr && scenario == m.scenario) run.reading = &m.reading;
  }
  if (!run.main && run.reading == &c->reading) {
    std::printf("%s is not checked with the %s scenario\n", c->name, scenario.c_str());
    return Run{};
  }
  run.c = c;
  return run;
}

} // namespace ml::wine
