// Simulated Metex M-3850: answers each 'D' with a 14-character reply, the two
// mode letters, the 7-character number, the 4-character unit and a CR.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/scripted.h"

namespace ml::sim {

struct M3850Reading {
  std::string mode;  // "DC", "AC", "OH", "FR", "CA" ...
  std::string value; // 7 characters, e.g. " -1.234"
  std::string unit;  // 4 characters, e.g. "  mV", "KOhm", " KHz"
};

enum class M3850Fault {
  kNone,
  kSilent,   // never answers
  kPartial,  // the first 6 characters only
  kNoReturn, // 14 characters without a carriage return
  kExtra,    // characters after the reply
  kStrayNul, // a NUL inside the reply
  kLate,     // the reply comes 1.3 s after the request
  kCrLf,     // a line feed after the carriage return
};

// The reply to one request, as the meter sends it.
std::string M3850Reply(const M3850Reading& reading, M3850Fault fault = M3850Fault::kNone);

// Each reply takes the next reading of the sequence.
class M3850Simulator : public ScriptedSimulator<M3850Reading, M3850Fault> {
public:
  explicit M3850Simulator(Options options = {});
  ~M3850Simulator() override;

protected:
  void OnReceived(std::string_view bytes) override;
};

std::vector<std::string> M3850Scenarios();
// A line on what a scenario shows; empty for one there is not.
std::string M3850About(std::string_view scenario);
std::unique_ptr<Simulator> StartM3850(std::string_view scenario, Options options);

} // namespace ml::sim
