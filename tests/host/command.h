// Runs the built meterlink command as a user would, and captures what it
// prints and how it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace ml::test {

struct Result {
  int exitCode = -1; // 128 + n when a signal n ended it
  std::string out;
  std::string err;
};

using Env = std::map<std::string, std::string>;

// Runs meterlink with the arguments (and extra environment) to its end.
Result Meterlink(const std::vector<std::string>& args, const Env& env = {},
                 std::chrono::seconds timeout = std::chrono::seconds(60));

// Runs any program the same way.
Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                  const Env& env = {}, std::chrono::seconds timeout = std::chrono::seconds(60));

// A meterlink left running: its standard output is readable line by line.
class Running {
public:
  explicit Running(const std::vector<std::string>& args, const Env& env = {});
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // The next line of standard output, without its newline; empty at the end
  // or after the timeout.
  std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void Signal(int signal);
  // Stops reading its standard output, as `| head` does.
  void CloseOutput();
  // Waits for the end; gathers the rest of the output.
  Result Wait(std::chrono::seconds timeout = std::chrono::seconds(20));
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string pending_;
  bool done_ = false;
  Result result_;
};

// A pseudo-terminal that nobody answers on: a meter that is silent.
class SilentDevice {
public:
  SilentDevice();
  ~SilentDevice();
  SilentDevice(const SilentDevice&) = delete;
  SilentDevice& operator=(const SilentDevice&) = delete;
  const std::string& path() const { return path_; }
  int master() const { return master_; }
  // The slave as a library opens its port.
  int OpenSlave() const;
  // Removes the slave's node, as unplugging an adapter does.
  void CloseMaster();

private:
  int master_ = -1;
  std::string path_;
};

// A meterlink on a pseudo-terminal of its own, as from a shell: standard
// output and standard error both on the screen.
class OnTerminal {
public:
  explicit OnTerminal(const std::vector<std::string>& args);
  ~OnTerminal();
  OnTerminal(const OnTerminal&) = delete;
  OnTerminal& operator=(const OnTerminal&) = delete;

  // Reads the screen until it holds text; false after the timeout or at
  // the end.
  bool WaitFor(const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Reads the screen to the end; the exit code (128 + n for a signal n).
  int Wait();
  // Everything written to the terminal so far, escapes and all.
  const std::string& screen() const { return screen_; }
  pid_t pid() const { return pid_; }

private:
  // Reads what there is within the timeout; false at the end.
  bool ReadSome(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int terminal_ = -1;
  std::string screen_;
  int exitCode_ = -1;
};

std::string ReadFile(const std::string& path);
std::vector<std::string> Lines(const std::string& text);
std::vector<std::string> SplitCsv(const std::string& line);
// A fresh directory for a test's files, under the build tree.
std::string TempDir();

} // namespace ml::test
