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
// Characters waiting before a request answer none of ours: a late reply,
// what followed the last one (the LF of a CR LF), noise. They are dropped
// until the line has been quiet this long (more than two characters at
// 1200 baud), so a late reply still arriving goes too, but never for longer
// than kDrainHundredths, so a babbling line cannot hold the host.
constexpr int kQuietHundredths = 2;
constexpr int kDrainHundredths = 25;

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
  // Characters the latest exchange took from the line and dropped: those
  // that waited before its request, and line feeds that opened its reply.
  uint16_t dropped = 0;
};

// The driver's state in one library.
struct Meter {
  serial::SerialLink link;
  State state;
};

constexpr std::size_t kNameSize = 16; // the longest name, " ampères alt", and the zero

// What a reply says.
struct Parsed {
  // In base units; the not-available value when the number does not
  // convert (the meter shows OL, or dashes while it changes range): an
  // overload must never read as a short circuit.
  double value;
  bool converted;
  char name[kNameSize]; // unit word, then " alt" or three blanks
};

// Reads a reply as the driver holds it: places 1 to 20 at places[0..19], the
// first length of them this reply's. The number comes from positions 3 to 9
// (fewer when the reply is shorter), scaled by the unit letters at 10 to 13;
// the name from the unit letter at 13 and the mode at 1. Positions beyond
// length are read as they stand. Touches nothing else.
Parsed ParseReply(const char (&places)[kReplyCapacity], std::size_t length);

// One exchange with the meter; leaves what came in state. Drops what waits
// before the request and line feeds that open the reply (a meter that ends
// its replies with CR LF, the LF arriving after the host asked again). True
// when a whole reply came: a carriage return, or 14 characters, within the
// time-out.
bool ExchangeReply(State& state, const serial::SerialLink& link, const Build& build);

// One exchange; the reading in base units of a whole reply whose number
// converts, else the not-available value: a time-out is no reading, and the
// characters of an earlier reply never stand in for those that did not
// come.
double ReadMeter(State& state, const serial::SerialLink& link, const Build& build);

// The name of the latest exchange: that of its reply when it came whole,
// else built from the characters this exchange brought alone.
void LatestName(const State& state, bool whole, char (&name)[kNameSize]);
void SetModemLine(const Build& build, int line, int on);
double TimeOfDaySeconds();

// The port at load (1200 baud, no parity, 7 data bits, 2 stop bits) and at
// unload.
void OpenPort(Meter& meter, const Build& build);
void ClosePort(Meter& meter, const Build& build);

int32_t EA(Meter& meter, const Build& build, int16_t channel);
double EAD(Meter& meter, const Build& build, int16_t channel);
const char* NEA(Meter& meter, const Build& build, InterfaceState& iface, int16_t channel);
// The same as NEA, with an exchange of its own.
const char* NEAD(Meter& meter, const Build& build, InterfaceState& iface, int16_t channel);

} // namespace ml::m3850
