// The TES2730 frame: any reply, arriving at any times after the poll, through
// EA, EAD, NEA and NEAD of either build against the recording fake. Checks
// the decoding against the display-word rules written out on their own,
// every channel of both tables for the frame's mode code and for any other,
// the acquisition (five bytes within 0.8 s or a failure, one poll, no wait
// beyond the time-out) and the names.
//
// Input: a flags byte (bit 0 the COM2 build, the rest a mode code whose
// channels are checked besides the frame's), then exchanges: an operation
// byte (modulo 4: EA, EAD, NEA, NEAD; divided by 4, modulo 8: the channel),
// a count byte (modulo 9: reply bytes; divided by 9, modulo 4: bytes already
// waiting before the poll, which the drain must discard), the waiting bytes,
// then per reply byte a delay step (below 200: tens of microseconds, else
// 20 ms steps) and the byte.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "drivers/tes2730/acquire.h"
#include "drivers/tes2730/decode.h"
#include "drivers/tes2730/report.h"
#include "fuzz/check.h"
#include "fuzz/fresh_fake.h"
#include "platform/fake/fake_platform.h"

namespace ml::tes2730 {
namespace {

constexpr int16_t kChannels[] = {0, 1, 2, 3, 4, 5, -1, 32767};
constexpr uint64_t kMs = 1000;

// The reply of the current exchange, queued when the poll goes out.
struct Reply {
  int port = 0;
  std::string bytes;
  uint64_t delays[8] = {};
  uint64_t polledAt = 0;
  int polls = 0;
};
Reply gReply;

void OnSend(int16_t id, uint8_t byte) {
  if (id != gReply.port || byte != static_cast<uint8_t>(kPollCharacter)) return;
  ++gReply.polls;
  gReply.polledAt = fake::Fake().nowMicros;
  for (std::size_t i = 0; i < gReply.bytes.size(); ++i) {
    fake::Feed(id, std::string_view(gReply.bytes).substr(i, 1), gReply.delays[i]);
  }
}

// The display-word rules, written out on their own.
double Decoded(const uint8_t (&frame)[kFrameLength]) {
  const unsigned word = frame[3] * 256u + frame[2];
  auto bit = [word](int b) { return static_cast<int>((word >> b) & 1u); };
  auto group = [&bit](int b) { return 8 * bit(b) + 4 * bit(b + 1) + 2 * bit(b + 2) + bit(b + 3); };
  const int count = 1000 * bit(1) + 100 * group(2) + 10 * group(6) + group(10);
  const int shown = frame[1] == 5 ? count * 1000 : (bit(0) ? count : -count);
  const int divisor = (bit(15) ? 10 : 1) * (bit(14) ? 100 : 1);
  return static_cast<double>(shown) / divisor;
}

void CheckTables(uint8_t code, double v) {
  for (int channel = -1; channel <= kEaChannels; ++channel) {
    const int32_t ea = IntegerReading(code, channel, v);
    if (channel < 0 || channel >= kEaChannels) ML_REQUIRE(ea == kNoReading);
    const double ead = DoubleReading(code, channel, v);
    ML_REQUIRE(std::isfinite(ead));
    if (channel < 0 || channel >= kEadChannels) ML_REQUIRE(ead == kNoReadingDouble);
  }
  ChannelNames names;
  std::memset(&names, 0x55, sizeof names);
  for (auto& name : names.ea) name[0] = '\0';
  for (auto& name : names.ead) name[0] = '\0';
  RefreshChannelNames(names, code);
  for (const auto& name : names.ea) ML_REQUIRE(strnlen(name, kChannelNameSize) <= 20);
  for (const auto& name : names.ead) ML_REQUIRE(strnlen(name, kChannelNameSize) <= 20);
}

void CheckName(const char* name, const InterfaceState& iface) {
  ML_REQUIRE(fuzz::IsName(name, iface));
  ML_REQUIRE(std::strlen(name) <= 20);
}

void OneExchange(fuzz::Input& in, Meter& meter, const Build& build, InterfaceState& iface) {
  const int id = build.port - 1;
  const uint8_t choice = in.Byte();
  const int operation = choice % 4;
  const int16_t channel = kChannels[choice / 4 % 8];
  const uint8_t counts = in.Byte();
  const std::size_t replyBytes = counts % 9;
  const std::size_t waitingBytes = counts / 9 % 4;

  // Each exchange starts from a quiet line, so that it can be judged alone.
  fake::Fake().ports[id].input.clear();
  std::string waiting;
  for (std::size_t i = 0; i < waitingBytes; ++i) waiting += static_cast<char>(in.Byte());
  fake::Feed(id, waiting);
  gReply = Reply{};
  gReply.port = id;
  uint64_t delay = 0;
  for (std::size_t i = 0; i < replyBytes && !in.Empty(); ++i) {
    const uint8_t step = in.Byte();
    delay += step < 200 ? step * 10u : (step - 199u) * 20 * kMs;
    gReply.delays[i] = delay;
    gReply.bytes += static_cast<char>(in.Byte());
  }

  const bool acquires = channel >= 0 && (operation == 0   ? channel < kEaChannels
                                         : operation == 1 ? channel < kEadChannels
                                                          : channel == 0);
  const uint64_t start = fake::Fake().nowMicros;
  int32_t ea = 0;
  double ead = 0.0;
  switch (operation) {
  case 0: ea = EA(meter, build, channel); break;
  case 1: ead = EAD(meter, build, channel); break;
  case 2: CheckName(NEA(meter, build, iface, channel), iface); break;
  default: CheckName(NEAD(meter, build, iface, channel), iface); break;
  }
  const uint64_t elapsed = fake::Fake().nowMicros - start;

  ML_REQUIRE(gReply.polls == (acquires ? 1 : 0));
  if (!acquires) {
    if (operation == 0) ML_REQUIRE(ea == kNoReading);
    if (operation == 1) ML_REQUIRE(ead == kNotAvailableDouble);
    return;
  }
  ML_REQUIRE(elapsed <= 800 * kMs + 10 * kMs);
  // Five bytes well within the time-out make a reading, fewer or a late
  // fifth a failure; at the edge either is right.
  const bool five = gReply.bytes.size() >= kFrameLength;
  const uint64_t fifth = five ? gReply.delays[kFrameLength - 1] : UINT64_MAX;
  // A frame is kept with a zero after it; a failure leaves "NON CO".
  const bool success = meter.reading.frameCopy[kFrameLength] == 0;
  if (fifth <= 790 * kMs) ML_REQUIRE(success);
  if (fifth >= 815 * kMs) ML_REQUIRE(!success);
  if (success) {
    uint8_t frame[kFrameLength];
    std::memcpy(frame, gReply.bytes.data(), kFrameLength);
    ML_REQUIRE(std::memcmp(meter.reading.frameCopy, frame, kFrameLength) == 0);
    ML_REQUIRE(meter.reading.frameCopy[kFrameLength] == 0);
    ML_REQUIRE(DecodeFrame(frame) == Decoded(frame));
    ML_REQUIRE(meter.reading.value == Decoded(frame));
    CheckTables(frame[1], meter.reading.value);
  } else {
    ML_REQUIRE(std::memcmp(meter.reading.frameCopy, "NON CO", 6) == 0);
  }
  const uint8_t code = ModeCode(meter.reading);
  if (operation == 0) ML_REQUIRE(ea == IntegerReading(code, channel, meter.reading.value));
  if (operation == 1) {
    ML_REQUIRE(std::isfinite(ead));
    ML_REQUIRE(ead == DoubleReading(code, channel, meter.reading.value));
  }
}

} // namespace
} // namespace ml::tes2730

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ml;
  fuzz::Input in{data, size};
  const fuzz::FreshFake fresh;
  fake::Fake().onSend = &tes2730::OnSend;
  const uint8_t flags = in.Byte();
  const tes2730::Build build{static_cast<uint8_t>(1 + (flags & 1))};
  tes2730::Meter meter{};
  InterfaceState iface{};
  tes2730::OpenMeterPort(meter.ports, build.port);
  // Every channel of both tables, for a code the input names and a reading
  // from the rest of the flags.
  const uint8_t frame[tes2730::kFrameLength] = {0, flags, in.Byte(), in.Byte(), 0};
  tes2730::CheckTables(flags, tes2730::Decoded(frame));
  ML_REQUIRE(tes2730::DecodeFrame(frame) == tes2730::Decoded(frame));
  while (!in.Empty()) tes2730::OneExchange(in, meter, build, iface);
  return 0;
}
