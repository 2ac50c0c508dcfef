// The Metex M-3850 driver: ask with 'D', collect the text reply for at most a
// second, and turn its number and unit into base units.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interface/channel.h"
#include "serial/link.h"

namespace ml::m3850 {

constexpr std::size_t kReplyCapacity = 20;
constexpr std::size_t kReplyComplete = 14; // characters that end a reply without CR
constexpr double kTimeoutSeconds = 1.0;

// Line settings of both builds.
constexpr int16_t kBaud = 1200;
constexpr char kParity = 'n';
constexpr uint8_t kDataBits = 7;
constexpr int16_t kStopBits = 2;

// What differs between the COM1 and COM2 builds.
struct Build {
  int16_t selector;          // 0 for COM1, 1 for COM2
  uint16_t modemControlPort; // 0x3FC for COM1, 0x2FC for COM2
};

struct State {
  // The reply, positions 1 to 20 at reply[0..19]. Places beyond the current
  // length keep what earlier replies (or the load) left there.
  uint8_t replyLength = 18;
  char reply[kReplyCapacity] = "xxxxxxxxxxxxxxxxxx";
  char requestText[2] = "D";
  char receiveCell[2] = ""; // only byte 0 is ever written
};

// The reading in base units from the reply as it stands: the number at
// positions 3 to 9, scaled by the unit letters at 10 to 13. 0 when the
// number does not convert.
double ReadingFromReply(const State& state);
// The quantity's name: the unit word of position 13, then " alt" when
// position 1 is 'A', else three blanks. out must hold 16 bytes.
void NameFromReply(const State& state, char* out);

// One exchange with the meter; leaves the reply in state and returns the
// reading in base units.
double ReadMeter(State& state, const serial::SerialLink& link, const Build& build);
void SetModemLine(const Build& build, int line, int on);
double TimeOfDaySeconds();

int32_t EA(State& state, const serial::SerialLink& link, const Build& build, int16_t channel);
double EAD(State& state, const serial::SerialLink& link, const Build& build, int16_t channel);
const char* NEA(State& state, const serial::SerialLink& link, const Build& build,
                InterfaceState& iface, int16_t channel);

} // namespace ml::m3850
