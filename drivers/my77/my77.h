// The MY77 driver: the meter streams its display on its own; the driver only
// listens, keeps the latest frame and converts its value field with the
// factor of the prefix letter that ends it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interface/channel.h"
#include "serial/link.h"

namespace ml::my77 {

constexpr std::size_t kFrameSize = 13; // positions 1 to 13
constexpr char kStartCharacter = 127;  // stored at position 1 like any character
constexpr std::size_t kReceivedTextMax = 20;
constexpr std::size_t kModePosition = 3; // 'A' here: alternating
constexpr std::size_t kValueFirst = 4;
constexpr std::size_t kValueLast = 10; // the prefix letter

// Line settings of both builds.
constexpr int16_t kBaud = 1200;
constexpr char kParity = 'n';
constexpr uint8_t kDataBits = 7;
constexpr int16_t kStopBits = 1;

// The meter sends several frames a second: a frame older than this is one
// the meter stopped showing (switched off, cable pulled), and the reading
// is not available until the next frame completes.
constexpr uint32_t kFreshMilliseconds = 3000;

// The most characters one drain takes. A host that reads at least every
// eight minutes never finds that many waiting from a real line at 1200 baud
// (133 characters a second), and a pseudo-terminal holds fewer; a source
// that floods the port faster then costs a call tens of milliseconds, not
// as long as the flood lasts. What is left waits for the next call.
constexpr uint32_t kDrainLimit = 65536;

struct Prefix {
  char letter; // compared case-sensitively: M is mega, m is milli
  double factor;
};

// Frame positions first to last, both included.
struct Window {
  uint8_t first;
  uint8_t last;
};

constexpr std::size_t kMaxPrefixes = 5;

// Everything that differs between the COM1 and COM2 builds.
struct Build {
  int16_t selector; // 0 for COM1, 1 for COM2
  Prefix prefixes[kMaxPrefixes];
  uint8_t prefixCount;
  const char* stripped; // characters removed from the end of the value field
  Window neaWindow;
  Window neadWindow;
  uint8_t leadingPosition; // frame position put before each name; 0 for none
};

// sorel1. Micro and nano are 1e-6 and 1e-9: the readings are in base units.
inline constexpr Build kSorel1 = {
    .selector = 0,
    .prefixes = {{'M', 1e6}, {'k', 1e3}, {'m', 1e-3}, {'u', 1e-6}, {'n', 1e-9}},
    .prefixCount = 5,
    .stripped = " Mkmnu",
    .neaWindow = {10, 13},
    .neadWindow = {11, 13}, // after the prefix letter
    .leadingPosition = 0,
};

// sorel2 knows no micro or nano: a 'u' or 'n' stays in the value and the
// conversion fails.
inline constexpr Build kSorel2 = {
    .selector = 1,
    .prefixes = {{'M', 1e6}, {'k', 1e3}, {'m', 1e-3}},
    .prefixCount = 3,
    .stripped = " Mkm",
    .neaWindow = {10, 13},
    .neadWindow = {9, 11},
    .leadingPosition = 11, // the unit's first letter
};

struct State {
  // Positions 1 to 13 at [0..12]; each keeps the character stored there last.
  char My77Frame[kFrameSize] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  // My77Frame as it stood when a character last landed at position 13: the
  // last complete frame, which values and names read. A frame still
  // arriving never shows, so no reading is made of two frames.
  char lastFrame[kFrameSize] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  // The position of the most recently received character.
  uint16_t My77FramePos = 1;
  double My77Factor = 1.0;
  // SerialRead fills byte 0; byte 1 stays the NUL that ends the text.
  char receiveBuffer[2] = {};
  // Whether a frame has completed since load, and the millisecond counter at
  // the drain that completed the latest one.
  bool frameSeen = false;
  uint32_t frameTicks = 0;
};

// Stores each character of a received text as the frame rules say: 127
// restarts at position 1, any other moves one on, and beyond 13 nothing is
// stored. Reads at most kReceivedTextMax characters, up to the first NUL.
// True when a character landed at position 13, which completes a frame and
// makes it the last frame.
bool StoreReceived(State& state, const char* text);

// Moves the characters waiting on the port into the frame, at most
// kDrainLimit of them. Never waits: one read a character and a final empty
// (or failed) read. Notes the time when a frame completed.
void My77ReadFrame(State& state, const serial::SerialLink& link, const Build& build);

// True once the latest frame is more than kFreshMilliseconds old; never
// before the first frame.
bool FrameStale(const State& state);

constexpr std::size_t kNameSize = 16; // the longest name has 10 characters

// What a frame says.
struct Parsed {
  double value;  // the number as displayed, or -777.0 when it does not convert
  double factor; // of the prefix letter at position 10
  char nea[kNameSize];
  char nead[kNameSize];
};

// Reads a frame, positions 1 to 13 at frame[0..12], as the build reads it.
// Touches nothing else.
Parsed ParseFrame(const char (&frame)[kFrameSize], const Build& build);

// Drains, then parses the last complete frame: the displayed number without
// the factor, or -777.0. Sets My77Factor from the same frame.
double My77ParseReading(State& state, const serial::SerialLink& link, const Build& build);

// The driver's state in one library.
struct Meter {
  serial::SerialLink link;
  State state;
};

// The port at load (1200 baud, no parity, 7 data bits, 1 stop bit) and at
// unload. The meter only talks: nothing is ever sent.
void OpenPort(Meter& meter, const Build& build);
void ClosePort(Meter& meter, const Build& build);

int32_t EA(Meter& meter, const Build& build, int16_t channel);
double EAD(Meter& meter, const Build& build, int16_t channel);
const char* NEA(Meter& meter, const Build& build, InterfaceState& iface, int16_t channel);
const char* NEAD(Meter& meter, const Build& build, InterfaceState& iface, int16_t channel);

} // namespace ml::my77
