// A simulator in a child process of its own, so that the processor time,
// the descriptors and the memory of the process that reads the meter are
// that process's alone. Create it from a process that has no other threads
// yet (it forks).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/simulator.h"

namespace ml::sim {

class SimulatorProcess {
public:
  // Runs in the child for each command byte, e.g. to switch a fault mode.
  using Control = void (*)(Simulator& simulator, uint8_t command);

  // Starts the meter's simulator in the scenario ("" for the default) in a
  // child process. ok() tells whether it runs.
  SimulatorProcess(std::string_view meter, std::string_view scenario, Options options = {},
                   Control control = nullptr);
  ~SimulatorProcess(); // stops the child and waits for it
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  bool ok() const { return !device_.empty(); }
  // The slave device to point the library at.
  const std::string& DevicePath() const { return device_; }
  // Hands a command to the child's control and returns once it has run.
  bool Command(uint8_t command);

private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string device_;
};

} // namespace ml::sim
