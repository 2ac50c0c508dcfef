// What the simulators share: a meter that shows a sequence of readings,
// round and round, under one fault, and the scenarios that set them.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/simulator.h"

namespace ml::sim {

template <typename Reading, typename Fault>
class ScriptedSimulator : public Simulator {
public:
  void SetReading(const Reading& reading) { SetSequence({reading}); }
  // Each reading the meter gives takes the next of the list, round and round.
  void SetSequence(std::vector<Reading> readings) {
    std::lock_guard lock(mutex_);
    readings_ = std::move(readings);
    next_ = 0;
  }
  void SetFault(Fault fault) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
  }

protected:
  // meter: its name in the table of facts, which gives the line.
  ScriptedSimulator(std::string_view meter, Options options, Reading first)
      : Simulator(MeterLine(meter), options), readings_{std::move(first)} {}

  struct Shown {
    Reading reading;
    Fault fault;
  };
  // The reading to give now, with the fault in force, moving on to the
  // next; unset while the sequence is empty.
  std::optional<Shown> Next() {
    std::lock_guard lock(mutex_);
    if (readings_.empty()) return std::nullopt;
    Shown shown{readings_[next_], fault_};
    next_ = (next_ + 1) % readings_.size();
    return shown;
  }

private:
  std::mutex mutex_;
  std::vector<Reading> readings_;
  std::size_t next_ = 0;
  Fault fault_{};
};

template <typename Reading, typename Fault>
struct ScenarioOf {
  const char* name;
  std::vector<Reading> readings;
  Fault fault;
};

template <typename Reading, typename Fault>
std::vector<std::string> ScenarioNames(const std::vector<ScenarioOf<Reading, Fault>>& scenarios) {
  std::vector<std::string> names;
  for (const auto& s : scenarios) names.emplace_back(s.name);
  return names;
}

// The simulator in the named scenario ("" for the first); null when there
// is no such scenario.
template <typename Sim, typename Reading, typename Fault>
std::unique_ptr<Simulator> StartScenario(const std::vector<ScenarioOf<Reading, Fault>>& scenarios,
                                         std::string_view scenario, Options options) {
  for (const auto& s : scenarios) {
    if (scenario.empty() || scenario == s.name) {
      auto sim = std::make_unique<Sim>(options);
      sim->SetSequence(s.readings);
      sim->SetFault(s.fault);
      return sim;
    }
  }
  return nullptr;
}

} // namespace ml::sim
