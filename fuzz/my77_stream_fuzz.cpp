// The MY77 stream: any bytes, cut into any chunks, drained by EA, EAD, NEA
// and NEAD of both builds at once (sorel1 on COM1, sorel2 on COM2, the same
// stream on each). After every call the frame must be what the frame rules
// make of the whole stream so far, whatever the chunks; the values and the
// names must be what the last complete frame gives.
//
// Input: chunks, each a length byte (modulo 41), that many stream bytes, and
// an operation byte (modulo 4: EA, EAD, NEA, NEAD; divided by 4, modulo 8:
// the channel).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "drivers/common/rounding.h"
#include "drivers/my77/my77.h"
#include "fuzz/check.h"
#include "fuzz/fresh_fake.h"
#include "platform/fake/fake_platform.h"

namespace ml::my77 {
namespace {

constexpr int16_t kChannels[] = {0, 0, 0, 0, 1, -1, 2, -32768};

// The frame rules, written out on their own.
struct Model {
  char frame[kFrameSize];
  char complete[kFrameSize]; // the frame when position 13 was last stored
  unsigned position = 1;

  Model() {
    std::memset(frame, 'x', sizeof frame);
    std::memset(complete, 'x', sizeof complete);
  }
  void Take(uint8_t byte) {
    if (byte == 0) return; // ends the received text: never stored
    position = byte == static_cast<uint8_t>(kStartCharacter) ? 1 : position + 1;
    if (position <= kFrameSize) frame[position - 1] = static_cast<char>(byte);
    if (position == kFrameSize) std::memcpy(complete, frame, kFrameSize);
  }
};

struct Side {
  const Build* build;
  int port;
  Meter meter;
  InterfaceState iface{};
};

std::size_t Queued(int port) { return fake::Fake().ports[port].input.size(); }

// The value and factor the frame gives: the parse, which its own target
// checks against the meter's numbers and prefixes.
Parsed ParsedOf(const Model& model, const Build& build) {
  return ParseFrame(model.complete, build);
}

void CheckName(const char* name, const Side& m, const Model& model, Window window,
               int16_t channel) {
  ML_REQUIRE(name != nullptr && strnlen(name, kNameBufferSize) <= 21);
  if (channel != 0) {
    ML_REQUIRE(name[0] == '\0');
    return;
  }
  ML_REQUIRE(fuzz::IsName(name, m.iface));
  std::string expected;
  const char* frame = model.complete;
  if (m.build->leadingPosition != 0) expected += frame[m.build->leadingPosition - 1];
  expected += frame[kModePosition - 1] == 'A' ? " alt " : "    ";
  for (std::size_t p = window.first; p <= window.last; ++p) expected += frame[p - 1];
  ML_REQUIRE(name == expected);
  ML_REQUIRE(std::strlen(name) <= 10);
}

void Call(Side& m, const Model& model, int operation, int16_t channel) {
  const std::size_t before = Queued(m.port);
  const bool drains = channel == 0 || operation >= 2;
  const Parsed parsed = ParsedOf(model, *m.build);
  const double value = parsed.value;
  const bool converts = value != kNotAvailableDouble;
  const double factor = parsed.factor;
  switch (operation) {
  case 0: {
    const int32_t ea = EA(m.meter, *m.build, channel);
    ML_REQUIRE(ea >= -32768 && ea <= 32767);
    if (channel != 0 || !converts || !RoundsInto32(value)) {
      ML_REQUIRE(ea == kNotAvailable);
    } else {
      ML_REQUIRE(ea == Low16(RoundHalfEvenSaturated(value)));
    }
    break;
  }
  case 1: {
    const double ead = EAD(m.meter, *m.build, channel);
    ML_REQUIRE(std::isfinite(ead));
    if (channel != 0) {
      ML_REQUIRE(ead == kNotAvailableDouble);
    } else {
      const double product = (converts ? value : kNotAvailableDouble) * factor;
      ML_REQUIRE(ead == (std::isfinite(product) ? product : kNotAvailableDouble * factor));
      ML_REQUIRE(m.meter.state.My77Factor == factor);
    }
    break;
  }
  case 2:
    CheckName(NEA(m.meter, *m.build, m.iface, channel), m, model, m.build->neaWindow, channel);
    break;
  default:
    CheckName(NEAD(m.meter, *m.build, m.iface, channel), m, model, m.build->neadWindow, channel);
    break;
  }
  // The drain takes all that waits and never waits itself; the other
  // channels of EA and EAD leave the port alone.
  ML_REQUIRE(Queued(m.port) == (drains ? 0 : before));
  ML_REQUIRE(m.meter.state.receiveBuffer[1] == '\0');
  ML_REQUIRE(m.meter.state.My77FramePos >= 1 && m.meter.state.My77FramePos <= kFrameSize + 1);
  if (drains) {
    ML_REQUIRE(std::memcmp(m.meter.state.My77Frame, model.frame, kFrameSize) == 0);
    ML_REQUIRE(std::memcmp(m.meter.state.lastFrame, model.complete, kFrameSize) == 0);
  }
}

} // namespace
} // namespace ml::my77

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ml;
  using namespace ml::my77;
  fuzz::Input in{data, size};
  const fuzz::FreshFake fresh;
  // The clock stands still, so every frame stays fresh: the properties here
  // are those of the frame; its age is tested on the fake clock elsewhere.
  fake::Fake().clockStepMicros = 0;
  Side meters[] = {{&kSorel1, 0, {}, {}}, {&kSorel2, 1, {}, {}}};
  for (Side& m : meters) {
    OpenPort(m.meter, *m.build);
  }
  // What each meter has drained so far, and that with all fed since,
  // through the model.
  Model drained;
  Model fed;
  while (!in.Empty()) {
    const std::size_t length = in.Byte() % 41;
    const std::string_view chunk = in.Bytes(length);
    const uint8_t choice = in.Byte();
    const int operation = choice % 4;
    const int16_t channel = kChannels[choice / 4 % 8];
    for (char c : chunk) fed.Take(static_cast<uint8_t>(c));
    for (Side& m : meters) fake::Feed(m.port, chunk);
    const bool drains = channel == 0 || operation >= 2;
    for (Side& m : meters) Call(m, drains ? fed : drained, operation, channel);
    if (drains) drained = fed;
  }
  return 0;
}
