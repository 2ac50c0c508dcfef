/*
 * Answers a one-character poll with a fixed-width text reply, spoiled on demand by a fault.
 * OnReceived takes the next reading and the fault in force from Next, has M3850Reply build the
 * bytes, and deals with timing itself, so M3850Reply depends on nothing but its arguments. The
 * scenarios sit in one table, from which StartScenario creates a running simulator and then sets
 * its sequence and fault. The constructor has to end with Start and the destructor has to call
 * Join, because the serving thread works through the derived object.
 */
#include "sim/m3850_sim.h"

#include <cstdio>
#include <utility>

namespace ml::sim {
namespace {

// Pads on the right or cuts to exactly width characters, so a field of the wrong length cannot
// shift the ones after it.
std::string Fit(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

using Scenario = ScenarioOf<M3850Reading, M3850Fault>;

std::vector<M3850Reading> Ramp() {
  std::vector<M3850Reading> out;
  // Counting in integers gives exactly 21 readings, both ends included, and no rounding error
  // builds up from step to step.
  for (int i = 0; i <= 20; ++i) {
    char value[16];
    // Width 7 pads on the left and fills the value field: i = 5 gives "  1.250".
    std::snprintf(value, sizeof value, "%7.3f", 1.0 + 0.05 * i);
    out.push_back({"DC", value, "   V"});
  }
  return out;
}

// A turn of the dial every few seconds, through functions whose readings
// tell them apart by value alone.
constexpr std::chrono::milliseconds kDialHold{2000};
std::vector<M3850Reading> Dial() {
  return {{"DC", "  1.234", "   V"},
          {"AC", "230.4  ", "   V"},
          {"OH", " 47.00 ", "KOhm"},
          {"DC", " 12.50 ", "  mA"},
          {"CA", "  4.700", "  nF"}};
}
const char* DialAbout() {
  return "the dial turned every 2 s: 1.234 V DC, 230.4 V AC, 47 kilohms, 12.5 mA DC, 4.7 nF";
}

const std::vector<Scenario>& AllScenarios() {
  // Built once, on the first call, and shared from then on. StartScenario takes the first entry
  // for an empty name, so moving "volts" changes the default.
  static const std::vector<Scenario> kScenarios = {
      {"volts", "1.234 V DC", {{"DC", "  1.234", "   V"}}, M3850Fault::kNone},
      {"millivolts", "-1.234 mV DC", {{"DC", " -1.234", "  mV"}}, M3850Fault::kNone},
      {"ac-volts", "230.4 V AC", {{"AC", "230.4  ", "   V"}}, M3850Fault::kNone},
      {"kilohms", "1.5 kilohms", {{"OH", "  1.500", "KOhm"}}, M3850Fault::kNone},
      {"megohms", "2.2 megohms", {{"OH", "  2.200", "MOhm"}}, M3850Fault::kNone},
      {"kilohertz", "1.2 kHz", {{"FR", "  1.200", " KHz"}}, M3850Fault::kNone},
      {"nanofarads", "4.7 nF", {{"CA", "  4.700", "  nF"}}, M3850Fault::kNone},
      {"microamps", "12.5 microamperes DC", {{"DC", " 12.50 ", "  uA"}}, M3850Fault::kNone},
      {"ramp", "1.00 to 2.00 V DC in steps of 0.05, one a reply", Ramp(), M3850Fault::kNone},
      {"mode-change",
       "volts, kilohms and AC volts in turn, one a reply",
       {{"DC", "  1.234", "   V"}, {"OH", "  1.500", "KOhm"}, {"AC", "230.4  ", "   V"}},
       M3850Fault::kNone},
      {"dial", DialAbout(), Dial(), M3850Fault::kNone, kDialHold},
      {"overload",
       "an open circuit on the megohms range: the display shows OL",
       {{"OH", "   OL  ", "MOhm"}},
       M3850Fault::kNone},
      {"crlf",
       "1.234 V DC, each reply ended by CR LF",
       {{"DC", "  1.234", "   V"}},
       M3850Fault::kCrLf},
      {"silent", "never answers", {{"DC", "  1.234", "   V"}}, M3850Fault::kSilent},
      {"cut-short",
       "only the first 6 characters of each reply",
       {{"DC", "  1.234", "   V"}},
       M3850Fault::kPartial},
      {"no-return",
       "14 characters without a carriage return",
       {{"DC", "  1.234", "   V"}},
       M3850Fault::kNoReturn},
      {"extra", "characters after each reply", {{"DC", "  1.234", "   V"}}, M3850Fault::kExtra},
      {"stray-nul", "a NUL inside each reply", {{"DC", "  1.234", "   V"}}, M3850Fault::kStrayNul},
      {"late",
       "each reply 1.3 s after the request",
       {{"DC", "  1.234", "   V"}},
       M3850Fault::kLate},
  };
  return kScenarios;
}

} // namespace

std::string M3850Reply(const M3850Reading& reading, M3850Fault fault) {
  // 2 + 7 + 4 makes 13 characters whatever the reading holds; the carriage return is the 14th.
  const std::string body = Fit(reading.mode, 2) + Fit(reading.value, 7) + Fit(reading.unit, 4);
  switch (fault) {
  case M3850Fault::kSilent: return "";
  // For DC, "  1.234", "   V" this leaves "DC  1.", which ends inside the number.
  case M3850Fault::kPartial: return body.substr(0, 6);
  // The space stands where the carriage return would be, so the length is right and only the
  // terminator is missing.
  case M3850Fault::kNoReturn: return body + " ";
  case M3850Fault::kExtra: return body + "\r#EXTRA";
  case M3850Fault::kCrLf: return body + "\r\n";
  case M3850Fault::kStrayNul:
    // The NUL is built by count because a "\0" literal would convert to an empty string. The reply
    // grows to 15 characters, with the NUL after the fifth.
    return body.substr(0, 5) + std::string(1, '\0') + body.substr(5) + "\r";
  case M3850Fault::kNone:
  // The bytes of a late reply are the normal ones; OnReceived makes the delay.
  case M3850Fault::kLate: return body + "\r";
  }
  return body + "\r";
}

M3850Simulator::M3850Simulator(Options options)
    : ScriptedSimulator("m3850", options, {"DC", "  1.234", "   V"}) {
  Start();
}

M3850Simulator::~M3850Simulator() { Join(); }

void M3850Simulator::OnReceived(std::string_view bytes) {
  for (char c : bytes) {
    // Each 'D' is a request of its own, so "DD" gets two replies and, without a hold, uses up two
    // readings.
    if (c != 'D' || !LineReady()) continue; // a real meter on the wrong settings hears noise
    const auto shown = Next();
    if (!shown) continue;
    // The wait comes before the first character; paced sending adds its own time on top.
    if (shown->fault == M3850Fault::kLate) Pause(std::chrono::milliseconds(1300));
    const std::string reply = M3850Reply(shown->reading, shown->fault);
    if (shown->fault == M3850Fault::kExtra) {
      // What follows the carriage return lands with it, so it is waiting
      // before the next request rather than trickling into the next
      // exchange on a busy machine.
      const std::size_t end = reply.find('\r');
      // The 13 characters before the carriage return go out at the normal pace, then "\r#EXTRA" in
      // a single write.
      Send(std::string_view(reply).substr(0, end));
      SendTogether(std::string_view(reply).substr(end));
    } else {
      Send(reply);
    }
  }
}

std::vector<std::string> M3850Scenarios() { return ScenarioNames(AllScenarios()); }

std::string M3850About(std::string_view scenario) {
  return ScenarioAbout(AllScenarios(), scenario);
}

std::unique_ptr<Simulator> StartM3850(std::string_view scenario, Options options) {
  return StartScenario<M3850Simulator>(AllScenarios(), scenario, options);
}

} // namespace ml::sim
