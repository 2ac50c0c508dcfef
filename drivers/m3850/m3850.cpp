#include "drivers/m3850/m3850.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "drivers/common/decimal.h"
#include "drivers/common/rounding.h"
#include "platform/platform.h"

namespace ml::m3850 {
namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr long long kHundredthsPerDay = 8640000;
// The clock of the time-out moves in hundredths; an idle of a hundredth
// wakes when a character comes or the hundredth turns over, so the time-out
// is seen at once and nothing is gained by waking more often.
constexpr uint32_t kIdleMilliseconds = platform::kHundredthMilliseconds;

bool IsStripped(char c) {
  return c == ' ' || c == 'M' || c == 'k' || c == 'm' || c == 'n' || c == 'u';
}

enum class Operation { kMultiply, kDivide };

struct Scaling {
  char unit;
  std::size_t prefixPosition;
  char prefix;
  Operation operation;
  double power;
};

// First matching row wins; anything else keeps the number as read.
constexpr Scaling kScalings[] = {
    {'V', 12, 'm', Operation::kDivide, 1e3},
    {'A', 12, 'm', Operation::kDivide, 1e3},
    // The meter shows microamperes as "uA"; without this row they would be
    // reported as amperes.
    {'A', 12, 'u', Operation::kDivide, 1e6},
    {'m', 10, 'K', Operation::kMultiply, 1e3},
    {'m', 10, 'M', Operation::kMultiply, 1e6},
    {'z', 11, 'K', Operation::kMultiply, 1e3},
    {'z', 11, 'M', Operation::kMultiply, 1e6},
    {'F', 12, 'u', Operation::kDivide, 1e6},
    {'F', 12, 'n', Operation::kDivide, 1e9},
    {'F', 12, 'p', Operation::kDivide, 1e12},
};

struct UnitWord {
  char unit;
  const char* word;
};

constexpr UnitWord kUnitWords[] = {
    {'V', " volts"}, {'A', " amp\xE8res"}, {'m', " ohms"}, {'z', " hertz"}, {'F', " farads"},
};

} // namespace

Parsed ParseReply(const char (&places)[kReplyCapacity], std::size_t length) {
  const auto at = [&places](std::size_t position) { return places[position - 1]; };
  Parsed parsed{};

  // Positions 3 to 9, fewer when the reply is shorter.
  char value[7];
  std::size_t count = 0;
  for (std::size_t p = 3; p <= 9 && p <= length; ++p) value[count++] = at(p);
  while (count > 0 && IsStripped(value[count - 1])) --count;
  if (count > 0 && value[0] == 'C') value[0] = ' ';

  double number = 0.0;
  parsed.converted = ParseDecimal(value, count, &number);
  parsed.value = parsed.converted ? number : kNotAvailableDouble;
  const char unit = at(13);
  for (const Scaling& s : kScalings) {
    if (!parsed.converted) break;
    if (s.unit == unit && at(s.prefixPosition) == s.prefix) {
      const double scaled = s.operation == Operation::kDivide ? number / s.power : number * s.power;
      // Only an exponent can carry a number beyond a double once scaled; it
      // stays finite at the largest double, as EA stays at its 32-bit bounds.
      parsed.value = std::clamp(scaled, -std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::max());
      break;
    }
  }

  for (const UnitWord& u : kUnitWords) {
    if (u.unit == unit) std::strcpy(parsed.name, u.word);
  }
  std::strcat(parsed.name, at(1) == 'A' ? " alt" : "   ");
  return parsed;
}

void SetModemLine(const Build& build, int line, int on) {
  uint8_t bit = 0;
  if (line == 0) bit = 0x01; // DTR
  if (line == 1) bit = 0x02; // RTS
  uint8_t value = platform::InPortByte(build.modemControlPort);
  value = on == 1 ? static_cast<uint8_t>(value | bit) : static_cast<uint8_t>(value & ~bit);
  platform::OutPortByte(build.modemControlPort, value);
}

double TimeOfDaySeconds() {
  const platform::TimeOfDay t = platform::GetTimeOfDay();
  return t.hour * 3600.0 + t.minute * 60.0 + t.second + t.hundredths / 100.0;
}

namespace {

// Hundredths since start, a time of day. Both readings are whole
// hundredths: compare whole hundredths. In floating point a difference of
// exactly one second may come out a hair above it, and two equal readings a
// hair below zero, which would look like a run over midnight.
long long HundredthsSince(double start) {
  long long elapsed = std::llround((TimeOfDaySeconds() - start) * 100.0);
  if (elapsed < 0) elapsed += kHundredthsPerDay; // the wait ran over midnight
  return elapsed;
}

// Drops what waits on the line. Nothing waiting costs one read; anything
// waiting is followed until the line is quiet, so the tail of a reply still
// arriving goes with its head.
void DrainLine(State& state, const serial::SerialLink& link, const Build& build) {
  if (serial::SerialRead(link, build.selector, state.receiveCell) <= 0) return;
  ++state.dropped;
  const double start = TimeOfDaySeconds();
  double lastHeard = start;
  while (HundredthsSince(start) <= kDrainHundredths) {
    if (serial::SerialRead(link, build.selector, state.receiveCell) > 0) {
      ++state.dropped;
      lastHeard = TimeOfDaySeconds();
      continue;
    }
    if (HundredthsSince(lastHeard) > kQuietHundredths) return;
    serial::SerialIdle(link, kIdleMilliseconds);
  }
}

} // namespace

bool ExchangeReply(State& state, const serial::SerialLink& link, const Build& build) {
  state.replyLength = 0;
  state.dropped = 0;
  SetModemLine(build, 1, 0); // RTS off
  SetModemLine(build, 0, 1); // DTR on
  DrainLine(state, link, build);
  (void)serial::SerialWrite(link, build.selector, state.requestText);
  const double start = TimeOfDaySeconds();
  for (;;) {
    const int16_t count = serial::SerialRead(link, build.selector, state.receiveCell);
    const char c = state.receiveCell[0];
    if (count > 0 && c == kLineFeed && state.replyLength == 0) {
      ++state.dropped; // the end of the reply before, arrived after the host asked again
    } else if (count > 0 && c != '\0' && state.replyLength < kReplyCapacity) {
      state.reply[state.replyLength++] = c;
    }
    if (state.replyLength > 0 && state.reply[state.replyLength - 1] == kCarriageReturn) return true;
    if (state.replyLength >= kReplyComplete) return true;
    if (HundredthsSince(start) > std::llround(kTimeoutSeconds * 100.0)) return false;
    if (count <= 0) serial::SerialIdle(link, kIdleMilliseconds);
  }
}

double ReadMeter(State& state, const serial::SerialLink& link, const Build& build) {
  if (!ExchangeReply(state, link, build)) return kNotAvailableDouble;
  return ParseReply(state.reply, state.replyLength).value;
}

void LatestName(const State& state, bool whole, char (&name)[kNameSize]) {
  char places[kReplyCapacity] = {};
  std::memcpy(places, state.reply, whole ? kReplyCapacity : state.replyLength);
  std::memcpy(name, ParseReply(places, state.replyLength).name, kNameSize);
}

void OpenPort(Meter& meter, const Build& build) {
  serial::SerialOpen(meter.link, build.selector, kBaud, kParity, kDataBits, kStopBits);
}

void ClosePort(Meter& meter, const Build& build) {
  serial::SerialClose(meter.link, build.selector);
}

int32_t EA(Meter& meter, const Build& build, int16_t channel) {
  if (channel != 0) return kNotAvailable;
  return Low16(RoundHalfEvenSaturated(ReadMeter(meter.state, meter.link, build)));
}

double EAD(Meter& meter, const Build& build, int16_t channel) {
  if (channel != 0) return kNotAvailableDouble;
  return ReadMeter(meter.state, meter.link, build);
}

const char* NEA(Meter& meter, const Build& build, InterfaceState& iface, int16_t channel) {
  const bool whole = ExchangeReply(meter.state, meter.link, build);
  if (channel >= 1) return CopyName(iface, "");
  char name[kNameSize];
  LatestName(meter.state, whole, name);
  return CopyName(iface, name);
}

const char* NEAD(Meter& meter, const Build& build, InterfaceState& iface, int16_t channel) {
  return NEA(meter, build, iface, channel);
}

} // namespace ml::m3850
