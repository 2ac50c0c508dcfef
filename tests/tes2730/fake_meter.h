// A TES2730 played on the fake platform: every poll character sent to a
// port queues the next configured answer on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ml::test {

// Bytes that become readable afterMicros after the poll.
struct Chunk {
  uint64_t afterMicros;
  std::string bytes;
};
using Answer = std::vector<Chunk>;

// The five frame bytes for a mode code and display word.
std::string Frame(uint8_t code, uint16_t displayWord);

// Each poll gets the next answer of the list, round and round.
void MeterAnswers(std::vector<Answer> answers);
// Each poll gets the next frame at once, round and round.
void MeterReplies(std::vector<std::string> frames);
// Polls go unanswered.
void MeterSilent();
// Poll characters sent so far on the port (0 for COM1).
int Polls(int port);

} // namespace ml::test
