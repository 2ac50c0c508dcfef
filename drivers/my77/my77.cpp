#include "drivers/my77/my77.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "drivers/common/decimal.h"
#include "drivers/common/rounding.h"
#include "platform/platform.h"

namespace ml::my77 {
namespace {

constexpr std::size_t kValueLength = kValueLast - kValueFirst + 1;

double FactorOf(const Build& build, char letter) {
  for (uint8_t i = 0; i < build.prefixCount; ++i) {
    if (build.prefixes[i].letter == letter) return build.prefixes[i].factor;
  }
  return 1.0;
}

bool IsStripped(const Build& build, char c) {
  return std::string_view(build.stripped).find(c) != std::string_view::npos;
}

const char kEmptyNeaName[] = "";
const char kEmptyNeadName[] = "";

// The name of a frame: the build's leading character, the mode text, a
// blank and the window.
void NameOf(const char (&frame)[kFrameSize], const Build& build, Window window, char* out) {
  const auto at = [&frame](std::size_t position) { return frame[position - 1]; };
  std::size_t n = 0;
  if (build.leadingPosition != 0) out[n++] = at(build.leadingPosition);
  const char* mode = at(kModePosition) == 'A' ? " alt" : "   ";
  for (const char* m = mode; *m != '\0'; ++m) out[n++] = *m;
  out[n++] = ' ';
  for (std::size_t p = window.first; p <= window.last; ++p) out[n++] = at(p);
  out[n] = '\0';
}

} // namespace

bool StoreReceived(State& state, const char* text) {
  bool completed = false;
  for (std::size_t i = 0; i < kReceivedTextMax && text[i] != '\0'; ++i) {
    const char c = text[i];
    if (c == kStartCharacter) {
      state.My77FramePos = 1;
    } else if (state.My77FramePos <= kFrameSize) {
      // Held just past the frame, so that a long burst can never wrap back
      // into it.
      ++state.My77FramePos;
    }
    if (state.My77FramePos <= kFrameSize) state.My77Frame[state.My77FramePos - 1] = c;
    if (state.My77FramePos == kFrameSize) {
      std::memcpy(state.lastFrame, state.My77Frame, kFrameSize);
      completed = true;
    }
  }
  return completed;
}

void My77ReadFrame(State& state, const serial::SerialLink& link, const Build& build) {
  bool completed = false;
  for (uint32_t n = 0; n < kDrainLimit; ++n) {
    if (serial::SerialRead(link, build.selector, state.receiveBuffer) <= 0) break;
    completed = StoreReceived(state, state.receiveBuffer) || completed;
  }
  if (completed) {
    state.frameSeen = true;
    state.frameTicks = platform::GetCurrentTime();
  }
}

bool FrameStale(const State& state) {
  // Unsigned difference: a wrap of the counter does not make a frame old.
  return state.frameSeen && platform::GetCurrentTime() - state.frameTicks > kFreshMilliseconds;
}

Parsed ParseFrame(const char (&frame)[kFrameSize], const Build& build) {
  Parsed parsed{};
  char value[kValueLength];
  std::memcpy(value, &frame[kValueFirst - 1], kValueLength);
  // From the last position only, before anything is stripped.
  parsed.factor = FactorOf(build, value[kValueLength - 1]);

  std::size_t length = kValueLength;
  while (length > 0 && IsStripped(build, value[length - 1])) --length;
  if (length > 0 && value[0] == 'C') value[0] = ' ';

  double number = 0.0;
  parsed.value = ParseDecimal(value, length, &number) ? number : kNotAvailableDouble;
  NameOf(frame, build, build.neaWindow, parsed.nea);
  NameOf(frame, build, build.neadWindow, parsed.nead);
  return parsed;
}

double My77ParseReading(State& state, const serial::SerialLink& link, const Build& build) {
  My77ReadFrame(state, link, build);
  const Parsed parsed = ParseFrame(state.lastFrame, build);
  state.My77Factor = parsed.factor;
  return parsed.value;
}

void OpenPort(Meter& meter, const Build& build) {
  serial::SerialOpen(meter.link, build.selector, kBaud, kParity, kDataBits, kStopBits);
}

void ClosePort(Meter& meter, const Build& build) {
  serial::SerialClose(meter.link, build.selector);
}

int32_t EA(Meter& meter, const Build& build, int16_t channel) {
  if (channel != 0) return kNotAvailable;
  const double reading = My77ParseReading(meter.state, meter.link, build);
  if (FrameStale(meter.state)) return kNotAvailable;
  // Only an exponent reaches beyond 32 bits; such a reading has no integer
  // to give, like one that does not convert.
  if (!RoundsInto32(reading)) return kNotAvailable;
  return Low16(RoundHalfEvenSaturated(reading));
}

double EAD(Meter& meter, const Build& build, int16_t channel) {
  if (channel != 0) return kNotAvailableDouble;
  const double reading = My77ParseReading(meter.state, meter.link, build);
  if (FrameStale(meter.state)) return kNotAvailableDouble;
  const double product = reading * meter.state.My77Factor;
  // Only an exponent can carry the product beyond a double; it reads like a
  // value that does not convert.
  return std::isfinite(product) ? product : kNotAvailableDouble * meter.state.My77Factor;
}

// The drain comes first, whatever the channel; names never change the factor.
const char* NEA(Meter& meter, const Build& build, InterfaceState& iface, int16_t channel) {
  My77ReadFrame(meter.state, meter.link, build);
  if (channel != 0) return kEmptyNeaName;
  return CopyName(iface, ParseFrame(meter.state.lastFrame, build).nea);
}

const char* NEAD(Meter& meter, const Build& build, InterfaceState& iface, int16_t channel) {
  My77ReadFrame(meter.state, meter.link, build);
  if (channel != 0) return kEmptyNeadName;
  return CopyName(iface, ParseFrame(meter.state.lastFrame, build).nead);
}

} // namespace ml::my77
