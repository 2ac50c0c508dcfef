// The command's exit codes (the README lists them) and the one error type
// that carries a code and a one-line message up to main.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ml::host {

enum ExitCode : int {
  kExitOk = 0,
  kExitFailure = 1,     // anything not listed below
  kExitUsage = 2,       // bad command line: option, value, channel, meter or scenario
  kExitNoLibrary = 3,   // library missing or not loadable
  kExitRefused = 4,     // library loaded but its function directory does not match
  kExitNoDevice = 5,    // the serial device does not exist
  kExitDeviceBusy = 6,  // the serial device is in use by another program
  kExitDeviceError = 7, // the device cannot be used: permission, not a serial device
  kExitOutput = 8,      // an output file cannot be written
  kExitListen = 9,      // `serve` cannot listen on its address: port in use, no such address
};

class HostError : public std::runtime_error {
public:
  HostError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ExitCode code() const { return code_; }

private:
  ExitCode code_;
};

// Text on standard error as it is. Never throws: a terminal that went away
// must not end the command.
void WriteStandardError(std::string_view text);

// Whether the live line stands unfinished on the terminal of standard error;
// a message then first takes its place, so that it starts on a line of its
// own and the live line is drawn again below it.
void SetLiveLineShown(bool shown);

// "meterlink: MESSAGE" as one line on standard error. Never throws, so it
// may report a failure of standard error itself.
void ReportError(std::string_view message);

// Flushes standard output at the end of a subcommand: the exit code, or
// kExitOutput (with a message) when what was printed could not be written.
// A reader that went away (EPIPE) is not a failure.
int FinishStandardOutput(int code);

// Reports what ended a subcommand and returns its exit code: a HostError's
// message and code; a failed write on standard output as kExitOutput; any
// other failure as kExitFailure. Never throws.
int ReportFailure(const std::exception& failure);

} // namespace ml::host
