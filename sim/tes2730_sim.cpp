/*
 * Answers a one-byte poll with a five-byte binary frame whose middle bytes carry the mode code and
 * a packed decimal display. OnReceived takes a reading and a fault from Next, Tes2730Frame encodes
 * the reading with Tes2730DisplayWord, and Answer decides which bytes leave and when. Encoding
 * knows nothing of faults, so each fault works on a correct frame. The scenario table feeds
 * StartScenario, which sets sequence and fault on a simulator that is already running.
 */
#include "sim/tes2730_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace ml::sim {
namespace {

constexpr char kPoll = 0x20;
constexpr uint8_t kLeadByte = 0x00;  // frame byte 1, which nobody reads
constexpr uint8_t kTrailByte = 0x00; // frame byte 5, likewise
// Mode code 255 if they were ever taken for the start of a frame.
constexpr char kLongTail[] = "\xFF\xFF";
// Mode code 'U' if they were ever taken for a frame.
constexpr char kJunk[] = "JUNK JUNK";
// Counted from the poll, not from the fourth byte.
constexpr auto kLateFifthByte = std::chrono::milliseconds(1000);

// Digit d into the group at firstBit, whose lowest-numbered bit weighs 8.
uint16_t Group(int digit, int firstBit) {
  // The digit goes in with its bits reversed, the heaviest at the lowest position: digit 4 at
  // firstBit 6 sets bit 7, and digit 1 would set bit 9.
  uint16_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    if ((digit & (8 >> k)) != 0) bits = static_cast<uint16_t>(bits | (1u << (firstBit + k)));
  }
  return bits;
}

using Scenario = ScenarioOf<Tes2730Reading, Tes2730Fault>;

// The fields are the mode code, the display without its decimal point, and the number of decimals:
// 1234 with 3 decimals reads 1.234.
const Tes2730Reading kVolts = {1, 1234, 3}; // 1.234 V, DC 2 V range

std::vector<Tes2730Reading> Ramp() {
  std::vector<Tes2730Reading> out;
  // Twenty readings, ending at 1900, which stays within the 1999 the display word can hold.
  for (int display = 0; display <= 1900; display += 100) out.push_back({1, display, 3});
  return out;
}

// A turn of the dial every few seconds, through functions whose readings
// tell them apart by value alone.
constexpr std::chrono::milliseconds kDialHold{2000};
std::vector<Tes2730Reading> Dial() {
  return {kVolts, {132, 230, 0}, {12, 470, 1}, {34, 1250, 1}, {66, 235, 1}};
}
const char* DialAbout() {
  return "the dial turned every 2 s: 1.234 V DC, 230 V AC, 47.0 kilohms, 125.0 mA DC, 23.5 "
         "degrees Celsius";
}

const std::vector<Scenario>& AllScenarios() {
  // Built on the first call and kept. The first entry serves as the default, so new scenarios
  // belong after it.
  static const std::vector<Scenario> kScenarios = {
      {"volts", "1.234 V DC, 2 V range", {kVolts}, Tes2730Fault::kNone},
      {"millivolts", "-123.4 mV DC", {{0, -1234, 1}}, Tes2730Fault::kNone},
      {"volts-777",
       "0.777 V DC, 2 V range: channel 0 gives 777 mV, the library's no-reading number",
       {{1, 777, 3}},
       Tes2730Fault::kNone},
      {"ohms", "150.3 ohms", {{8, 1503, 1}}, Tes2730Fault::kNone},
      {"kilohms", "47.0 kilohms", {{12, 470, 1}}, Tes2730Fault::kNone},
      {"celsius", "23.5 degrees Celsius", {{66, 235, 1}}, Tes2730Fault::kNone},
      {"hertz", "frequency, display 0.500: 500 Hz", {{5, 500, 3}}, Tes2730Fault::kNone},
      {"megahertz", "frequency, display 1999: 1.999 MHz", {{5, 1999, 0}}, Tes2730Fault::kNone},
      {"milliamps", "125.0 mA DC", {{34, 1250, 1}}, Tes2730Fault::kNone},
      {"ac-volts", "230 V AC", {{132, 230, 0}}, Tes2730Fault::kNone},
      {"ramp", "0.000 to 1.900 V DC in steps of 0.1, one a poll", Ramp(), Tes2730Fault::kNone},
      {"mode-change",
       "volts, kilohms, degrees Celsius and AC volts in turn, one a poll",
       {kVolts, {12, 470, 1}, {66, 235, 1}, {132, 230, 0}},
       Tes2730Fault::kNone},
      {"dial", DialAbout(), Dial(), Tes2730Fault::kNone, kDialHold},
      {"held", "the display held (mode code 255)", {{255, 1234, 3}}, Tes2730Fault::kNone},
      {"code-7", "mode code 7, which no table lists", {{7, 1234, 3}}, Tes2730Fault::kNone},
      {"code-67",
       "mode code 67, a temperature only channel 0 serves",
       {{67, 235, 1}},
       Tes2730Fault::kNone},
      {"silent", "never answers", {kVolts}, Tes2730Fault::kSilent},
      {"cut-short", "only the first four bytes of each frame", {kVolts}, Tes2730Fault::kShort},
      {"extra", "two more bytes after each frame", {kVolts}, Tes2730Fault::kLong},
      {"junk",
       "bytes after each frame that wait until the next poll",
       {kVolts},
       Tes2730Fault::kJunk},
      {"late", "the fifth byte a second after the poll", {kVolts}, Tes2730Fault::kLate},
  };
  return kScenarios;
}

} // namespace

// Packs sign, digits and decimal point into 16 bits. For 1234 with 3 decimals: sign 0x0001,
// thousand 0x0002, digit 2 0x0010, digit 3 0x0300, digit 4 0x0800 and decimals 0xC000 make 0xCB13.
uint16_t Tes2730DisplayWord(int display, int decimals) {
  // The thousands have a single bit, so 1999 is the largest magnitude; 2500 would be sent as 1999.
  const int magnitude = std::min(std::abs(display), 1999);
  // Bit 0 set means not negative, so zero counts as positive.
  uint16_t word = display >= 0 ? 1u : 0u;
  if (magnitude >= 1000) word |= 1u << 1;
  // The remainder drops the thousands, which have their own bit: 1234 / 100 is 12, and 12 % 10 is
  // 2.
  word |= Group(magnitude / 100 % 10, 2);
  word |= Group(magnitude / 10 % 10, 6);
  word |= Group(magnitude % 10, 10);
  // Out-of-range counts go to the nearest end: -1 acts as 0 and 5 as 3.
  switch (std::clamp(decimals, 0, 3)) {
  case 1: word |= 1u << 15; break;                // divide by 10
  case 2: word |= 1u << 14; break;                // divide by 100
  case 3: word |= (1u << 15) | (1u << 14); break; // by 1000
  default: break;
  }
  return word;
}

std::array<uint8_t, 5> Tes2730Frame(const Tes2730Reading& reading) {
  const uint16_t word = Tes2730DisplayWord(reading.display, reading.decimals);
  // The low byte of the word goes first: 0xCB13 in mode 1 gives 00 01 13 CB 00.
  return {kLeadByte, reading.mode, static_cast<uint8_t>(word & 0xFF),
          static_cast<uint8_t>(word >> 8), kTrailByte};
}

Tes2730Simulator::Tes2730Simulator(Options options)
    : ScriptedSimulator("tes2730", options, kVolts) {
  Start();
}

Tes2730Simulator::~Tes2730Simulator() { Join(); }

void Tes2730Simulator::OnReceived(std::string_view bytes) {
  for (char c : bytes) {
    // Bytes other than the poll, and polls on a wrongly set line, use up no reading.
    if (c != kPoll || !LineReady()) continue; // a meter on the wrong settings hears noise
    const auto shown = Next();
    if (!shown) continue;
    const std::array<uint8_t, 5> frame = Tes2730Frame(shown->reading);
    // Built from a range because the frame holds zero bytes, which would end a C string at once.
    Answer(std::string(frame.begin(), frame.end()), shown->fault);
  }
}

void Tes2730Simulator::Answer(const std::string& frame, Tes2730Fault fault) {
  // Taken before anything is sent, so the time spent sending the first four bytes counts towards
  // the late fifth byte's second.
  const auto polled = std::chrono::steady_clock::now();
  // Both views point into frame, which has to outlive the sends and hold at least four bytes, or
  // the second substr throws.
  const std::string_view head = std::string_view(frame).substr(0, 4);
  const std::string_view fifth = std::string_view(frame).substr(4);
  switch (fault) {
  // The poll has already taken its reading from the sequence, though nothing is sent.
  case Tes2730Fault::kSilent: return;
  case Tes2730Fault::kShort: Send(head); return;
  case Tes2730Fault::kLong:
  case Tes2730Fault::kJunk:
    // What follows the fifth byte lands with it, so it is waiting before the
    // next poll rather than trickling into the next exchange.
    Send(head);
    // One write of the fifth byte and its tail, 3 bytes for kLong and 10 for kJunk.
    SendTogether(std::string(fifth) + (fault == Tes2730Fault::kLong ? kLongTail : kJunk));
    return;
  case Tes2730Fault::kLate: {
    Send(head);
    const auto left = polled + kLateFifthByte - std::chrono::steady_clock::now();
    // The cast is explicit because the clock may tick finer than microseconds, and such a duration
    // does not convert by itself.
    Pause(std::chrono::duration_cast<std::chrono::microseconds>(left));
    Send(fifth);
    return;
  }
  case Tes2730Fault::kNone: Send(frame); return;
  }
}

std::vector<std::string> Tes2730Scenarios() { return ScenarioNames(AllScenarios()); }

std::string Tes2730About(std::string_view scenario) {
  return ScenarioAbout(AllScenarios(), scenario);
}

std::unique_ptr<Simulator> StartTes2730(std::string_view scenario, Options options) {
  // A null result means no scenario has that name; old names are translated in the registry, not
  // here.
  return StartScenario<Tes2730Simulator>(AllScenarios(), scenario, options);
}

} // namespace ml::sim
