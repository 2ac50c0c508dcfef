// The Metex M-3850 reply: a few exchanges against the recording fake, each
// with bytes that arrive at chosen times, through EA, EAD and NEA of either
// build. Checks the collection (what waited before the request and line
// feeds opening the reply dropped, then one character a pass, nothing lost,
// the end on CR, 14 characters or the time-out), the value and the name.
//
// Input: a flags byte (bit 0 the COM2 build, bit 1 a start just before
// midnight, bits 2-3 the number of exchanges less one), then per exchange an
// operation byte (modulo 3: EA, EAD, NEA; divided by 3, modulo 8: the
// channel), a count byte (modulo 25) and that many pairs of a delay step
// (below 200: tenths of a millisecond, else 50 ms steps) and a byte.
#include <cstdint>
#include <cstring>
#include <string>

#include "drivers/common/rounding.h"
#include "drivers/m3850/m3850.h"
#include "fuzz/check.h"
#include "fuzz/fresh_fake.h"
#include "platform/fake/fake_platform.h"

namespace ml::m3850 {
namespace {

constexpr Build kBuilds[] = {{0, 0x3FC}, {1, 0x2FC}};
constexpr int16_t kChannels[] = {0, 0, 0, 1, -1, 2, 32767, -32768};

const char* const kUnitWords[] = {"", " volts", " amp\xE8res", " ohms", " hertz", " farads"};

// What is waiting in the fake port, whenever it becomes readable.
std::string Queued(int port) {
  std::string bytes;
  for (const fake::Incoming& in : fake::Fake().ports[port].input)
    bytes += static_cast<char>(in.byte);
  return bytes;
}

void CheckName(const char* name, const InterfaceState& iface, int16_t channel) {
  ML_REQUIRE(fuzz::IsName(name, iface));
  if (channel >= 1) {
    ML_REQUIRE(name[0] == '\0');
    return;
  }
  const std::size_t length = std::strlen(name);
  ML_REQUIRE(length >= 3);
  const std::string word(name, length - (std::strcmp(name + length - 3, "   ") == 0 ? 3 : 4));
  ML_REQUIRE(std::strcmp(name + word.size(), "   ") == 0 ||
             std::strcmp(name + word.size(), " alt") == 0);
  bool known = false;
  for (const char* w : kUnitWords) known = known || word == w;
  ML_REQUIRE(known);
}

// Whether the exchange brought a whole reply: a carriage return, or 14
// characters.
bool Whole(const State& state) {
  return state.replyLength == kReplyComplete ||
         (state.replyLength > 0 && state.reply[state.replyLength - 1] == '\r');
}

// What the exchange hands on: the parse of a whole reply it collected, else
// the not-available value. The parse itself is checked against the meter's
// units on its own.
double ReplyValue(const State& state) {
  if (!Whole(state)) return kNotAvailableDouble;
  const double value = ParseReply(state.reply, state.replyLength).value;
  ML_REQUIRE(std::isfinite(value));
  return value;
}

void OneExchange(fuzz::Input& in, Meter& meter, const Build& build, InterfaceState& iface) {
  const State& state = meter.state;
  const uint8_t choice = in.Byte();
  const int operation = choice % 3;
  const int16_t channel = kChannels[choice / 3 % 8];
  // The meter's side: bytes, each some time after the one before.
  const std::size_t count = in.Byte() % 25;
  uint64_t delay = 0;
  for (std::size_t i = 0; i < count && !in.Empty(); ++i) {
    const uint8_t step = in.Byte();
    delay += step < 200 ? step * 100u : (step - 199u) * 50'000u; // up to 2.8 s apart
    fake::Feed(build.selector, std::string(1, static_cast<char>(in.Byte())), delay);
  }

  const std::string before = Queued(build.selector);
  const std::size_t written = fake::Fake().ports[build.selector].written.size();
  const uint64_t start = fake::Fake().nowMicros;
  const bool exchanges = operation == 2 || channel == 0;
  switch (operation) {
  case 0: {
    const int32_t value = EA(meter, build, channel);
    ML_REQUIRE(value >= -32768 && value <= 32767);
    if (channel != 0) ML_REQUIRE(value == kNotAvailable);
    if (channel == 0) ML_REQUIRE(value == Low16(RoundHalfEvenSaturated(ReplyValue(state))));
    break;
  }
  case 1: {
    const double value = EAD(meter, build, channel);
    if (channel != 0) ML_REQUIRE(value == kNotAvailableDouble);
    if (channel == 0) ML_REQUIRE(value == ReplyValue(state));
    break;
  }
  default: {
    const char* name = NEA(meter, build, iface, channel);
    CheckName(name, iface, channel);
    // Through an exchange without a whole reply, a name of this exchange's
    // characters alone: the unit word only when position 13 came, the mark
    // only when position 1 did.
    if (channel < 1 && !Whole(state)) {
      char places[kReplyCapacity] = {};
      std::memcpy(places, state.reply, state.replyLength);
      ML_REQUIRE(std::strcmp(name, ParseReply(places, state.replyLength).name) == 0);
      if (state.replyLength < 13) ML_REQUIRE(std::strlen(name) <= 4);
    }
    break;
  }
  }
  const uint64_t elapsed = fake::Fake().nowMicros - start;
  const std::string& sent = fake::Fake().ports[build.selector].written;
  ML_REQUIRE(state.requestText[0] == 'D' && state.requestText[1] == '\0');
  ML_REQUIRE(state.receiveCell[1] == '\0');
  if (!exchanges) {
    ML_REQUIRE(sent.size() == written && Queued(build.selector) == before);
    return;
  }
  ML_REQUIRE(sent.size() == written + 1 && sent.back() == 'D');
  // Every byte taken from the port is in the reply, in order, except NULs
  // and those dropped first: what waited before the request, and line
  // feeds that opened the reply.
  const std::string after = Queued(build.selector);
  ML_REQUIRE(before.size() >= after.size() && before.ends_with(after));
  std::string taken = before.substr(0, before.size() - after.size());
  std::erase(taken, '\0');
  const std::string reply(state.reply, state.replyLength);
  ML_REQUIRE(state.replyLength <= kReplyComplete);
  ML_REQUIRE(taken.ends_with(reply));
  ML_REQUIRE(taken.size() - reply.size() <= state.dropped);
  ML_REQUIRE(reply.empty() || reply[0] != '\n');
  // It ends on a carriage return, on the fourteenth character, or after a
  // second; never much later, a drop of at most a quarter second before.
  const bool complete = Whole(state);
  if (!complete) ML_REQUIRE(elapsed >= 1'000'000 - 2 * fake::Fake().clockStepMicros);
  ML_REQUIRE(elapsed <= 1'000'000 + 260'000 + 30'000);
}

} // namespace
} // namespace ml::m3850

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ml;
  fuzz::Input in{data, size};
  const fuzz::FreshFake fresh;
  const uint8_t flags = in.Byte();
  const m3850::Build& build = m3850::kBuilds[flags & 1];
  if ((flags & 2) != 0) {
    // Close to midnight, where the time of day starts again at 0.
    fake::SetTimeOfDay(23, 59, 59, in.Byte() % 100);
  }
  m3850::Meter meter;
  m3850::OpenPort(meter, build);
  InterfaceState iface{};
  const int exchanges = 1 + (flags >> 2 & 3);
  for (int i = 0; i < exchanges; ++i) m3850::OneExchange(in, meter, build, iface);
  return 0;
}
