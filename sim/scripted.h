// What the simulators share: a meter that shows a sequence of readings,
// round and round, under one fault, and the scenarios that set them.
#pragma once

#include <chrono>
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
  // Each reading the meter gives takes the next of the list, round and
  // round; with a hold, each reading stands that long from now in turn, as
  // a dial turned in time.
  void SetSequence(std::vector<Reading> readings, std::chrono::milliseconds hold = {}) {
    std::lock_guard lock(mutex_);
    readings_ = std::move(readings);
    next_ = 0;
    hold_ = hold;
    since_ = std::chrono::steady_clock::now();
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
    if (hold_.count() > 0) next_ = HeldIndex(since_, hold_, readings_.size());
    Shown shown{readings_[next_], fault_};
    next_ = (next_ + 1) % readings_.size();
    return shown;
  }

private:
  std::mutex mutex_;
  std::vector<Reading> readings_;
  std::size_t next_ = 0;
  std::chrono::milliseconds hold_{0};
  std::chrono::steady_clock::time_point since_;
  Fault fault_{};
};

template <typename Reading, typename Fault>
struct ScenarioOf {
  const char* name;
  const char* about; // what it shows, for `meterlink sim --list`
  std::vector<Reading> readings;
  Fault fault;
  std::chrono::milliseconds hold{0}; // each reading this long; 0: one each time
};

template <typename Reading, typename Fault>
std::vector<std::string> ScenarioNames(const std::vector<ScenarioOf<Reading, Fault>>& scenarios) {
  std::vector<std::string> names;
  for (const auto& s : scenarios) names.emplace_back(s.name);
  return names;
}

template <typename Reading, typename Fault>
std::string ScenarioAbout(const std::vector<ScenarioOf<Reading, Fault>>& scenarios,
                          std::string_view name) {
  for (const auto& s : scenarios) {
    if (name == s.name) return s.about;
  }
  return "";
}

// The simulator in the named scenario ("" for the first); null when there
// is no such scenario.
template <typename Sim, typename Reading, typename Fault>
std::unique_ptr<Simulator> StartScenario(const std::vector<ScenarioOf<Reading, Fault>>& scenarios,
                                         std::string_view scenario, Options options) {
  for (const auto& s : scenarios) {
    if (scenario.empty() || scenario == s.name) {
      auto sim = std::make_unique<Sim>(options);
      sim->SetSequence(s.readings, s.hold);
      sim->SetFault(s.fault);
      return sim;
    }
  }
  return nullptr;
}

} // namespace ml::sim
