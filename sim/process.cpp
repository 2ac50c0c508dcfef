/*
 * Forks a child that runs the simulator and talks to it over two pipes, one each way. The child
 * first sends its device path as a line, which the constructor waits for; after that each command
 * byte is answered by the same byte. Closing the pipes is what tells the child to stop.
 */
#include "sim/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ml::sim {
namespace {

// A pipe may take only part of the data, so this goes on from where the last write ended.
bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The child: start the simulator, report its device (an empty line when it
// did not start), then obey commands until the parent goes away.
[[noreturn]] void Child(std::string_view meter, std::string_view scenario, Options options,
                        SimulatorProcess::Control control, int in, int out) {
  auto simulator = StartSimulator(meter, scenario, options);
  const std::string line = (simulator ? simulator->DevicePath() : std::string()) + "\n";
  if (!WriteAll(out, line.data(), line.size()) || !simulator) _exit(1);
  uint8_t command = 0;
  while (read(in, &command, 1) == 1) {
    if (control != nullptr) control(*simulator, command);
    // The echo follows the control call, so the parent knows the command has run.
    if (!WriteAll(out, &command, 1)) break;
  }
  // _exit runs no destructors, so the simulator has to be destroyed by hand.
  simulator.reset();
  _exit(0);
}

} // namespace

SimulatorProcess::SimulatorProcess(std::string_view meter, std::string_view scenario,
                                   Options options, Control control) {
  int down[2];
  int up[2];
  if (pipe2(down, O_CLOEXEC) != 0) return;
  if (pipe2(up, O_CLOEXEC) != 0) {
    close(down[0]);
    close(down[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // If the child kept this write end, its own read would never see the end of the pipe.
    close(down[1]);
    close(up[0]);
    Child(meter, scenario, options, control, down[0], up[1]);
  }
  close(down[0]);
  close(up[1]);
  toChild_ = down[1];
  fromChild_ = up[0];
  if (pid_ < 0) return;
  char c = 0;
  std::string line;
  while (read(fromChild_, &c, 1) == 1 && c != '\n') line += c;
  device_ = line;
}

SimulatorProcess::~SimulatorProcess() {
  // This must come before waitpid: the child leaves its loop only when the pipe closes, and
  // waiting first would hang.
  if (toChild_ >= 0) close(toChild_);
  if (fromChild_ >= 0) close(fromChild_);
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

bool SimulatorProcess::Command(uint8_t command) {
  if (!ok() || !WriteAll(toChild_, &command, 1)) return false;
  uint8_t echo = 0;
  return read(fromChild_, &echo, 1) == 1 && echo == command;
}

} // namespace ml::sim
