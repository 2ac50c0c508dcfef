// The TES2730's reading on several analog-input channels at once, each a
// scaling chosen by the mode code and named by a unit text: integer
// channels 0 to 4 (EA, NEA) and double channels 0 to 3 (EAD, NEAD).
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/tes2730/acquire.h"
#include "interface/channel.h"
#include "serial/manager.h"

namespace ml::tes2730 {

constexpr int kEaChannels = 5;
constexpr int kEadChannels = 4;
constexpr std::size_t kChannelNameSize = 21; // 20 characters and the zero

// A channel that the current mode does not define; positive, unlike the
// not-available value.
constexpr int32_t kNoReading = 777;
constexpr double kNoReadingDouble = 777.0;

// The unit texts of the channels, empty at load. Only NEA(0) and NEAD(0)
// empty them; a successful acquisition writes those its mode lists.
struct ChannelNames {
  char ea[kEaChannels][kChannelNameSize];
  char ead[kEadChannels][kChannelNameSize];
};

// The driver's state in one library.
struct Meter {
  serial::PortTable ports;
  MeterReading reading;
  ChannelNames names;
  // Set by ClosePort at unload: from then on no acquisition opens the port,
  // which nothing would close again, and every call answers as for a meter
  // that does not answer.
  bool unloaded;
};

// How a cell of the tables turns the reading v into a channel value.
enum class Scale : uint8_t {
  kNone,      // no such channel in this mode
  kV,         // v
  kTimes10,   // v × 10
  kTimes100,  // v × 100
  kTimes1000, // v × 1000
  kOver10,    // v ÷ 10
  kOver1000,  // v ÷ 1000
  kKelvin,    // v + 273.15
  kKelvin10,  // (v + 273.15) × 10
};

struct Cell {
  Scale scale;
  // The rounded value plus 32768, in 32-bit integers. Integer cells are
  // always rounded; a double cell with the offset is rounded too.
  bool offset;
  const char* name; // null: the cell writes no name
};

struct IntegerRow {
  uint8_t code;
  Cell channel[kEaChannels];
};

struct DoubleRow {
  uint8_t code;
  Cell channel[kEadChannels];
};

extern const IntegerRow kIntegerTable[];
extern const std::size_t kIntegerRows;
extern const DoubleRow kDoubleTable[];
extern const std::size_t kDoubleRows;

// x rounded half to even into 32 bits, the nearest bound beyond them.
int32_t Round(double x);

// The value of an integer or double channel for mode code and reading v;
// the no-reading value where the mode defines no such channel.
int32_t IntegerReading(uint8_t code, int channel, double v);
double DoubleReading(uint8_t code, int channel, double v);

// Writes the names that the mode code lists into both tables; a code that
// no table lists writes nothing.
void RefreshChannelNames(ChannelNames& names, uint8_t code);

// The port at load (OpenMeterPort) and at unload; after ClosePort the port
// stays closed.
void OpenPort(Meter& meter, const Build& build);
void ClosePort(Meter& meter, const Build& build);

int32_t EA(Meter& meter, const Build& build, int16_t channel);
double EAD(Meter& meter, const Build& build, int16_t channel);
const char* NEA(Meter& meter, const Build& build, InterfaceState& iface, int16_t channel);
const char* NEAD(Meter& meter, const Build& build, InterfaceState& iface, int16_t channel);

} // namespace ml::tes2730
