// The table of cases that the Windows host tests run against each library:
// where its meter is, the line it sets, what a reading and a silent meter
// give on channel 0, and the channels it does not offer. The 32-bit and
// 64-bit DLLs and the 16-bit ones are held to the same table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace ml::wine {

// What one reading gives on channel 0.
struct Reading {
  int16_t ea;
  double ead;
  const char* nea;
  const char* nead;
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
};

// An exchange without a whole reply is no reading.
constexpr Reading kMetexSilent = {-777, -777.0, "   ", "   "};
constexpr Reading kTes2730Silent = {777, 777.0, "", ""};
constexpr Absent kOnlyChannelZero = {1, -777, 1, -777.0};

// The readings are those of the Linux suite for the same scenarios.
const LibraryCase kLibraries[] = {
    {"tansy1",
     {1, "m3850", 1200, 2},
     "ac-volts",
     {230, 230.4, " volts alt", " volts alt"},
     kMetexSilent,
     kOnlyChannelZero,
     false},
    {"tansy2",
     {2, "m3850", 1200, 2},
     "volts",
     {1, 1.234, " volts   ", " volts   "},
     kMetexSilent,
     kOnlyChannelZero,
     false},
    {"sorel1",
     {1, "my77", 1200, 1},
     "kilohms",
     {2, 1500.0, "    kOhm", "    Ohm"},
     {-777, -777.0, "    xxxx", "    xxx"},
     kOnlyChannelZero,
     true},
    {"sorel2",
     {2, "my77", 1200, 1},
     "millivolts",
     {-123, -0.1234, "V    mV  ", "V    4mV"},
     {-777, -777.0, "x    xxxx", "x    xxx"},
     kOnlyChannelZero,
     true},
    {"vireo1",
     {1, "tes2730", 9600, 1},
     "volts",
     {1234, 1234.0, "mV =", "mV ="},
     kTes2730Silent,
     {5, 777, 4, -777.0},
     false},
    {"vireo2",
     {2, "tes2730", 9600, 1},
     "celsius",
     {24, 23.5,
      "\xB0"
      "C",
      "\xB0"
      "C"},
     kTes2730Silent,
     {5, 777, 4, -777.0},
     false},
};

// The case of a library by name, or null.
inline const LibraryCase* FindLibrary(const std::string& name) {
  for (const LibraryCase& c : kLibraries) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// A line per library for the script: name, COM port, meter simulator,
// scenario of the reading, baud rate and stop bits.
inline int ListLibraries() {
  for (const LibraryCase& c : kLibraries) {
    std::printf("%s %d %s %s %d %d\n", c.name, c.line.comPort, c.line.meter, c.scenario,
                c.line.baud, c.line.stopBits);
  }
  return 0;
}

// The case that LIBRARY=SCENARIO asks for, and whether its meter is silent;
// null, said why, where the table has no such library or does not read it
// in that scenario.
inline const LibraryCase* CaseOf(const std::string& name, const std::string& scenario,
                                 bool& silent) {
  const LibraryCase* c = FindLibrary(name);
  if (c == nullptr) {
    std::printf("no library %s in the table\n", name.c_str());
    return nullptr;
  }
  silent = scenario == "silent";
  if (!silent && scenario != c->scenario) {
    std::printf("%s is checked with the %s scenario, not %s\n", c->name, c->scenario,
                scenario.c_str());
    return nullptr;
  }
  return c;
}

} // namespace ml::wine
