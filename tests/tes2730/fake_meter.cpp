/*
 * Plays the meter's side of the line from a script. MeterAnswers stores the list, rewinds it and
 * installs a send hook on the fake platform; each 0x20 byte sent then feeds the chunks of the next
 * entry to the port it was sent on. The list and the position in it are shared by all ports.
 */
#include "tests/tes2730/fake_meter.h"

#include <algorithm>

#include "platform/fake/fake_platform.h"

namespace ml::test {
namespace {

std::vector<Answer> gAnswers;
std::size_t gNext = 0;

void OnSend(int16_t id, uint8_t byte) {
  // An empty list stops here, before the indexing and the modulo by its size.
  if (byte != 0x20 || gAnswers.empty()) return;
  for (const Chunk& chunk : gAnswers[gNext]) fake::Feed(id, chunk.bytes, chunk.afterMicros);
  gNext = (gNext + 1) % gAnswers.size();
}

} // namespace

std::string Frame(uint8_t code, uint16_t displayWord) {
  // The low byte goes first: 0xCB13 is sent as 0x13, 0xCB.
  return {'\x00', static_cast<char>(code), static_cast<char>(displayWord & 0xFF),
          static_cast<char>(displayWord >> 8), '\x00'};
}

void MeterAnswers(std::vector<Answer> answers) {
  gAnswers = std::move(answers);
  gNext = 0;
  fake::Fake().onSend = &OnSend;
}

void MeterReplies(std::vector<std::string> frames) {
  std::vector<Answer> answers;
  for (std::string& frame : frames) answers.push_back({{0, std::move(frame)}});
  MeterAnswers(std::move(answers));
}

void MeterSilent() { MeterAnswers({}); }

int Polls(int port) {
  const std::string& sent = fake::Fake().ports[port].transmitted;
  return static_cast<int>(std::count(sent.begin(), sent.end(), ' '));
}

} // namespace ml::test
